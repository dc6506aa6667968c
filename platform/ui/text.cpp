// Text in a window's backing image.
#include "platform/ui/ui.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/native_window.h"

namespace {

// The font's line height may end above the lowest ink of some glyphs (an
// underscore sits below the descent in many fonts): the cell reaches down
// to the lowest of them, so no glyph is drawn cut.
int CellHeight(const QFontMetrics& fm)
{
    int bottom = fm.descent() - 1;
    for (int c = 32; c <= 126; ++c)
        bottom = std::max(bottom, fm.boundingRect(QChar(static_cast<char16_t>(c))).bottom());
    return std::max(fm.height(), fm.ascent() + bottom + 1);
}

// The status line and the VU meter are drawn after every frame and every
// audio buffer of a capture, on the user-interface thread: through a
// painter each call would cost tens of allocations and microseconds. Plain fills go
// straight into the pixels, and text in printable ASCII is put together
// from glyphs drawn once per font.
class GlyphCache {
public:
    static constexpr int First = 32, Last = 126;

    // The glyphs for this font, drawn on first use.
    void use(const QFont& font)
    {
        if (!glyphs_.empty() && font == font_)
            return;
        font_ = font;
        const QFontMetrics fm(font);
        const QFontMetricsF fmf(font);
        height_ = CellHeight(fm);
        pad_ = std::max(2, height_ / 4); // room for strokes beyond a glyph's advance
        glyphs_.assign(Last - First + 1, Glyph{});
        for (int c = First; c <= Last; ++c) {
            Glyph& g = glyphs_[c - First];
            const QChar ch(static_cast<char16_t>(c));
            g.advance = fmf.horizontalAdvance(ch);
            g.width = static_cast<int>(std::ceil(g.advance)) + 2 * pad_;
            QImage image(g.width, height_, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QRect(pad_, 0, g.width - pad_, height_), Qt::AlignLeft | Qt::AlignTop, QString(ch));
            p.end();
            g.coverage.resize(static_cast<size_t>(g.width) * height_);
            g.inked.assign(static_cast<size_t>(height_), {0, 0});
            for (int y = 0; y < height_; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                int from = g.width, to = 0;
                for (int x = 0; x < g.width; ++x) {
                    const auto a = static_cast<uint8_t>(qAlpha(row[x]));
                    g.coverage[static_cast<size_t>(y) * g.width + x] = a;
                    if (a) {
                        from = std::min(from, x);
                        to = x + 1;
                    }
                }
                if (from < to)
                    g.inked[y] = {from, to};
            }
        }
    }
    static bool drawable(std::string_view text)
    {
        for (unsigned char c : text)
            if (c < First || c > Last)
                return false;
        return true;
    }
    // Glyphs stand at whole pixels of their advances summed as drawText
    // sums them, so the text is as wide as it would be drawn whole.
    int width(std::string_view text) const
    {
        double w = 0;
        for (unsigned char c : text)
            w += glyphs_[c - First].advance;
        return static_cast<int>(std::ceil(w));
    }
    int height() const { return height_; }

    // Text in `ink` on the background over the cell at (x, y), clipped to
    // the image, which is RGB32.
    void draw(QImage& image, int x, int y, std::string_view text, uint32_t background, uint32_t ink) const
    {
        const QRect cell = QRect(x, y, width(text), height_).intersected(image.rect());
        if (cell.isEmpty())
            return;
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        auto line = [&](int row) { return reinterpret_cast<uint32_t*>(bits + row * stride); };
        for (int row = cell.top(); row <= cell.bottom(); ++row)
            std::fill_n(line(row) + cell.left(), cell.width(), background);
        const uint32_t inkR = (ink >> 16) & 0xFF, inkG = (ink >> 8) & 0xFF, inkB = ink & 0xFF;
        double at = x;
        for (unsigned char c : text) {
            const Glyph& g = glyphs_[c - First];
            const int left = static_cast<int>(std::lround(at)) - pad_;
            for (int gy = 0; gy < height_; ++gy) {
                const int row = y + gy;
                if (row < cell.top() || row > cell.bottom())
                    continue;
                // Only the inked run of the row, within the cell.
                const int from = std::max(g.inked[gy].first, cell.left() - left);
                const int to = std::min(g.inked[gy].second, cell.right() + 1 - left);
                if (from >= to)
                    continue;
                uint32_t* dst = line(row);
                const uint8_t* cover = g.coverage.data() + static_cast<size_t>(gy) * g.width;
                for (int gx = from; gx < to; ++gx) {
                    const uint32_t a = cover[gx];
                    if (a == 0)
                        continue;
                    uint32_t* px = dst + (left + gx);
                    const uint32_t d = *px, keep = 255 - a;
                    const uint32_t r = (((d >> 16) & 0xFF) * keep + inkR * a + 127) / 255;
                    const uint32_t gr = (((d >> 8) & 0xFF) * keep + inkG * a + 127) / 255;
                    const uint32_t b = ((d & 0xFF) * keep + inkB * a + 127) / 255;
                    *px = 0xFF000000u | r << 16 | gr << 8 | b;
                }
            }
            at += g.advance;
        }
    }

private:
    struct Glyph {
        double advance = 0;
        int width = 0;
        std::vector<uint8_t> coverage;
        std::vector<std::pair<int, int>> inked; // per row: the columns with ink, [first, end)
    };
    QFont font_;
    int height_ = 0, pad_ = 0;
    std::vector<Glyph> glyphs_;
};

// The font follows the menu height and the application's font; it is made
// again (which allocates) only when one of them has changed.
const QFont& textFont()
{
    static int madeForSize = -1;
    static QFont madeFromBase, font;
    const int size = std::max(8, GetSystemMetrics(SM_CYMENU) * 11 / 20);
    const QFont base = QApplication::font();
    if (size != madeForSize || !(base == madeFromBase)) {
        madeForSize = size;
        madeFromBase = base;
        font = base;
        font.setPixelSize(size);
    }
    return font;
}
GlyphCache& glyphCache()
{
    static GlyphCache glyphs;
    return glyphs;
}
} // namespace

int TextWidth(std::string_view text)
{
    const QFont& font = textFont();
    if (GlyphCache::drawable(text)) {
        GlyphCache& glyphs = glyphCache();
        glyphs.use(font);
        return glyphs.width(text);
    }
    return QFontMetrics(font).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

int TextHeight()
{
    GlyphCache& glyphs = glyphCache();
    glyphs.use(textFont());
    return glyphs.height();
}

void TextOut(HWND window, int x, int y, std::string_view text, COLORREF background)
{
    Surface* s = SurfaceOf(window);
    if (!s)
        return;
    QImage& image = s->image();
    const QFont& font = textFont();
    if (image.format() == QImage::Format_RGB32 && GlyphCache::drawable(text)) {
        GlyphCache& glyphs = glyphCache();
        glyphs.use(font);
        glyphs.draw(image, x, y, text, ToPixel(background), ToPixel(GetSysColor(COLOR_BTNTEXT)));
        s->update(x, y, glyphs.width(text), glyphs.height());
        return;
    }
    QPainter p(&image);
    p.setFont(font);
    p.setPen(ToQColor(GetSysColor(COLOR_BTNTEXT)));
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(ToQColor(background));
    QFontMetrics fm(font);
    QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QRect cell(x, y, fm.horizontalAdvance(t), CellHeight(fm));
    p.fillRect(cell, ToQColor(background));
    p.drawText(cell, Qt::AlignLeft | Qt::AlignTop, t);
    p.end();
    s->update(cell);
}
