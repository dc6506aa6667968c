// Segment switches with and without sound: over two discs, locked to whole
// cycles, and without a lock cycle.
#include "tests/capture/recording_fixture.h"

using namespace capture;

TEST_F(Recording, VideoOnlyOverTwoDiscsOnTwoFileSystems)
{
    SecondFileSystem second(dir.path());
    REQUIRE_SECOND_FILE_SYSTEM(second);
    app->settings.discCount = 2;
    disc(0, dir.file("one/cap.avi"), 100);
    disc(1, second.folder() + "/cap.avi", 50);
    video(40000, 120); // 3000 frames of 38400 bytes: three segments of 50 MB
    capture();
    ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_EQ(filesIn(dir.file("one")), (std::vector<std::string>{"cap.00.avi", "cap.01.avi"}));
    EXPECT_EQ(filesIn(second.folder()), std::vector<std::string>{"cap.02.avi"});
    EXPECT_EQ(app->capture.currentSegment, 2);

    uint64_t frames = 0;
    const uint64_t limit = app->settings.segmentDataLimit - app->capture.segmentReserve;
    for (int n = 0; n <= 2; ++n) {
        const std::string file = segment(n);
        const StreamFigures v = Probe(file, "v");
        frames += v.packets;
        EXPECT_EQ(v.bytes, v.packets * FrameBytes160) << file;
        EXPECT_EQ(DecodeErrors(file), "") << file;
        if (n < 2) {
            // The segment ends where one more frame at its largest might
            // not fit.
            const SegmentSlot& s = app->capture.segmentTable[n];
            const uint64_t chunk = (s.filePos - 8 - s.indexBytes - FirstChunkOffset) / s.videoChunks;
            EXPECT_GT(uint64_t(s.filePos) - s.indexBytes + (8 + 16 * s.videoChunks), limit) << n;
            EXPECT_LE(uint64_t(s.filePos) - s.indexBytes - chunk + (8 + 16 * (s.videoChunks - 1)), limit) << n;
        }
    }
    EXPECT_EQ(frames, 120u * 25);
    EXPECT_STREQ(app->layout.statusText, "Frame: 3000, drops: 0, time: 00:02:00 - capture finished");
}

TEST_F(Recording, SoundIsLockedToWholeCyclesInEverySegmentButTheLast)
{
    struct Case {
        uint32_t period, rate, limit;
    } cases[] = {{33367, 44100, 100}, {40000, 48000, 70}};
    for (const Case& c : cases) {
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        video(c.period, c.limit);
        sound(c.rate, 16, 2);
        responder->clear();
        capture();
        ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"}) << c.period;
        ASSERT_GE(app->capture.currentSegment, 1) << "the capture must switch at least once";
        const uint32_t fpc = app->capture.framesPerCycle, spc = app->capture.samplesPerCycle;
        uint64_t frames = 0, samples = 0;
        for (int n = 0; n <= app->capture.currentSegment; ++n) {
            const std::string file = segment(n);
            const StreamFigures v = Probe(file, "v"), a = Probe(file, "a");
            EXPECT_EQ(DecodeErrors(file), "") << file;
            if (n < app->capture.currentSegment) {
                EXPECT_EQ(v.packets % fpc, 0u) << file;
                EXPECT_EQ(a.bytes / 4, v.packets / fpc * spc) << file;
            }
            frames += v.packets;
            samples += a.bytes / 4;
        }
        const uint64_t cycles = frames / fpc;
        const uint64_t rest = (frames - cycles * fpc) * c.period * uint64_t(c.rate) / 1000000;
        EXPECT_EQ(samples, cycles * spc + rest) << c.period;
        EXPECT_EQ(app->capture.dropCount, 0u);
    }
}

// 59.999 frames a second at 48 kHz has no lock cycle under five minutes
// (the question comes with a sound format even when sound is off): after
// Yes each segment ends by its own size, filled up to the limit less what
// one interleave writes, and none grows past its size.
TEST_F(Recording, WithoutALockCycleEverySegmentIsFilledToItsSize)
{
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "with sound" : "video only");
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        video(16667, 40);
        sound(48000, 16, 1);
        if (!audio)
            app->stateFlags.Clear(SF_AUDIO);
        fileSize(20);
        responder->clear();
        responder->messageAnswers = {IDYES, IDYES};
        capture();
        ASSERT_EQ(responder->texts().size(), 2u);
        ASSERT_TRUE(app->stateFlags.Test(SF_UNEVEN_SPLIT));
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        // 2400 frames of 38408 bytes (and their sound): about 92 (96) MB,
        // five files of 16 MB of data each and a sixth.
        EXPECT_EQ(app->capture.currentSegment, 5);
        EXPECT_LT(app->capture.segmentReserve, 1u << 20);
        uint64_t frames = 0;
        for (int n = 0; n <= app->capture.currentSegment; ++n) {
            const std::string file = segment(n);
            const uint64_t size = std::filesystem::file_size(file);
            EXPECT_LE(size, 20u << 20) << file;
            if (n < app->capture.currentSegment) {
                EXPECT_GT(size, app->settings.segmentDataLimit - app->capture.segmentReserve) << file;
            }
            EXPECT_EQ(DecodeErrors(file), "") << file;
            frames += Probe(file, "v").packets;
        }
        EXPECT_EQ(frames, 2400u);
    }
}

TEST_F(Recording, ASegmentIsWrittenAtItsPathWhateverItsLength)
{
    // Paths past the old room of 511 characters were cut to a name one
    // folder up; every file now lands where its path says, and its sound
    // entries carry the key-frame flag readers look for.
    for (size_t length : {size_t{511}, size_t{512}, size_t{4000}}) {
        SCOPED_TRACE(length);
        const std::string path = PathOfLength(dir.path(), length, "cap.avi");
        disc(0, path, 0);
        video(40000, 1);
        sound(8000, 8, 1);
        responder->clear();
        capture();
        ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
        const std::string written = FolderOf(path) + "/cap.00.avi";
        EXPECT_EQ(segment(0), written);
        EXPECT_EQ(filesIn(FolderOf(path)), std::vector<std::string>{"cap.00.avi"});
        EXPECT_EQ(ExpectFinished(written), 25u);
        EXPECT_EQ(Probe(written, "a").bytes, 8000u);
        EXPECT_EQ(VlcWarnings(written), "");
        EXPECT_NE(std::string(app->layout.statusText).find("capture finished"), std::string::npos);
    }
}
