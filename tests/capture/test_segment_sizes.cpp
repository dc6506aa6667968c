// How full segment files get: over frame sizes, frame rates, compressors
// and sound, recorded as fast as the test pattern goes. No segment grows
// past its size; all but the last are filled as far as whole lock cycles
// (or, without sound, whole frames) allow; a compressed series holds a key
// frame at each segment's start and otherwise only those its compressor's
// key frame rate gives.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include "capture/segment_plan.h"
#include "tests/capture/recording_fixture.h"

namespace {

struct SizeCase {
    const char* name;
    uint32_t compression;
    int width, height;
    uint16_t bits;
    uint32_t period;        // microseconds per frame
    const char* compressor; // FOURCC, nullptr for none
    int32_t keyEvery;       // the compressor's key frame rate; 0: only the first frame
    uint32_t rate;          // sound, 0 for none
    uint32_t fileMb;
    uint32_t seconds; // the time limit: enough for three segments and a bit
};

// Key flags of a file's video packets, in order.
std::vector<bool> KeyFlags(const std::string& file)
{
    const std::string out = RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" +
                                       file + "'");
    std::vector<bool> keys;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            keys.push_back(line[0] == 'K');
    return keys;
}

class SegmentSizes : public Recording {
protected:
    void format(const SizeCase& c)
    {
        CAPTUREPARMS p;
        capCaptureGetSetup(app->captureWindow, &p, 96);
        p.dwRequestMicroSecPerFrame = c.period;
        p.fLimitEnabled = true;
        p.wTimeLimit = c.seconds;
        capCaptureSetSetup(app->captureWindow, &p, 96);
        BITMAPINFO f{};
        f.bmiHeader = capture::MakeVideoHeader(c.compression, c.width, c.height);
        f.bmiHeader.biBitCount = c.bits;
        f.bmiHeader.biSizeImage = 0;
        ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &f, sizeof(BITMAPINFOHEADER)));
        if (c.rate)
            sound(c.rate, 16, 2);
        fileSize(c.fileMb);
    }
    void compressor(const SizeCase& c)
    {
        COMPVARS& v = app->settings.compressor;
        ICCompressorFree(&v);
        v = COMPVARS{};
        v.cbSize = sizeof v;
        v.dwFlags = ICMF_COMPVARS_VALID;
        v.fccType = ICTYPE_VIDEO;
        v.fccHandler = MakeFourCC(c.compressor[0], c.compressor[1], c.compressor[2], c.compressor[3]);
        v.hic = ICOpen(ICTYPE_VIDEO, v.fccHandler, ICMODE_COMPRESS);
        ASSERT_NE(v.hic, nullptr);
        v.lKey = c.keyEvery;
        v.lQ = ICQUALITY_DEFAULT;
        BITMAPINFO in{};
        capGetVideoFormat(app->captureWindow, &in, sizeof(BITMAPINFOHEADER));
        const auto input = reinterpret_cast<intptr_t>(&in);
        const intptr_t n = ICSendMessage(v.hic, ICM_COMPRESS_GET_FORMAT, input, 0);
        ASSERT_GT(n, 0);
        v.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
        ICSendMessage(v.hic, ICM_COMPRESS_GET_FORMAT, input, reinterpret_cast<intptr_t>(v.lpbiOut));
    }
    void TearDown() override
    {
        ICCompressorFree(&app->settings.compressor);
        Recording::TearDown();
    }
};

} // namespace

