#include "platform/codec/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace codec {

namespace {

struct YuvLayout {
    uint32_t fourcc;
    AVPixelFormat format;
    int bitCount;
    bool swapChroma; // YV12 keeps V before U
};

const YuvLayout yuvLayouts[] = {
    {FourCC("YUY2"), AV_PIX_FMT_YUYV422, 16, false}, {FourCC("YUYV"), AV_PIX_FMT_YUYV422, 16, false},
    {FourCC("UYVY"), AV_PIX_FMT_UYVY422, 16, false}, {FourCC("YVYU"), AV_PIX_FMT_YVYU422, 16, false},
    {FourCC("Y800"), AV_PIX_FMT_GRAY8, 8, false},    {FourCC("GREY"), AV_PIX_FMT_GRAY8, 8, false},
    {FourCC("I420"), AV_PIX_FMT_YUV420P, 12, false}, {FourCC("IYUV"), AV_PIX_FMT_YUV420P, 12, false},
    {FourCC("YV12"), AV_PIX_FMT_YUV420P, 12, true},  {FourCC("NV12"), AV_PIX_FMT_NV12, 12, false},
};

const YuvLayout* findYuv(uint32_t compression)
{
    for (const YuvLayout& l : yuvLayouts)
        if (SameFourCC(l.fourcc, compression))
            return &l;
    return nullptr;
}

AVPixelFormat rgbFormat(int bitCount)
{
    switch (bitCount) {
    case 8: return AV_PIX_FMT_PAL8;
    case 16: return AV_PIX_FMT_RGB555LE; // a 16-bit DIB without masks is 5-5-5
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
    }
}

// Sizes at which a frame is too large to be a picture of any device: keeps
// the size arithmetic below far from overflow.
constexpr int MaxDimension = 16384;

bool plausibleSize(const BITMAPINFOHEADER& f)
{
    const int64_t h = std::llabs(static_cast<int64_t>(f.biHeight));
    return f.biWidth > 0 && f.biWidth <= MaxDimension && h > 0 && h <= MaxDimension;
}

bool isFullRangeFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

bool isYuv(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) && d->nb_components >= 3;
}

// Plane pointers of `p` moved to the pixel (x, y); x and y already aligned
// to the chroma subsampling.
void offsetPlanes(const Picture& p, int x, int y, const uint8_t* out[4])
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p.format));
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, d);
    for (int i = 0; i < 4; ++i) {
        out[i] = p.data[i];
        if (!p.data[i] || (i > 0 && (d->flags & AV_PIX_FMT_FLAG_PAL)))
            continue;
        const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int px = chroma ? x >> d->log2_chroma_w : x;
        const int py = chroma ? y >> d->log2_chroma_h : y;
        int step = steps[i];
        if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && i == 0)
            step = av_get_bits_per_pixel(d) / 8; // packed: whole bytes per pixel
        out[i] = p.data[i] + static_cast<ptrdiff_t>(py) * p.linesize[i] + static_cast<ptrdiff_t>(px) * step;
    }
}

} // namespace

bool IsUncompressed(const BITMAPINFOHEADER& f)
{
    if (!plausibleSize(f))
        return false;
    if (f.biCompression == BI_RGB)
        return rgbFormat(f.biBitCount) != AV_PIX_FMT_NONE;
    const YuvLayout* l = findYuv(f.biCompression);
    if (!l)
        return false;
    // Packed 4:2:2 and subsampled planar formats only exist at even widths.
    if (l->format != AV_PIX_FMT_GRAY8 && (f.biWidth & 1))
        return false;
    if ((l->format == AV_PIX_FMT_YUV420P || l->format == AV_PIX_FMT_NV12) && (f.biHeight & 1))
        return false;
    return true;
}

uint32_t FrameBytes(const BITMAPINFOHEADER& f)
{
    if (!IsUncompressed(f))
        return 0;
    const uint64_t w = static_cast<uint64_t>(f.biWidth);
    const uint64_t h = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(f.biHeight)));
    if (f.biCompression == BI_RGB)
        return static_cast<uint32_t>(((w * f.biBitCount + 31) / 32) * 4 * h);
    const YuvLayout* l = findYuv(f.biCompression);
    return static_cast<uint32_t>(w * h * static_cast<uint64_t>(l->bitCount) / 8);
}

bool DescribeFrame(const BITMAPINFOHEADER& f, const void* bits, Picture* p, uint32_t* palette)
{
    if (!bits || !IsUncompressed(f))
        return false;
    *p = Picture{};
    p->width = f.biWidth;
    p->height = static_cast<int>(std::llabs(static_cast<int64_t>(f.biHeight)));
    p->colorRange = AVCOL_RANGE_MPEG;
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    if (f.biCompression == BI_RGB) {
        p->format = rgbFormat(f.biBitCount);
        p->colorRange = AVCOL_RANGE_JPEG;
        const int stride = static_cast<int>(((static_cast<uint32_t>(f.biWidth) * f.biBitCount + 31) / 32) * 4);
        if (f.biHeight > 0) { // bottom-up: the first row in memory is the last on screen
            p->data[0] = base + static_cast<ptrdiff_t>(stride) * (p->height - 1);
            p->linesize[0] = -stride;
        } else {
            p->data[0] = base;
            p->linesize[0] = stride;
        }
        if (p->format == AV_PIX_FMT_PAL8) {
            if (!palette)
                return false;
            // The colour table follows the header: biClrUsed entries, or all 256.
            const uint32_t count = f.biClrUsed && f.biClrUsed < 256 ? f.biClrUsed : 256;
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&f) + f.biSize);
            for (uint32_t i = 0; i < 256; ++i) {
                const RGBQUAD c = i < count ? table[i] : RGBQUAD{0, 0, 0, 0};
                palette[i] = 0xFF000000u | (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
            }
            p->data[1] = reinterpret_cast<uint8_t*>(palette);
            p->linesize[1] = 4;
        }
        return true;
    }
    const YuvLayout* l = findYuv(f.biCompression);
    p->format = l->format;
    const int w = p->width, h = p->height;
    switch (l->format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YVYU422:
        p->data[0] = base;
        p->linesize[0] = w * 2;
        break;
    case AV_PIX_FMT_GRAY8:
        p->data[0] = base;
        p->linesize[0] = w;
        break;
    case AV_PIX_FMT_NV12:
        p->data[0] = base;
        p->linesize[0] = w;
        p->data[1] = base + static_cast<ptrdiff_t>(w) * h;
        p->linesize[1] = w;
        break;
    default: { // I420, YV12
        uint8_t* u = base + static_cast<ptrdiff_t>(w) * h;
        uint8_t* v = u + static_cast<ptrdiff_t>(w / 2) * (h / 2);
        if (l->swapChroma)
            std::swap(u, v);
        p->data[0] = base;
        p->linesize[0] = w;
        p->data[1] = u;
        p->linesize[1] = w / 2;
        p->data[2] = v;
        p->linesize[2] = w / 2;
        break;
    }
    }
    return true;
}

