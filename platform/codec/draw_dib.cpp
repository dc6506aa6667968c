// DrawDib: frames of any format we read, decoded when compressed, converted
// and stretched with libswscale into a window's backing image.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codec/codec_backend.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/kernel.h"

struct DrawDibContext {
    std::vector<uint8_t> format; // as given to the last begin
    int dxDst = 0, dyDst = 0, dxSrc = 0, dySrc = 0;
    bool begun = false;
    std::unique_ptr<codec::Decompressor> decoder; // for compressed frames
    codec::WindowPainter painter;
    uint32_t palette[256] = {};
};

namespace {

std::vector<uint8_t> blockOf(const BITMAPINFOHEADER* f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    size_t size = std::max<uint32_t>(f->biSize, sizeof(BITMAPINFOHEADER));
    if (f->biCompression == BI_RGB && f->biBitCount == 8) // the colour table belongs to the format
        size += (f->biClrUsed && f->biClrUsed < 256 ? f->biClrUsed : 256) * sizeof(RGBQUAD);
    return std::vector<uint8_t>(p, p + size);
}

} // namespace

HDRAWDIB DrawDibOpen() { return new DrawDibContext; }

bool DrawDibClose(HDRAWDIB dd)
{
    delete dd;
    return dd != nullptr;
}

bool DrawDibBegin(HDRAWDIB dd, HWND, int dxDst, int dyDst, const BITMAPINFOHEADER* format, int dxSrc, int dySrc,
                  uint32_t)
{
    if (!dd || !format || format->biSize < sizeof(BITMAPINFOHEADER) || format->biWidth <= 0 || format->biHeight == 0)
        return false;
    dd->begun = false;
    dd->decoder.reset();
    if (!codec::IsUncompressed(*format)) {
        if (!(dd->decoder = codec::OpenDecoder(*format)))
            return false;
    }
    dd->format = blockOf(format);
    dd->dxDst = dxDst;
    dd->dyDst = dyDst;
    dd->dxSrc = dxSrc;
    dd->dySrc = dySrc;
    dd->begun = true;
    return true;
}

uint32_t DrawDibRealize(HDRAWDIB, HWND, bool) { return 0; }

bool DrawDibDraw(HDRAWDIB dd, HWND target, int xDst, int yDst, int dxDst, int dyDst, const BITMAPINFOHEADER* format,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t flags, int64_t bitsSize)
{
    if (!dd || !target)
        return false;
    if (!format) {
        if (!dd->begun)
            return false;
        format = reinterpret_cast<const BITMAPINFOHEADER*>(dd->format.data());
    } else if (!dd->begun || (!(flags & DDF_SAME_DRAW) && blockOf(format) != dd->format)) {
        if (!DrawDibBegin(dd, target, dxDst, dyDst, format, dxSrc, dySrc, 0))
            return false;
    }
    const int width = format->biWidth;
    const int height = static_cast<int>(std::llabs(static_cast<int64_t>(format->biHeight)));
    if (dxSrc <= 0 || dySrc <= 0) {
        dxSrc = width;
        dySrc = height;
    }
    if (dxDst <= 0 || dyDst <= 0) {
        dxDst = dxSrc;
        dyDst = dySrc;
    }

    // Without a size, a frame in a block of page memory (a frame buffer) is
    // at least never read past that block.
    if (bitsSize < 0 && bits) {
        if (const size_t block = VirtualSize(bits))
            bitsSize = dd->decoder ? std::min<int64_t>(format->biSizeImage, static_cast<int64_t>(block))
                                   : static_cast<int64_t>(block);
    }

    if (flags & DDF_DONTDRAW) {
        const int64_t size = bitsSize < 0 ? format->biSizeImage : bitsSize;
        codec::Picture ignored;
        if (dd->decoder && bits && size > 0 && size <= INT32_MAX)
            dd->decoder->decode(bits, static_cast<uint32_t>(size), &ignored);
        return true;
    }

    codec::Picture picture;
    if (!dd->decoder) {
        // A frame shorter than its format says (a damaged chunk) is never
        // read past its end.
        if (bitsSize > 0 && static_cast<uint64_t>(bitsSize) < codec::FrameBytes(*format))
            return false;
        if (!codec::DescribeFrame(*format, bits, &picture, dd->palette))
            return false;
    } else {
        const int64_t size = bitsSize < 0 ? format->biSizeImage : bitsSize;
        // A frame that does not decode (or that the decoder holds back)
        // leaves the last picture on screen.
        if (size <= 0 || size > INT32_MAX || !bits ||
            dd->decoder->decode(bits, static_cast<uint32_t>(size), &picture) <= 0) {
            if (!dd->decoder->lastPicture(&picture))
                return false;
        }
    }
    return dd->painter.paint(target, xDst, yDst, dxDst, dyDst, picture, xSrc, ySrc, dxSrc, dySrc);
}