TEST_F(SegmentSizes, FullAsWholeCyclesAllowAndNeverLarger)
{
    const uint32_t yuy2 = YUY2, rgb = BI_RGB;
    const SizeCase cases[] = {
        {"160x120 YUY2 25 fps, 48 kHz", yuy2, 160, 120, 16, 40000, nullptr, 0, 48000, 50, 100},
        {"720x576 YUY2 25 fps, 48 kHz (two cycles a segment)", yuy2, 720, 576, 16, 40000, nullptr, 0, 48000, 50, 7},
        {"160x120 RGB24 29.97 fps, 44.1 kHz", rgb, 160, 120, 24, 33367, nullptr, 0, 44100, 50, 70},
        {"320x240 YUY2 30 fps, no sound", yuy2, 320, 240, 16, 33333, nullptr, 0, 0, 50, 25},
        {"MJPEG 320x240 25 fps, 48 kHz", yuy2, 320, 240, 16, 40000, "MJPG", 1, 48000, 50, 300},
        {"MJPEG 160x120 29.97 fps, 44.1 kHz", yuy2, 160, 120, 16, 33367, "MJPG", 1, 44100, 50, 330},
        {"FFV1 320x240 5 fps, 48 kHz", yuy2, 320, 240, 16, 200000, "FFV1", 0, 48000, 50, 560},
        {"FFV1 160x120 10 fps, 48 kHz, a key frame every 100", yuy2, 160, 120, 16, 100000, "FFV1", 100, 48000, 50, 560},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        app->stateFlags.Clear(SF_AUDIO);
        format(c);
        if (c.compressor)
            compressor(c);
        responder->clear();
        capture();
        ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
        ASSERT_FALSE(app->stateFlags.Test(SF_ERROR));
        ASSERT_GE(app->capture.currentSegment, 2) << "three segments at least";
        const uint64_t limit = app->settings.segmentDataLimit, fileBytes = uint64_t(c.fileMb) << 20;
        const uint32_t fpc = app->capture.framesPerCycle;
        uint64_t frames = 0, keys = 0;
        for (int n = 0; n <= app->capture.currentSegment; ++n) {
            SCOPED_TRACE(n);
            const std::string file = segment(n);
            const uint64_t size = std::filesystem::file_size(file);
            EXPECT_LE(size, limit);
            const std::vector<bool> key = KeyFlags(file);
            ASSERT_FALSE(key.empty());
            frames += key.size();
            if (n < app->capture.currentSegment) {
                if (c.rate) {
                    EXPECT_EQ(key.size() % fpc, 0u) << "whole cycles";
                }
                if (c.compressor) {
                    EXPECT_GE(size, fileBytes * 8 / 10);
                } else {
                    // Within one cycle of the limit (without sound, of a frame).
                    const uint64_t step = size / (c.rate ? key.size() / fpc : key.size());
                    EXPECT_GT(size + step, limit);
                }
            }
            if (!c.compressor)
                continue;
            EXPECT_TRUE(key[0]) << "a segment opens with a key frame";
            size_t run = 0;
            for (bool k : key) {
                keys += k;
                run = k ? 0 : run + 1;
                if (c.keyEvery > 0) {
                    EXPECT_LT(run, size_t(c.keyEvery));
                }
            }
        }
        EXPECT_EQ(frames, app->capture.frameCount);
        if (c.compressor) {
            const uint64_t segments = app->capture.currentSegment + 1;
            const uint64_t rateKeys = c.keyEvery > 0 ? (frames + c.keyEvery - 1) / c.keyEvery : 0;
            EXPECT_LE(keys, segments + rateKeys) << "no key frames beyond those";
            if (c.keyEvery == 0) {
                EXPECT_EQ(keys, segments);
            }
            EXPECT_EQ(DecodeErrors(segment(1)), "");
        }
        EXPECT_EQ(DecodeErrors(segment(app->capture.currentSegment)), "");
        ICCompressorFree(&app->settings.compressor);
    }
}