Converter::~Converter() { sws_freeContext(context_); }

bool Converter::convert(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, bool smooth)
{
    const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src.format));
    if (!sd || dst.width <= 0 || dst.height <= 0)
        return false;
    // Keep the rectangle inside the picture and on whole chroma samples.
    sx = std::clamp(sx, 0, src.width);
    sy = std::clamp(sy, 0, src.height);
    sw = std::min(sw, src.width - sx);
    sh = std::min(sh, src.height - sy);
    if (!(sd->flags & AV_PIX_FMT_FLAG_RGB)) {
        sx &= ~((1 << sd->log2_chroma_w) - 1);
        sy &= ~((1 << sd->log2_chroma_h) - 1);
    }
    if (sw <= 0 || sh <= 0)
        return false;

    const bool sameSize = sw == dst.width && sh == dst.height;
    const int flags = (sameSize || !smooth ? SWS_POINT : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                      SWS_FULL_CHR_H_INP;
    context_ = sws_getCachedContext(context_, sw, sh, static_cast<AVPixelFormat>(src.format), dst.width, dst.height,
                                    static_cast<AVPixelFormat>(dst.format), flags, nullptr, nullptr, nullptr);
    if (!context_)
        return false;

    // Ranges and matrices as the pictures say, so limited-range capture
    // formats and full-range JPEG frames keep their colours.
    int *invTable = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0,
        saturation = 0;
    if (sws_getColorspaceDetails(context_, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        auto fullRange = [](const Picture& p) {
            return isFullRangeFormat(p.format) || (isYuv(p.format) && p.colorRange == AVCOL_RANGE_JPEG);
        };
        auto matrix = [](const Picture& p) {
            return sws_getCoefficients(p.colorSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        };
        sws_setColorspaceDetails(context_, matrix(src), fullRange(src) ? 1 : 0, matrix(dst), fullRange(dst) ? 1 : 0,
                                 brightness, contrast, saturation);
    }

    // libswscale's input readers fetch whole vectors and may read some
    // bytes past the end of a row, past the last one too. Decoded pictures
    // have padding there; a frame in the caller's memory may end exactly
    // where its memory does (a page-aligned frame buffer, a device's
    // buffer), so it is read through a padded copy.
    const Picture* from = &src;
    Picture copy;
    if (!src.padded) {
        copy = src;
        size_t total = 0;
        int rowBytes[4] = {}, rows[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (!src.data[i] || (i > 0 && (sd->flags & AV_PIX_FMT_FLAG_PAL)))
                continue;
            const bool chroma = (i == 1 || i == 2) && !(sd->flags & AV_PIX_FMT_FLAG_RGB);
            const int shift = chroma ? sd->log2_chroma_h : 0;
            rowBytes[i] = av_image_get_linesize(static_cast<AVPixelFormat>(src.format), src.width, i);
            if (rowBytes[i] <= 0)
                return false;
            rows[i] = (src.height + (1 << shift) - 1) >> shift;
            total += static_cast<size_t>(rowBytes[i]) * rows[i];
        }
        copy_.resize(total + Padding);
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            if (!rowBytes[i])
                continue;
            copy.data[i] = copy_.data() + at;
            copy.linesize[i] = rowBytes[i];
            for (int r = 0; r < rows[i]; ++r, at += rowBytes[i])
                std::memcpy(copy_.data() + at, src.data[i] + static_cast<ptrdiff_t>(r) * src.linesize[i], rowBytes[i]);
        }
        from = &copy;
    }

    const uint8_t* planes[4];
    offsetPlanes(*from, sx, sy, planes);
    return sws_scale(context_, planes, from->linesize, 0, sh, dst.data, dst.linesize) > 0;
}

bool WindowPainter::paint(HWND window, int x, int y, int w, int h, const Picture& src, int sx, int sy, int sw,
                          int sh)
{
    if (!window || w <= 0 || h <= 0 || w > MaxDimension || h > MaxDimension)
        return false;
    pixels_.resize(static_cast<size_t>(w) * h);
    Picture out;
    out.format = AV_PIX_FMT_BGRA; // 0xFFRRGGBB words on this little-endian machine
    out.width = w;
    out.height = h;
    out.data[0] = reinterpret_cast<uint8_t*>(pixels_.data());
    out.linesize[0] = w * 4;
    if (!converter_.convert(src, sx, sy, sw, sh, out))
        return false;
    DrawPixels(window, x, y, w, h, pixels_.data(), w * 4);
    return true;
}

} // namespace codec
