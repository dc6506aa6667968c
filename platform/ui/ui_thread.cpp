// The hand-over to the user-interface thread, and its events.
#include "platform/ui/ui.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <deque>
#include <mutex>

#include "platform/ui/native_window.h"

namespace {

// Work handed to the user-interface thread waits in a queue of our own,
// under a standard mutex, and a queued call by name runs it there. A thread
// checker sees this hand-over: the functor never travels inside an event
// that our code allocated in another thread (Qt hands events over under
// locks the checker cannot see, and every application event filter reads
// them; Qt allocates the call event itself). The order of posting stays.
class UiWorkQueue : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            pending_.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }

    // One at a time: work that runs a loop of its own (a modal dialog, a
    // capture) lets the work posted after it run inside, in order.
    Q_INVOKABLE void drain()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (pending_.empty())
                    return;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> pending_;
};

// Made in the application's own thread as the application starts, before
// any other thread can post; it lives as long as the process.
UiWorkQueue* uiWorkQueue = nullptr;
void MakeUiWorkQueue()
{
    if (!uiWorkQueue)
        uiWorkQueue = new UiWorkQueue;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(MakeUiWorkQueue)

void PostToUiThread(std::function<void()> work)
{
    if (!QCoreApplication::instance() || !uiWorkQueue)
        return;
    uiWorkQueue->post(std::move(work));
}

void PostCommand(HWND window, int id)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    QPointer<QWidget> guard(w);
    PostToUiThread([guard, id] {
        if (auto* top = qobject_cast<TopLevelWindow*>(guard.data()))
            top->onCommand(id);
    });
}

void PostUserWake(HWND window)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    QPointer<QWidget> guard(w);
    PostToUiThread([guard] {
        if (auto* top = qobject_cast<TopLevelWindow*>(guard.data()))
            top->onUserWake();
    });
}

void ProcessPendingEvents(int maxWaitMs)
{
    // processEvents() with a time limit never waits, so the wait for the
    // first event goes through the dispatcher, woken at the latest by a
    // timer at the limit (none for a wait without one).
    if (maxWaitMs != 0 && QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher()) {
            QTimer limit;
            limit.setSingleShot(true);
            if (maxWaitMs > 0)
                limit.start(maxWaitMs);
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WakeUiThread()
{
    // Posted work ends the dispatcher's wait, and a wake posted before the
    // wait began ends it at once: none is lost.
    PostToUiThread([] {});
}

bool OnUiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && uiWorkQueue && QThread::currentThread() == application->thread();
}

void SynthesizeEscape()
{
    QObject* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TopLevelWindow*>(w)) {
                target = w;
                break;
            }
    }
    if (!target)
        target = QCoreApplication::instance();
    if (!target)
        return;
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
}

#include "ui_thread.moc"
