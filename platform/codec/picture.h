#pragma once
// Uncompressed frames as pictures, and their conversion and scaling with
// libswscale: what compressors read their input with, what decompressors
// write their output with, and how DrawDib and drawing decompressors paint
// into a window's backing image.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/codec_backend.h"
#include "platform/ui/ui.h"

struct SwsContext;

namespace codec {

class RangeTables;

// The pixel layout of an uncompressed frame format: BI_RGB at 8 (with its
// colour table), 16, 24 and 32 bits, bottom-up for a positive height, and
// the packed and planar YUV formats capture devices deliver (YUY2, UYVY,
// YVYU, Y800, I420, YV12, NV12; always top-down). False for anything else.
bool IsUncompressed(const BITMAPINFOHEADER& format);
// Bytes of one frame of such a format (0 when it is not one).
uint32_t FrameBytes(const BITMAPINFOHEADER& format);
// Bytes one frame of `format` comes in: the biSizeImage it states, else
// FrameBytes (0 for a compressed format that states none).
uint32_t StatedFrameBytes(const BITMAPINFOHEADER& format);
// Bytes of one row of a BI_RGB frame: rows take whole 32-bit words.
uint32_t DibRowBytes(int width, int bitCount);
// Bytes of a frame `width` x `height` (either sign) at `bitCount` bits a
// pixel: BI_RGB rows as DibRowBytes, those of other formats unpadded.
// Nothing more is asked of the format; FrameBytes asks it to be one of the
// above.
uint32_t ImageBytes(uint32_t compression, int width, int height, int bitCount);
// The frame `bits` of `format` as a picture. `palette` (256 entries) holds
// the colour table of an 8-bit format.
bool DescribeFrame(const BITMAPINFOHEADER& format, const void* bits, Picture* picture, uint32_t* palette);
// The 0xFFRRGGBB words of a window's image (or a QImage of Format_RGB32) as
// a picture to convert into; `stride` in bytes.
Picture ImagePicture(uint8_t* pixels, int width, int height, int stride);

// Conversion between pictures, keeping its scalers from call to call.
class Converter {
public:
    Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter();
    // Converts the rectangle (sx, sy, sw, sh) of `src` into the whole of
    // `dst`, stretching it when the sizes differ (bilinear when `smooth`).
    // `forDisplay` trades the last bit of accuracy for speed (libswscale's
    // direct YUV to RGB paths): pictures shown, never ones stored.
    bool convert(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, bool smooth = true,
                 bool forDisplay = false);
    bool convert(const Picture& src, const Picture& dst) { return convert(src, 0, 0, src.width, src.height, dst); }
    // Threads that convert bands of a picture at once when its size stays
    // (1, the default: the caller's thread alone).
    void setThreads(int threads);

private:
    // A scaler kept for as long as the same conversion is asked of it.
    // (libswscale's own cache compares the formats it keeps, which differ
    // from the ones asked for full-range YUV, and so built a new one for
    // every JPEG frame.)
    struct Scaler {
        Scaler() = default;
        Scaler(const Scaler&) = delete;
        Scaler& operator=(const Scaler&) = delete;
        ~Scaler();
        SwsContext* get(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
                        int flags);
        SwsContext* context = nullptr;
        int key[7] = {};
    };
    struct Bands;
    bool convertBands(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                      bool viaPlanar);
    // The rectangle, already clamped, into `dst`...
    bool convertRect(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                     bool forDisplay);
    // ...or, packed 4:2:2 into planar 4:2:2 of the other range, through
    // tables (range_tables.h)...
    bool convertByTables(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst);
    // ...or through rows of its own with room behind them, then into `dst`.
    bool convertStaged(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                       bool forDisplay);

    static constexpr size_t Padding = 64;
    Scaler scaler_;
    std::vector<uint8_t> copy_;   // a source frame without padding, with it
    std::vector<uint8_t> staged_; // a picture shown, before it goes where it is shown
    int threads_ = 1;
    std::unique_ptr<Bands> bands_;
    std::unique_ptr<RangeTables> tables_;
};

// Paints pictures into a window's backing image.
class WindowPainter {
public:
    // Stretches the rectangle (sx, sy, sw, sh) of `src` to (x, y, w, h) of
    // `window`.
    bool paint(HWND window, int x, int y, int w, int h, const Picture& src, int sx, int sy, int sw, int sh);

private:
    Converter converter_;
    std::vector<uint32_t> pixels_;
};

} // namespace codec
