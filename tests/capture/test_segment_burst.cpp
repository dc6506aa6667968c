// A compressor's frames far larger than the sizes its segment was planned
// by, driven through the capture callbacks with the writer thread and real
// segment files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine_fixture.h"
#include "support/run_command.h"

// A compressor's frames grow far beyond what its last cycles took (noise
// after a still picture): the segment still ends within its size, at the
// frame that would not fit, which is compressed again as a key frame.
TEST_F(CaptureEngine, ABurstBeyondTheMarginStillEndsSegmentsWithinTheirSizeAtKeyFrames)
{
    setVideoFormat(640, 480, 24);
    // Key frames only where asked for (and at scene cuts), at the finest
    // quality: noise takes many bytes.
    ASSERT_NO_FATAL_FAILURE(holdXvid(0, 10000));
    COMPVARS& c = app->compressor;
    const auto in = reinterpret_cast<intptr_t>(app->captureVideoFormat);
    const auto bound = static_cast<uint32_t>(
        ICSendMessage(c.hic, ICM_COMPRESS_GET_SIZE, in, reinterpret_cast<intptr_t>(c.lpbiOut)));
    plan(40);
    start(40000, 48000, 100000, 2, 16, bound);
    app->segmentDataLimit = 1u << 20; // a few cycles of the still picture
    ASSERT_TRUE(ICSeqCompressFrameStart(&c, app->captureVideoFormat));

    // Device order, as stream() gives it. The still picture's segments all
    // hold as many frames; two frames before the third of them would end,
    // noise begins, each frame far larger than the margin foresees: the
    // first no longer fits in what is left of its segment.
    const std::vector<uint8_t> still = CaptureFixture::frame(1);
    std::vector<uint8_t> picture;
    uint32_t seed = 1, noiseFrom = UINT32_MAX;
    std::vector<uint32_t> opens;
    const double fp = app->framePeriod;
    for (uint64_t f = 0, b = 1; f < 400;) {
        if (f * fp <= b * 100000.0) {
            if (static_cast<int>(opens.size()) < app->currentSegment) {
                uint32_t start = 0;
                for (int k = 0; k < app->currentSegment; ++k)
                    start += app->segmentTable[k].videoChunks;
                opens.push_back(start);
            }
            if (opens.size() == 2 && noiseFrom == UINT32_MAX)
                noiseFrom = 2 * opens[1] - opens[0] - 2;
            picture = still;
            if (f >= noiseFrom && f < noiseFrom + 6)
                for (uint8_t& x : picture)
                    x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
            VIDEOHDR h;
            h.lpData = picture.data();
            h.dwBytesUsed = frameBytes();
            h.dwFlags = VHDR_DONE;
            VideoStreamCallback(nullptr, &h);
            ++f;
        } else {
            sound(100000);
            ++b;
        }
    }
    ASSERT_FALSE(app->stateFlags.Test(SF_ERROR));
    finish();
    ICSeqCompressFrameEnd(&c);
    ICClose(c.hic);
    c.hic = nullptr;
    ASSERT_GE(app->currentSegment, 4);
    const std::vector<IndexRecord> r = records();
    size_t at = 0, keys = 0;
    uint32_t largest = 0;
    bool splitAtAFrame = false;
    for (int s = 0; s <= app->currentSegment; ++s) {
        SCOPED_TRACE(s);
        const SegmentSlot& slot = app->segmentTable[s];
        EXPECT_LE(uint64_t(slot.filePos), app->segmentDataLimit); // finalised: the file's size
        bool first = true;
        for (size_t i = at; i < at + slot.videoChunks + slot.audioChunks; ++i) {
            if (r[i].kind == INDEX_AUDIO)
                continue;
            if (first) {
                EXPECT_EQ(r[i].kind, INDEX_VIDEO_KEY);
            }
            first = false;
            keys += r[i].kind == INDEX_VIDEO_KEY;
            const uint32_t size = r[i].size; // packed: copied before use
            largest = std::max(largest, size);
        }
        at += slot.videoChunks + slot.audioChunks;
        splitAtAFrame |= s < app->currentSegment && slot.videoChunks % app->framesPerCycle != 0;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + segmentName(s) + "' -f null - 2>&1"), "");
    }
    EXPECT_GT(keys, size_t(app->currentSegment));
    EXPECT_GT(largest, 20u * 1024) << "the noise is a burst";
    EXPECT_TRUE(splitAtAFrame) << "no cycle end was left for the burst";
}
