#pragma once
// A window's backing image in memory shared with the X server (MIT-SHM),
// shown in an X window of our own laid over the widget: the server puts
// what is drawn into the image on the screen itself, with no copy into
// Qt's backing store on the way. Used by a Surface that shows frames, on
// the xcb platform when the server offers shared memory and its pixels are
// 32-bit words as an RGB32 image's; anywhere else the Surface paints
// through Qt as every other window does.
// The window is a plain child of the widget's native parent that takes no
// input (clicks go through to the parent, so to the widget below, and it
// shows the parent's cursor); it follows the widget's place and visibility
// whenever the widget paints or is hidden, and is made anew when Qt makes
// the top-level window anew (taking its frame away for full screen).
// User-interface thread only.

#include <QImage>
#include <QRegion>
#include <cstdint>

class QWidget;

class ScreenImage {
public:
    explicit ScreenImage(QWidget* widget);
    ~ScreenImage();
    ScreenImage(const ScreenImage&) = delete;
    ScreenImage& operator=(const ScreenImage&) = delete;

    // Whether this display can take pictures this way at all (the xcb
    // platform, shared memory, a 24-bit true-colour screen of 32-bit
    // pixels).
    static bool Offered();

    // The window in place over the widget, shown. False when it cannot be
    // had (the native parent's pixels are of another kind): the widget
    // then paints through Qt.
    bool place();
    // The window out of sight, while the widget is.
    void hide();

    // An RGB32 image of `size` in a new shared segment, or a null image
    // when none can be had. The memory stays as long as any copy of the
    // image that shares it.
    QImage allocate(QSize size);
    // Whether `image` is still the one allocate() last gave (not a deep
    // copy of it made since).
    bool holds(const QImage& image) const { return segment_ && image.constBits() == pixels_; }
    // Puts `region` of the last allocated image on the window, and returns
    // once the server has read it, so the next picture may be drawn over
    // it.
    void put(const QRegion& region);

private:
    void release();
    void destroyWindow();

    QWidget* widget_;
    uint32_t parent_ = 0, window_ = 0, gc_ = 0, segment_ = 0;
    uint8_t depth_ = 0;
    bool mapped_ = false;
    QRect placed_;
    const uchar* pixels_ = nullptr;
    QSize size_;
};
