// The self-pipe: a signal handler may do next to nothing safely, so it only
// writes the signal's number into a non-blocking pipe; a socket notifier on
// the pipe's other end runs the program's handler from the event loop, the
// nested loops of a capture, a playback or a dialog included.
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ui/ui.h"

namespace {

constexpr int Watched[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};
QSocketNotifier* notifier = nullptr;
std::function<void(int)> handler;

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void setAction(void (*action)(int))
{
    struct sigaction a {};
    a.sa_handler = action;
    a.sa_flags = SA_RESTART;
    sigemptyset(&a.sa_mask);
    for (int s : Watched)
        ::sigaction(s, &a, nullptr);
}

void drain()
{
    unsigned char bytes[32];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (handler)
                handler(bytes[i]);
}

} // namespace

void WatchQuitSignals(std::function<void(int)> onQuit)
{
    handler = std::move(onQuit);
    if (!handler) {
        setAction(SIG_DFL);
        delete notifier;
        notifier = nullptr;
        return;
    }
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (!notifier) {
        notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [] { drain(); });
    }
    setAction(onSignal);
}

bool CloseModalDialogs()
{
    bool closed = false;
    // Closing one may reveal the next, which the loop then closes too.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject(); // a message box's reject is its escape button: No, Cancel or OK
        else
            modal->close();
        closed = true;
    }
    return closed;
}
