// Windows, system metrics and the timer on Qt Widgets.
#include "platform/ui/ui.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <algorithm>

#include "platform/ui/native_window.h"

// ---------------------------------------------------------------- windows

bool GetWindowRect(HWND window, RECT* rect)
{
    QWidget* w = ToWidget(window);
    if (!w || !rect)
        return false;
    // A top-level window gives its own position, a child its corner mapped to the screen.
    // MoveWindow takes a child's x and y relative to its parent, so a child's rectangle from here
    // can't be passed back unchanged.
    QPoint topLeft = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
    rect->left = topLeft.x();
    rect->top = topLeft.y();
    // Right and bottom lie one past the last pixel: left 10 and width 100 give right 110.
    rect->right = topLeft.x() + w->width();
    rect->bottom = topLeft.y() + w->height();
    return true;
}

void MoveWindow(HWND window, int x, int y, int width, int height)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    if (w->isWindow()) {
        w->move(x, y);
        // A top-level window keeps at least one pixel each way, while a child may shrink to
        // nothing: a width of -5 becomes 1 here and 0 below.
        w->resize(std::max(width, 1), std::max(height, 1));
        if (auto* top = qobject_cast<TopLevelWindow*>(w))
            top->placeChildren();
    } else {
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    }
    w->update();
}

void SetWindowPos(HWND window, ZOrder order, int x, int y, int width, int height, bool show)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    if (order != Z_UNCHANGED && w->isWindow()) {
        // Any order but Z_TOPMOST and Z_UNCHANGED clears the stay-on-top hint.
        const bool top = order == Z_TOPMOST;
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
            // Changing a window flag hides the window in Qt, so visibility is read first and
            // restored afterwards. The test above spares an unchanged window that flicker.
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            if (visible)
                w->show();
        }
    }
    MoveWindow(window, x, y, width, height);
    // False leaves the visibility as it is; it doesn't hide the window.
    if (show)
        w->show();
}

uint32_t GetWindowStyle(HWND window)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return 0;
    uint32_t style = w->isVisible() ? static_cast<uint32_t>(WS_VISIBLE) : 0u;
    if (!w->isWindow())
        return style | WS_CHILD;
    if (!w->windowFlags().testFlag(Qt::FramelessWindowHint))
        style |= WS_OVERLAPPEDWINDOW;
    return style;
}

void SetWindowStyle(HWND window, uint32_t style)
{
    QWidget* w = ToWidget(window);
    if (!w || !w->isWindow())
        return;
    // One bit of WS_OVERLAPPEDWINDOW is enough to keep the frame. The other bits, WS_VISIBLE among
    // them, are ignored here.
    const bool frameless = (style & WS_OVERLAPPEDWINDOW) == 0;
    if (w->windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::FramelessWindowHint, frameless);
        if (visible)
            w->show();
    }
}

void ShowWindow(HWND window, bool show)
{
    if (QWidget* w = ToWidget(window))
        w->setVisible(show);
}

void InvalidateWindow(HWND window, bool erase)
{
    // Only a surface receives the erase flag; another widget just gets a repaint request.
    if (Surface* s = SurfaceOf(window))
        s->invalidate(erase);
    else if (QWidget* w = ToWidget(window))
        w->update();
}

void GetClientSize(HWND window, int* width, int* height)
{
    QWidget* c = window ? ClientOf(window) : nullptr;
    if (width)
        *width = c ? c->width() : 0;
    if (height)
        *height = c ? c->height() : 0;
}

void DestroyWindow(HWND window)
{
    if (QWidget* w = ToWidget(window)) {
        w->hide();
        // Deletion waits for the event loop, so a window can be destroyed from inside one of its
        // own handlers; hiding it takes it off the screen meanwhile.
        w->deleteLater();
    }
}

namespace {
// By name; a handful at most, looked up once per window made.
std::vector<std::pair<std::string, WindowMaker>>& windowClasses()
{
    // Built at the first call, so registration works even during static initialisation, whatever
    // the order.
    static std::vector<std::pair<std::string, WindowMaker>> classes;
    return classes;
}
} // namespace

void RegisterWindowClass(const char* className, WindowMaker maker)
{
    for (auto& [name, made] : windowClasses()) {
        if (name == className) {
            // Registering a name again replaces its maker, so names stay unique.
            made = maker;
            return;
        }
    }
    windowClasses().emplace_back(className, maker);
}

HWND CreateChildWindow(const char* className, HWND parent, int x, int y, int width, int height)
{
    for (const auto& [name, maker] : windowClasses()) {
        if (name == className)
            return maker ? maker(parent, x, y, width, height) : nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------- metrics

int GetSystemMetrics(SystemMetric metric)
{
    switch (metric) {
    case SM_CYMENU: {
        // Measured once, with an entry in the bar to give it a text height, then kept. The first
        // call needs a running QApplication.
        static int height = [] {
            QMenuBar bar;
            bar.addMenu("&File");
            return bar.sizeHint().height();
        }();
        return height;
    }
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return metric == SM_CXSCREEN ? 1024 : 768;
        return metric == SM_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
    // Sizes given to resize() leave the window frame out, so there is nothing to add for it.
    case SM_CYCAPTION:
    case SM_CXFRAME:
    case SM_CYFRAME: return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- timer

void SetTimer(HWND window, int id, uint32_t milliseconds)
{
    // The cast yields null for a null window or another kind of widget, and the call then does
    // nothing.
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)))
        top->startTimer(id, milliseconds);
}

void KillTimer(HWND window, int id)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)))
        top->stopTimer(id);
}

bool TimerRunning(HWND window, int id)
{
    auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window));
    return top && top->timerRunning(id);
}
