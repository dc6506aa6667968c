// Stop requests for a loop that runs inside a menu command, and device
// contexts, which here are the windows' own backing images.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/ui/native_window.h"
#include "platform/ui/ui.h"

namespace {

class StopRequestFilter : public QObject {
public:
    bool requested = false;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
                return false;
            // ESC in a message box (a reader's fatal error) closes that box.
            auto* widget = qobject_cast<QWidget*>(target);
            if (widget && qobject_cast<QDialog*>(widget->window()))
                return false;
            requested = true;
            return true;
        }
        case QEvent::Close: {
            auto* widget = qobject_cast<QWidget*>(target);
            if (widget && widget->isWindow() && !qobject_cast<QDialog*>(widget))
                requested = true;
            return false; // the window decides whether it closes
        }
        case QEvent::Quit:
            if (target == QCoreApplication::instance()) {
                requested = true;
                return true;
            }
            return false;
        default: return false;
        }
    }
};

StopRequestFilter* filter = nullptr;

// The dispatcher of the watching thread, for wakes from other threads. It
// lives as long as the application, so a wake racing the end of watching
// still reaches a live dispatcher.
std::atomic<QAbstractEventDispatcher*> watchingDispatcher{nullptr};

// The end of a wait, to the microsecond. Qt's timers count whole
// milliseconds and round up, which alone would show a frame up to a
// millisecond late and cost a second wake-up when the due time falls inside
// a millisecond; a kernel timer watched like any other file wakes the
// dispatcher's wait when it is due, and nothing polls meanwhile.
class WaitLimit : public QObject {
public:
    WaitLimit() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        // Taken at once, so a limit that passes inside another loop (a
        // message box) does not keep that loop's wait from blocking.
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }
    ~WaitLimit() override
    {
        delete notifier_;
        if (fd_ >= 0)
            close(fd_);
    }

    // Arms the limit `microseconds` from now (at least 1); false when this
    // system has no such timer.
    bool arm(int64_t microseconds)
    {
        if (fd_ < 0)
            return false;
        drain();
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
        at.it_value.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
        return timerfd_settime(fd_, 0, &at, nullptr) == 0;
    }

    void disarm()
    {
        if (fd_ < 0)
            return;
        const itimerspec off{};
        timerfd_settime(fd_, 0, &off, nullptr);
        drain();
    }

private:
    void drain()
    {
        uint64_t expirations;
        while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {}
    }

    int fd_;
    QSocketNotifier* notifier_ = nullptr;
};

QPointer<WaitLimit> waitLimit;

// A wait of a whole number of milliseconds, rounded up, where there is no
// kernel timer.
void waitWithQtTimer(QAbstractEventDispatcher* dispatcher, int64_t microseconds)
{
    static QPointer<QTimer> limit;
    if (!limit) {
        limit = new QTimer(QCoreApplication::instance());
        limit->setSingleShot(true);
        limit->setTimerType(Qt::PreciseTimer);
    }
    limit->start(static_cast<int>(std::min<int64_t>((microseconds + 999) / 1000, 1000000)));
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

void WatchStopRequests(bool on)
{
    if (on && !filter && QCoreApplication::instance()) {
        filter = new StopRequestFilter;
        QCoreApplication::instance()->installEventFilter(filter);
        watchingDispatcher = QThread::currentThread()->eventDispatcher();
    } else if (!on && filter) {
        watchingDispatcher = nullptr;
        if (waitLimit)
            waitLimit->disarm();
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(filter);
        delete filter;
        filter = nullptr;
    }
}

bool PumpStopRequests(int64_t maxWaitMicroseconds)
{
    // Called for every pass of a playback: one pass of the dispatcher
    // handles what is pending or waits for the first event, bounded by a
    // limit kept from call to call, so no pass pays for a timer of its own.
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (maxWaitMicroseconds > 0 && dispatcher && QCoreApplication::instance()) {
        if (!waitLimit) {
            waitLimit = new WaitLimit;
            waitLimit->setParent(QCoreApplication::instance());
        }
        if (waitLimit->arm(maxWaitMicroseconds))
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            waitWithQtTimer(dispatcher, maxWaitMicroseconds);
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!filter)
        return false;
    const bool requested = filter->requested;
    filter->requested = false;
    return requested;
}

void WakeStopRequestWait()
{
    if (QAbstractEventDispatcher* d = watchingDispatcher.load())
        d->wakeUp();
}

HWND GetDC(HWND window) { return SurfaceOf(window) ? window : nullptr; }

void ReleaseDC(HWND, HWND) {}
