/*
 * Describes uncompressed frames as Picture records (pixel format, plane pointers, row strides)
 * that point straight into the caller's buffer, and paints pictures into windows. IsUncompressed
 * is the gate: FrameBytes and DescribeFrame ask it first, and their later arithmetic and table
 * lookups rely on its yes. BI_RGB formats go by bit count, the others by a FOURCC table. No pixels
 * are copied when a frame is described, so the buffer and the palette array must outlive the
 * Picture.
 */
#include "platform/codec/picture.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace codec {

namespace {

struct YuvLayout {
    uint32_t fourcc;
    AVPixelFormat format;
    // Bits a pixel averaged over all planes: 4:2:0 has 8 of luma plus two 8-bit chroma samples
    // shared by four pixels, so 12.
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

// The result points into the static table and needs no freeing; null means the FOURCC is no known
// YUV layout.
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
    // The fourth byte of a 32-bit DIB pixel is ignored, not read as alpha.
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
    }
}

// Sizes at which a frame is too large to be a picture of any device: keeps
// the size arithmetic below far from overflow.
constexpr int MaxDimension = 16384;

bool plausibleSize(const BITMAPINFOHEADER& f)
{
    // Widened before the sign is dropped, because the absolute value of the lowest 32-bit height
    // does not fit in 32 bits.
    const int64_t h = std::llabs(static_cast<int64_t>(f.biHeight));
    return f.biWidth > 0 && f.biWidth <= MaxDimension && h > 0 && h <= MaxDimension;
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
    // 4:2:0 chroma has h / 2 rows, so an odd height would leave the last luma row without any.
    if ((l->format == AV_PIX_FMT_YUV420P || l->format == AV_PIX_FMT_NV12) && (f.biHeight & 1))
        return false;
    return true;
}

uint32_t DibRowBytes(int width, int bitCount)
{
    // Rounds the bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes with one of padding.
    return static_cast<uint32_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(width)) * static_cast<uint32_t>(bitCount) + 31) / 32 * 4);
}

uint32_t ImageBytes(uint32_t compression, int width, int height, int bitCount)
{
    const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(height)));
    if (compression == BI_RGB)
        return static_cast<uint32_t>(DibRowBytes(width, bitCount) * rows);
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(width)) * rows *
                                 static_cast<uint32_t>(bitCount) / 8);
}

uint32_t FrameBytes(const BITMAPINFOHEADER& f)
{
    // Has to come first: it guarantees that findYuv below finds an entry. For YUV the table's bit
    // count is used, whatever biBitCount says.
    if (!IsUncompressed(f))
        return 0;
    const int bitCount = f.biCompression == BI_RGB ? f.biBitCount : findYuv(f.biCompression)->bitCount;
    return ImageBytes(f.biCompression, f.biWidth, f.biHeight, bitCount);
}

uint32_t StatedFrameBytes(const BITMAPINFOHEADER& f) { return f.biSizeImage ? f.biSizeImage : FrameBytes(f); }

bool DescribeFrame(const BITMAPINFOHEADER& f, const void* bits, Picture* p, uint32_t* palette)
{
    // A refusal here leaves *p untouched; the one for a missing palette further down comes after
    // it has been filled in part.
    if (!bits || !IsUncompressed(f))
        return false;
    *p = Picture{};
    p->width = f.biWidth;
    p->height = static_cast<int>(std::llabs(static_cast<int64_t>(f.biHeight)));
    p->colorRange = AVCOL_RANGE_MPEG;
    // Picture planes are writable because the same description serves sources and conversion
    // targets; a source is only read through it.
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    if (f.biCompression == BI_RGB) {
        p->format = rgbFormat(f.biBitCount);
        p->colorRange = AVCOL_RANGE_JPEG;
        const int stride = static_cast<int>(DibRowBytes(f.biWidth, f.biBitCount));
        if (f.biHeight > 0) { // bottom-up: the first row in memory is the last on screen
            // At 640x480 and 24 bits the stride is 1920, so data[0] is base + 1920 * 479 and each
            // step of -1920 goes one row down the screen.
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
            // Read from behind the header in memory, so for 8-bit formats `f` must be the header
            // inside its whole block, not a bare copy.
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&f) + f.biSize);
            for (uint32_t i = 0; i < 256; ++i) {
                // Indexes past the table become opaque black, so pixel values beyond biClrUsed
                // still have a defined colour.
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
        // One plane of interleaved U and V follows the luma: h / 2 rows of w bytes.
        p->data[1] = base + static_cast<ptrdiff_t>(w) * h;
        p->linesize[1] = w;
        break;
    default: { // I420, YV12
        // At 640x480 U starts at 307200 and V at 384000, and the frame ends at 460800, which is
        // what FrameBytes gives.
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

Picture ImagePicture(uint8_t* pixels, int width, int height, int stride)
{
    Picture p;
    p.format = AV_PIX_FMT_BGRA; // 0xFFRRGGBB words on this little-endian machine
    p.width = width;
    p.height = height;
    p.data[0] = pixels;
    p.linesize[0] = stride;
    return p;
}

bool WindowPainter::paint(HWND window, int x, int y, int w, int h, const Picture& src, int sx, int sy, int sw, int sh)
{
    // The limit on the target also bounds the buffer below, to 16384 x 16384 words at most.
    if (!window || w <= 0 || h <= 0 || w > MaxDimension || h > MaxDimension)
        return false;
    // Straight into the window's image where the picture fits in it; a
    // picture partly outside goes through a buffer of its own, clipped.
    int stride = 0;
    if (uint32_t* direct = BackingPixels(window, x, y, w, h, &stride)) {
        if (!converter_.convert(src, sx, sy, sw, sh, ImagePicture(reinterpret_cast<uint8_t*>(direct), w, h, stride),
                                true, true))
            return false;
        // Reported only once the conversion has succeeded.
        PixelsPainted(window, x, y, w, h);
        return true;
    }
    // Kept as a member so that repeated paints of the same size reuse the memory.
    pixels_.resize(static_cast<size_t>(w) * h);
    if (!converter_.convert(src, sx, sy, sw, sh, ImagePicture(reinterpret_cast<uint8_t*>(pixels_.data()), w, h, w * 4),
                            true, true))
        return false;
    DrawPixels(window, x, y, w, h, pixels_.data(), w * 4);
    return true;
}

} // namespace codec
