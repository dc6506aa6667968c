/*
 * Sizes the main window from the frame size in place 0 of the play list and the zoom bits in
 * playerFlags, and tells a decompressor the matching screen rectangle. Full zoom swaps the menu
 * and window style instead and uses the stored player size. The layout and the rectangle share
 * ZoomedPlayerFrame and the layout metrics, so place 0 must be filled before either runs.
 */
#include "player/player_layout.h"

#include "display/layout.h"
#include "platform/codec/vfw.h"
#include "state/app_state.h"

WindowFrame MainWindowFrame()
{
    const LayoutState& l = app->layout;
    return {l.borderWidth, l.borderHeight, l.captionHeight, l.menuHeight, app->stateFlags.Test(SF_VU_METER)};
}

void ZoomedPlayerFrame(int* width, int* height)
{
    ZoomedSize(static_cast<int>(app->play.playList[0].mainHeader.dwWidth),
               static_cast<int>(app->play.playList[0].mainHeader.dwHeight), app->playerFlags & PF_ZOOM, width, height);
}

void LayoutPlayerWindow(bool restore)
{
    HWND mw = app->mainWindow;
    if (!mw)
        return;
    const int w0 = static_cast<int>(app->play.playList[0].mainHeader.dwWidth);
    const int h0 = static_cast<int>(app->play.playList[0].mainHeader.dwHeight);
    const unsigned z = app->playerFlags & PF_ZOOM;

    if (z == PF_ZOOM_FULL) {
        uint32_t style = GetWindowStyle(mw);
        ZOrder order;
        if (restore) {
            style |= WS_OVERLAPPEDWINDOW;
            // Set before SetWindowPos reads them below; on the way into full screen the values
            // already stored are used.
            app->play.playerWidth = VideoAreaWidth(w0);
            app->play.playerHeight = VideoAreaHeight(h0);
            SetMenu(mw, LoadMenu("MENU"));
            DrawMenuBar(mw);
            // The menu was just loaded anew, so the flag set for the earlier one no longer holds.
            app->stateFlags.Clear(SF_MENU_READY);
            order = Z_NOTOPMOST;
        } else {
            style &= ~WS_OVERLAPPEDWINDOW;
            SetMenu(mw, nullptr);
            order = Z_TOPMOST;
        }
        SetWindowStyle(mw, style);
        SetWindowPos(mw, order, 0, 0, app->play.playerWidth, app->play.playerHeight, true);
        return;
    }

    ReadSystemMetrics();
    int w, h;
    ZoomedPlayerFrame(&w, &h);
    const WindowFrame frame = MainWindowFrame();
    ResizeMainWindow(MainWindowWidth(VideoAreaWidth(w), frame), MainWindowHeight(VideoAreaHeight(h), frame));
}

int NotifyDrawWindow(CodecInstance* decompressor)
{
    const unsigned z = app->playerFlags & PF_ZOOM;
    // Nothing to tell counts as success, so 0 is returned.
    if (!decompressor || z == PF_ZOOM_FULL)
        return 0;
    ReadSystemMetrics();
    int w, h;
    ZoomedPlayerFrame(&w, &h);
    const int aw = VideoAreaWidth(w);
    const int ah = VideoAreaHeight(h);
    RECT win{};
    GetWindowRect(app->mainWindow, &win);
    RECT target;
    // Centres the picture in its area: with aw 660 and w 640 it starts 10 pixels in.
    target.left = win.left + app->layout.borderWidth + (aw - w) / 2;
    // Shifted before right is derived from left, so the width stays w.
    if (app->stateFlags.Test(SF_VU_METER))
        target.left += app->layout.menuHeight;
    target.right = target.left + w;
    target.top = win.top + app->layout.captionHeight + app->layout.menuHeight + app->layout.borderHeight + (ah - h) / 2;
    target.bottom = target.top + h;
    // Both edges move here, since bottom is already computed.
    if (app->stateFlags.Test(SF_STATUS_TOP)) {
        target.top += app->layout.menuHeight;
        target.bottom += app->layout.menuHeight;
    }
    return ICSendMessage(decompressor, ICM_DRAW_WINDOW, reinterpret_cast<intptr_t>(&target), 0) == ICERR_OK ? 0 : -1;
}
