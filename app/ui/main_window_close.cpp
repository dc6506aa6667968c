// Closing while a command runs. Closing the window used to leave a capture
// running without a window, and a signal to end used to leave every segment
// unfinished; both now end the command the way its user would (ESC for a
// capture, No for a question) and close once it has returned.
#include <QTimer>

#include "state/app_state.h"
#include "state/trace.h"
#include "app/ui/main_window.h"
#include "platform/capture/capture.h"

namespace {
// How often a close waiting for a command looks again: what the command
// shows meanwhile (the end-of-capture message, say) must not stall it.
constexpr int CloseRetryMs = 50;
} // namespace

void MainWindow::RequestClose(bool bySignal)
{
    if (shutDown_)
        return;
    app->closeRequested = true;
    closeBySignal_ = closeBySignal_ || bySignal;
    if (app->captureWindow)
        capCaptureStop(app->captureWindow);
    // Nobody may be there to answer when the session ends.
    if (closeBySignal_)
        CloseModalDialogs();
    if (!closeRetryPending_) {
        closeRetryPending_ = true;
        QTimer::singleShot(CloseRetryMs, this, [this] {
            closeRetryPending_ = false;
            RetryClose();
        });
    }
}

void MainWindow::RetryClose()
{
    if (shutDown_)
        return;
    if (commandDepth_ == 0) {
        // Queued: the command that just ended is still on the stack.
        QTimer::singleShot(0, this, [this] {
            if (!shutDown_)
                close();
        });
        return;
    }
    // A playback ends on a close request of its window.
    if (closeBySignal_ && app->stateFlags.Test(SF_PLAYING))
        close();
    RequestClose(closeBySignal_);
}

void MainWindow::WatchSignals()
{
    WatchQuitSignals([this](int number) {
        Trace(("signal " + std::to_string(number)).c_str());
        if (commandDepth_ == 0 && !app->stateFlags.Test(SF_PLAYING)) {
            closeBySignal_ = true;
            app->closeRequested = true;
            close();
        } else {
            RequestClose(true);
        }
    });
}
