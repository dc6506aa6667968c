// Packed 4:2:2 into planar 4:2:2 of the other range (what the MJPEG
// compressor feeds its encoder) goes through tables: the frames must come
// out byte for byte as libswscale makes them, and the tables must really be
// taken for the capture formats, not left for the slow path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/frames.h"
#include "codec/output_frame.h"
#include "platform/codec/picture.h"
#include "platform/codec/range_tables.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

using frames::Layout;

namespace {

// Converts the same noise twice for each case, once through a plain libswscale context built here
// and once through codec::Converter with one and with three threads, and compares the results byte
// for byte. The flags and setRanges go both to that context and to RangeTables::ready, so the
// reference and the tables are asked about the same conversion. Nothing carries over from one case
// to the next.
constexpr int StoredFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// The source is full range only if its colorRange says so, while a YUVJ422P target counts as full
// range by its format alone.
void setRanges(SwsContext* c, const codec::Picture& src, const codec::Picture& dst)
{
    // Both sides get the same coefficients, so the conversion changes the range and not the colour
    // matrix.
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    const bool dstFull = dst.format == AV_PIX_FMT_YUVJ422P || dst.colorRange == AVCOL_RANGE_JPEG;
    // Brightness 0 with contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed point, leaves
    // the picture otherwise unadjusted.
    sws_setColorspaceDetails(c, coefficients, src.colorRange == AVCOL_RANGE_JPEG, coefficients, dstFull, 0, 1 << 16,
                             1 << 16);
}

struct RangeCase {
    Layout source;
    int sourceRange;
    AVPixelFormat target;
    int targetRange;
    int width, height, x, y;
};

// The second case starts inside the frame: 320x250 from (8, 3) leaves 312x247 to convert. The
// third goes the other way, from full to limited range.
const RangeCase cases[] = {
    {Layout::Yuy2, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, 720, 576, 0, 0},
    {Layout::Uyvy, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, 320, 250, 8, 3},
    {Layout::Yuy2, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, 64, 40, 0, 0},
};

TEST(RangeTables, GiveWhatLibswscaleGivesAndAreTaken)
{
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(frames::LayoutName(c.source)) + " to " + std::to_string(c.target) + " at " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> bits = frames::MakeNoise(static_cast<size_t>(c.width) * c.height * 2 + 256, 7);
        codec::Picture in;
        uint32_t palette[256];
        ASSERT_TRUE(codec::DescribeFrame(frames::Format(c.source, c.width, c.height), bits.data(), &in, palette));
        // Set after DescribeFrame has filled the picture, so that the case's range is the one that
        // counts.
        in.colorRange = c.sourceRange;
        const int w = c.width - c.x, h = c.height - c.y;

        OutputFrame want(c.target, w, h);
        SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(in.format), w, h, c.target, StoredFlags,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        setRanges(sws, in, want.picture(c.targetRange));
        // Packed 4:2:2 takes two bytes a pixel, so x = 8 moves 16 bytes into the row. An even x
        // keeps the start on a whole pair of pixels, which share their chroma.
        const uint8_t* from[4] = {in.data[0] + static_cast<ptrdiff_t>(c.y) * in.linesize[0] + c.x * 2};
        EXPECT_EQ(sws_scale(sws, from, in.linesize, 0, h, want.frame->data, want.frame->linesize), h);
        sws_freeContext(sws);

        codec::RangeTables tables;
        EXPECT_TRUE(tables.ready(in, want.picture(c.targetRange), StoredFlags, setRanges));
        for (int threads : {1, 3}) {
            OutputFrame got(c.target, w, h);
            codec::Converter converter;
            converter.setThreads(threads);
            ASSERT_TRUE(converter.convert(in, c.x, c.y, w, h, got.picture(c.targetRange)));
            EXPECT_TRUE(got.bytes() == want.bytes()) << threads << " threads";
        }
    }
}

} // namespace
