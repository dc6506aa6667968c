// Stop requests for a loop that runs inside a menu command, and device
// contexts, which here are the windows' own backing images.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>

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

} // namespace

void WatchStopRequests(bool on)
{
    if (on && !filter && QCoreApplication::instance()) {
        filter = new StopRequestFilter;
        QCoreApplication::instance()->installEventFilter(filter);
    } else if (!on && filter) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(filter);
        delete filter;
        filter = nullptr;
    }
}

bool PumpStopRequests(int maxWaitMs)
{
    // Called a thousand times a second by a playback: one pass of the
    // dispatcher handles what is pending, and a timer kept from call to call
    // bounds the wait, so no pass pays for a timer of its own.
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (maxWaitMs > 0 && dispatcher) {
        static QPointer<QTimer> limit;
        if (!limit) {
            limit = new QTimer(QCoreApplication::instance());
            limit->setSingleShot(true);
            limit->setTimerType(Qt::PreciseTimer);
        }
        limit->start(maxWaitMs);
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } else {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (!filter)
        return false;
    const bool requested = filter->requested;
    filter->requested = false;
    return requested;
}

HWND GetDC(HWND window) { return SurfaceOf(window) ? window : nullptr; }

void ReleaseDC(HWND, HWND) {}
