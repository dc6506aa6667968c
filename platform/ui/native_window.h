#pragma once
// Qt side of window handles. A TopLevelWindow is a top-level widget with an
// optional menu bar and a client Surface below it; a Surface is any window
// that paints from its own backing image (the client area, the capture
// window, the player window). HWND values are pointers to one of these.

#include <QColor>
#include <QImage>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "platform/ui/ui.h"

class QMenuBar;
class QTimer;
class ScreenImage;

class Surface : public QWidget {
    Q_OBJECT
public:
    explicit Surface(QWidget* parent = nullptr);
    ~Surface() override;

    // A window that shows frames: where the display allows it, its image
    // lives in memory the X server reads from and goes to the screen
    // without a copy into Qt's backing store (screen_image.h). The image
    // stays what is drawn into and read back either way.
    void showFramesDirect();
    // `rect` of the image was drawn anew (a frame): shown at once where
    // the image goes straight to the screen, else updated as any window.
    void showPixels(const QRect& rect);

    // The backing image, as large as the widget; grows with it and keeps
    // what was drawn.
    QImage& image();
    // A fixed background (the capture window's black); without one the
    // surface follows the palette's window face.
    void setBackground(COLORREF color) { background_ = color; }
    // Called with the image cleared to the background when the contents
    // must be drawn again (first show, size change, InvalidateWindow).
    std::function<void()> onRepaint;
    void invalidate(bool erase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ensureImage();
    std::unique_ptr<ScreenImage> screen_;
    QColor background() const;
    QImage image_;
    std::optional<COLORREF> background_;
    bool dirty_ = true;
    bool erase_ = true;
};

class TopLevelWindow : public QWidget {
    Q_OBJECT
public:
    explicit TopLevelWindow(QWidget* parent = nullptr);
    ~TopLevelWindow() override;

    Surface* client() const { return client_; }
    QMenuBar* menuBar() const { return menuBar_; }
    void setMenuBar(QMenuBar* bar); // deletes the old one
    int menuBarHeight() const;

    void startTimer(int id, uint32_t ms);
    void stopTimer(int id);
    bool timerRunning(int id) const;
    // Lays the menu bar and client out at once: a visible top-level window
    // gets its resize event only when the window system confirms the size.
    void placeChildren();

    // What the window does; the application's main window overrides them.
    virtual void onCommand(int id) {}
    virtual void onTimer(int id) {}
    virtual void onPaint() {}
    virtual void onSize() {}
    virtual void onMove() {}
    virtual void onUserWake() {}
    // Return false to refuse closing.
    virtual bool onClose() { return true; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Surface* client_;
    QMenuBar* menuBar_ = nullptr;
    std::map<int, QTimer*> timers_;
};

inline HWND ToHandle(QWidget* w) { return reinterpret_cast<HWND>(w); }
inline QWidget* ToWidget(HWND h) { return reinterpret_cast<QWidget*>(h); }
// The widget that children are placed in and painting goes to.
QWidget* ClientOf(HWND h);
Surface* SurfaceOf(HWND h);

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
// A pixel of an RGB32 image.
inline uint32_t ToPixel(COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }
