/*
 * Refreshes the system metrics and window position kept in app->layout, asking the system at each
 * call.
 */
#include "state/layout_state.h"

#include "state/app_state.h"

void ReadSystemMetrics()
{
    LayoutState& l = app->layout;
    l.borderWidth = GetSystemMetrics(SM_CXFRAME);
    l.borderHeight = GetSystemMetrics(SM_CYFRAME);
    l.captionHeight = GetSystemMetrics(SM_CYCAPTION);
    l.menuHeight = GetSystemMetrics(SM_CYMENU);
}

void ResizeMainWindow(int width, int height)
{
    HWND window = app->mainWindow;
    RECT r{};
    // MoveWindow sets position and size together, so the current corner is read first and passed
    // back.
    GetWindowRect(window, &r);
    app->layout.windowLeft = r.left;
    app->layout.windowTop = r.top;
    MoveWindow(window, r.left, r.top, width, height);
}
