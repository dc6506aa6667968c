/*
 * Makes the surface that video is drawn into and registers its maker under a class name. Both
 * event handlers act only while SF_PLAYING is set: a move is passed on to the drawing codec, a
 * resize lays the player out again.
 */
#include "player/ui/player_window.h"

#include "player/player_layout.h"
#include "state/app_state.h"
#include "player/playback_engine.h"
#include "platform/ui/native_window.h"
#include "state/shell.h"

namespace {

class PlayerWindow : public Surface {
public:
    explicit PlayerWindow(QWidget* parent) : Surface(parent)
    {
        setObjectName("keldar_player");
        setBackground(LTGRAY);
        setCursor(Qt::ArrowCursor);
        showFramesDirect();
    }

protected:
    void moveEvent(QMoveEvent*) override
    {
        if (app->stateFlags.Test(SF_PLAYING))
            NotifyDrawWindow(app->play.drawCodec);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class handles the new size before the layout runs.
        Surface::resizeEvent(event);
        if (app->stateFlags.Test(SF_PLAYING))
            LayoutPlayerWindow(false);
    }
};

HWND makePlayerWindow(HWND mainWindow, int x, int y, int width, int height)
{
    QWidget* parent = mainWindow ? ClientOf(mainWindow) : nullptr;
    auto* w = new PlayerWindow(parent);
    // Negative sizes become 0.
    w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    w->show();
    return ToHandle(w);
}

} // namespace

void RegisterPlayerWindowClass() { RegisterWindowClass(PlayerWindowClass, makePlayerWindow); }
