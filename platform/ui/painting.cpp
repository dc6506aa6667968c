// Painting into a window's backing image.
#include "platform/ui/ui.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

#include "platform/ui/native_window.h"

// Any value other than COLOR_BTNTEXT gets the window colour. The palette is read on each call, so
// a theme change shows at the next redraw.
COLORREF GetSysColor(SysColor which)
{
    const QColor c = QApplication::palette().color(which == COLOR_BTNTEXT ? QPalette::WindowText : QPalette::Window);
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// The status strip is filled after every frame of a capture: an RGB32
// image is filled in place, without a painter.
void FillRect(HWND window, const RECT& rect, COLORREF color)
{
    Surface* s = SurfaceOf(window);
    if (!s || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // RECT excludes its right and bottom edges while a QRect built from two corners includes them:
    // left 0 and right 10 become columns 0 to 9, width 10.
    const QRect r(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    QImage& image = s->image();
    if (image.format() == QImage::Format_RGB32) {
        // The rows are written through raw pointers, so the clip is what keeps the fill inside the
        // image. Without overlap the bottom lies above the top and the loop does not run.
        const QRect clipped = r.intersected(image.rect());
        const uint32_t pixel = ToPixel(color);
        for (int y = clipped.top(); y <= clipped.bottom(); ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(image.scanLine(y)) + clipped.left(), clipped.width(), pixel);
    } else {
        QPainter p(&image);
        p.fillRect(r, ToQColor(color));
        p.end();
    }
    s->update(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// `stride` is in bytes. `src` wraps the caller's pixels without copying them, so they need to stay
// valid only during this call.
void DrawPixels(HWND window, int x, int y, int width, int height, const uint32_t* pixels, int stride)
{
    Surface* s = SurfaceOf(window);
    if (!s || width <= 0 || height <= 0 || !pixels)
        return;
    QImage src(reinterpret_cast<const uchar*>(pixels), width, height, stride, QImage::Format_RGB32);
    QPainter p(&s->image());
    p.drawImage(x, y, src);
    p.end();
    s->update(x, y, width, height);
}

// Nothing is clipped: a rectangle partly outside the image gives null and leaves `*stride` unset.
// The pointer must not be kept across a resize, which may replace the image. After writing,
// PixelsPainted brings the pixels to the screen.
uint32_t* BackingPixels(HWND window, int x, int y, int width, int height, int* stride)
{
    Surface* s = SurfaceOf(window);
    if (!s || x < 0 || y < 0 || width <= 0 || height <= 0)
        return nullptr;
    QImage& img = s->image();
    if (x + width > img.width() || y + height > img.height() || img.format() != QImage::Format_RGB32)
        return nullptr;
    *stride = static_cast<int>(img.bytesPerLine());
    return reinterpret_cast<uint32_t*>(img.scanLine(y)) + x;
}

void PixelsPainted(HWND window, int x, int y, int width, int height)
{
    if (Surface* s = SurfaceOf(window))
        s->showPixels(QRect(x, y, width, height));
}

// Reads the backing image, not the screen, so pixels drawn but not yet shown count. The image
// never shrinks, so a point beyond a reduced window can still have a colour.
COLORREF GetPixel(HWND window, int x, int y)
{
    Surface* s = SurfaceOf(window);
    if (!s)
        return 0xFFFFFFFFu;
    QImage& img = s->image();
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height())
        return 0xFFFFFFFFu;
    QRgb c = img.pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c)));
}