// 1920x1080 YUY2 at 29.97 fps with 48 kHz sound: a lock cycle of 999
// frames is 4.1 GB, more than a segment holds. After the question and Yes
// the segments end at frames, and the capture goes on past two cycles.
// Segments the writer has left behind, all but the last two, give their
// data blocks back to the file system at once (their sizes stay): the
// capture streams 8 GB, which need not all sit on the disc.
TEST_F(SegmentSizes, HdLargerThanASegmentAsksAndRecordsPastTwoCycles)
{
    const SizeCase c{"1080p", YUY2, 1920, 1080, 16, 33367, nullptr, 0, 48000, 256, 67};
    format(c);
    const std::vector<std::string> names = seriesNames();
    bool punches = false;
    ASSERT_NO_FATAL_FAILURE(probeHolePunching(punches));
    if (!punches)
        GTEST_SKIP() << "the file system cannot give blocks back; the capture would take 8 GB of disc";
    punchFinishedSegments([](const std::string&) { return std::pair<int64_t, int64_t>{FirstChunkOffset, 1ll << 40}; });
    responder->messageAnswers = {IDYES, IDYES};
    capture();
    SetWriteObserver(nullptr);
    ASSERT_EQ(responder->texts(),
              (std::vector<std::string>{"Your fractional frame rate can't be broken up into reasonable file sizes! You "
                                        "therefore might experience tiny audio glitches at file boundaries. Do you "
                                        "want to continue?",
                                        "Do you want to start the capture?"}));
    EXPECT_TRUE(app->stateFlags.Test(SF_UNEVEN_SPLIT));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    uint64_t frames = 0, samples = 0;
    const uint64_t limit = app->settings.segmentDataLimit;
    for (int n = 0; n <= app->capture.currentSegment; ++n) {
        SCOPED_TRACE(n);
        const SegmentSlot& s = app->capture.segmentTable[n];
        const uint64_t size = std::filesystem::file_size(names[n]);
        EXPECT_EQ(size, s.filePos);
        EXPECT_LE(size, limit);
        if (n < app->capture.currentSegment) {
            EXPECT_GT(size + 2 * FrameRoom(app->capture.largestVideoChunk), limit);
        }
        frames += s.videoChunks;
        samples += s.audioBytes / 4;
    }
    EXPECT_GT(frames, 2u * 999);
    EXPECT_EQ(frames, app->capture.frameCount);
    EXPECT_EQ(app->capture.dropCount, 0u);
    // As long as the pictures by the rate the file declares, 2997/100.
    EXPECT_NEAR(double(samples), frames * 100.0 / 2997 * 48000, 2);
    for (int n = std::max(0, app->capture.currentSegment - 1); n <= app->capture.currentSegment; ++n) {
        EXPECT_EQ(Probe(names[n], "v").packets, app->capture.segmentTable[n].videoChunks) << n;
        EXPECT_EQ(DecodeErrors(names[n]), "") << n;
    }
}

// Once the discs are full the capture writes nothing more; at its end the
// status line counts the frames that are in the files, not those that were
// still waiting for their sound.
TEST_F(SegmentSizes, WhenTheDiscsFillTheFrameCountIsThatOfTheFiles)
{
    for (const uint32_t rate : {48000u, 0u}) {
        SCOPED_TRACE(rate);
        TempDir here;
        disc(0, here.file("cap.avi"), 100); // two segments of 50 MB
        app->stateFlags.Clear(SF_AUDIO);
        format({"full", YUY2, 160, 120, 16, 40000, nullptr, 0, rate, 50, 120});
        responder->clear();
        capture();
        ASSERT_EQ(app->capture.lastPlannedSegment, 1);
        EXPECT_EQ(filesIn(here.path()), (std::vector<std::string>{"cap.00.avi", "cap.01.avi"}));
        uint64_t frames = 0;
        for (int n = 0; n <= 1; ++n)
            frames += Probe(segment(n), "v").packets;
        EXPECT_LT(frames, 120u * 25);
        EXPECT_EQ(app->capture.frameCount, frames);
        EXPECT_EQ(std::string(app->layout.statusText).rfind("Frame: " + std::to_string(frames) + ",", 0), 0u)
            << app->layout.statusText;
    }
}
