/*
 * Converts packed 4:2:2 rows to planar 4:2:2 by looking each byte up in a table for its component.
 * ready() learns the tables from libswscale itself: fill() has it convert a small test picture,
 * reads the tables off the first row, and accepts them only if convertRows() then reproduces the
 * whole result. convertRows() depends on the tables and byte offsets set this way, so ready() must
 * first have returned true for the same conversion.
 */
#include "platform/codec/range_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace codec {

namespace {

// Byte offsets of Y0, Y1, U and V inside a pixel pair; false for a format
// that is no packed 4:2:2 one.
bool pairLayout(int format, int& y0, int& y1, int& u, int& v)
{
    switch (format) {
    case AV_PIX_FMT_YUYV422: y0 = 0, u = 1, y1 = 2, v = 3; return true;
    case AV_PIX_FMT_UYVY422: u = 0, y0 = 1, v = 2, y1 = 3; return true;
    case AV_PIX_FMT_YVYU422: y0 = 0, v = 1, y1 = 2, u = 3; return true;
    default: return false;
    }
}

// The test picture: its first row holds every value in every component
// (pair k: Y k and 255 - k, U k, V 255 - k), the others a mixture.
constexpr int TestWidth = 512, TestRows = 8;

} // namespace

bool RangeTables::ready(const Picture& src, const Picture& dst, int flags, SetColours colours)
{
    const int key[7] = {src.format, dst.format, src.colorRange, dst.colorRange, src.colorSpace, dst.colorSpace, flags};
    // The answer for the last key is kept, refusals included, so a conversion that tables cannot
    // do is not tested again for each frame.
    if (known_ && std::equal(key, key + 7, key_))
        return usable_;
    std::copy(key, key + 7, key_);
    known_ = true;
    usable_ = false;
    // pairLayout also stores the offsets that fill and convertRows index with, so it has to run
    // before fill.
    if ((dst.format != AV_PIX_FMT_YUV422P && dst.format != AV_PIX_FMT_YUVJ422P) ||
        !pairLayout(src.format, y0_, y1_, u_, v_))
        return false;
    usable_ = fill(src, dst, flags, colours);
    return usable_;
}

bool RangeTables::fill(const Picture& src, const Picture& dst, int flags, SetColours colours)
{
    SwsContext* context = sws_getContext(TestWidth, TestRows, static_cast<AVPixelFormat>(src.format), TestWidth,
                                         TestRows, static_cast<AVPixelFormat>(dst.format), flags, nullptr, nullptr,
                                         nullptr);
    if (!context)
        return false;
    // The copies keep the colour range and space of the real pictures for colours() to work from;
    // only the size becomes that of the test.
    Picture in = src, out = dst;
    in.width = out.width = TestWidth;
    in.height = out.height = TestRows;
    colours(context, in, out);

    // Room behind the rows for readers that fetch whole vectors.
    constexpr int InStride = TestWidth * 2, LumaStride = TestWidth, ChromaStride = TestWidth / 2;
    std::vector<uint8_t> packed(InStride * TestRows + 64);
    uint32_t seed = 12345;
    for (int r = 0; r < TestRows; ++r)
        for (int k = 0; k < TestWidth / 2; ++k) {
            uint8_t* p = packed.data() + r * InStride + 4 * k;
            if (r == 0) {
                p[y0_] = static_cast<uint8_t>(k);
                p[y1_] = static_cast<uint8_t>(255 - k);
                p[u_] = static_cast<uint8_t>(k);
                p[v_] = static_cast<uint8_t>(255 - k);
                continue;
            }
            for (int b = 0; b < 4; ++b) {
                // A fixed seed gives the same mixture on every run; unsigned overflow simply
                // wraps.
                seed = seed * 1103515245u + 12345u;
                p[b] = static_cast<uint8_t>(seed >> 16);
            }
        }
    std::vector<uint8_t> planes((LumaStride + 2 * ChromaStride) * TestRows + 64);
    uint8_t* luma = planes.data();
    uint8_t* cb = luma + LumaStride * TestRows;
    uint8_t* cr = cb + ChromaStride * TestRows;
    const uint8_t* inPlanes[4] = {packed.data(), nullptr, nullptr, nullptr};
    const int inStrides[4] = {InStride, 0, 0, 0};
    uint8_t* outPlanes[4] = {luma, cb, cr, nullptr};
    const int outStrides[4] = {LumaStride, ChromaStride, ChromaStride, 0};
    const bool scaled = sws_scale(context, inPlanes, inStrides, 0, TestRows, outPlanes, outStrides) == TestRows;
    sws_freeContext(context);
    if (!scaled)
        return false;

    for (int k = 0; k < TestWidth / 2; ++k) {
        // For k = 10, luma[20] gives the entry for 10 and luma[21] the one for 245. Each luma
        // entry is written twice, once from a first and once from a second pixel; should the two
        // differ, the comparison below fails.
        lumaTable_[k] = luma[2 * k];
        lumaTable_[255 - k] = luma[2 * k + 1];
        uTable_[k] = cb[k];
        vTable_[255 - k] = cr[k];
    }
    // Every row, through the tables, must come out as libswscale made it.
    Picture packedPicture = in, planarPicture = out;
    packedPicture.data[0] = packed.data();
    packedPicture.linesize[0] = InStride;
    std::vector<uint8_t> mine(planes.size());
    planarPicture.data[0] = mine.data();
    planarPicture.data[1] = mine.data() + (cb - luma);
    planarPicture.data[2] = mine.data() + (cr - luma);
    planarPicture.linesize[0] = LumaStride;
    planarPicture.linesize[1] = planarPicture.linesize[2] = ChromaStride;
    convertRows(packedPicture, 0, 0, TestWidth, 0, TestRows, planarPicture);
    // The 64 bytes of room at the end are left out, being no part of the picture.
    return std::memcmp(mine.data(), planes.data(), planes.size() - 64) == 0;
}

// y counts rows of dst, and sy is added for the source: with sy = 10, row 4 is read from source
// row 14. Separate calls can so convert separate bands of one rectangle. sx must be even to start
// on a pair, and the last pixel of an odd width is not written.
void RangeTables::convertRows(const Picture& src, int sx, int sy, int width, int y, int rows, const Picture& dst) const
{
    const int pairs = width / 2;
    for (int r = y; r < y + rows; ++r) {
        const uint8_t* in = src.data[0] + static_cast<ptrdiff_t>(sy + r) * src.linesize[0] + sx * 2;
        uint8_t* luma = dst.data[0] + static_cast<ptrdiff_t>(r) * dst.linesize[0];
        uint8_t* cb = dst.data[1] + static_cast<ptrdiff_t>(r) * dst.linesize[1];
        uint8_t* cr = dst.data[2] + static_cast<ptrdiff_t>(r) * dst.linesize[2];
        for (int k = 0; k < pairs; ++k, in += 4) {
            luma[2 * k] = lumaTable_[in[y0_]];
            luma[2 * k + 1] = lumaTable_[in[y1_]];
            cb[k] = uTable_[in[u_]];
            cr[k] = vTable_[in[v_]];
        }
    }
}

} // namespace codec
