// The reader thread over files written by the program's own segment
// writer: a series read back as one stream, identical to what was
// recorded, in whole aligned blocks or through the cache where direct reads
// are refused.
#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "capture/io_chunks.h"
#include "reader_fixture.h"

namespace {

// One way to record and read the series. The three fields together make the instance name below,
// so two equal cases would clash.
struct SeriesCase {
    int segments;
    bool sound;
    bool align;
};

// GetParam() has a value only in the TEST_P case; the TEST_F cases hand recordSeries a SeriesCase
// of their own.
class WrittenSeries : public CaptureFixture, public ::testing::WithParamInterface<SeriesCase> {
protected:
    // Records `frames` frames per segment, every fifth an empty (dropped)
    // chunk, with one frame's PCM after each frame when sound is on.
    void recordSeries(const SeriesCase& c, int frames)
    {
        // The ASSERTs in here end only this helper, so each caller has to test HasFatalFailure()
        // before it goes on.
        if (c.sound)
            setPcm(8000, 1, 16);
        plan(c.segments - 1);
        prepare();
        startWriter();
        // Runs on across segments, so frame contents and the dropped pattern don't restart with a
        // file: at 73 frames each, the second segment begins with number 73 and its first empty
        // chunk is number 74.
        int number = 0;
        for (int n = 0; n < c.segments; ++n) {
            for (int i = 0; i < frames; ++i, ++number) {
                throttle();
                if (number % 5 == 4) {
                    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
                    // A dropped frame is expected back as an empty one; a reader that skipped it
                    // would shift all the frames after it.
                    expectedFrames.emplace_back();
                } else {
                    const std::vector<uint8_t> f = frame(number);
                    ASSERT_EQ(AppendVideoChunk(f.data(), frameBytes(), VideoKeyFrameFlag, 0), 0);
                    expectedFrames.emplace_back(f.begin(), f.end());
                }
                expectedPlayFiles.push_back(n);
                if (c.sound) {
                    // 640 bytes are 320 samples of 16 bits, 40 ms at 8000 Hz mono. Each run of
                    // bytes starts 3 higher than the last, so a block lost or swapped with its
                    // neighbour shows.
                    std::string samples(640, '\0');
                    for (size_t k = 0; k < samples.size(); ++k)
                        samples[k] = static_cast<char>(number * 3 + k);
                    ASSERT_EQ(QueueAudioData(samples.data(), 640), 0);
                    ASSERT_EQ(AppendAudioChunk(640), 0);
                    expectedAudio += samples;
                }
            }
            // Handed over while currentSegment still names the segment these chunks belong to.
            HandOverIoBuffer();
            app->currentSegment = n + 1;
        }
        // The loop leaves the number one past the end (5 for five segments); finish() has to see
        // the last one written, 4.
        app->currentSegment = c.segments - 1;
        finish();
        stopWriter();
        ASSERT_FALSE(app->stateFlags.Test(SF_ERROR));
        // The play list is filled in by hand, in recording order, so a file's index here matches
        // the one noted in expectedPlayFiles.
        app->playFileCount = c.segments;
        for (int n = 0; n < c.segments; ++n)
            CopyField(app->playList[n].path, segmentName(n).c_str());
    }

    std::vector<std::string> expectedFrames;
    std::vector<int> expectedPlayFiles;
    std::string expectedAudio;
};

TEST_P(WrittenSeries, IsReadAsOneStreamIdenticalToWhatWasWritten)
{
    const SeriesCase c = GetParam();
    // Set ahead of recording, so that it holds for the writing as well as the reading.
    if (c.align)
        app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries(c, 73); // more frames per file than the pool holds
    if (HasFatalFailure())
        return;

    StartReading(frameBytes(), 2000);
    if (HasFatalFailure())
        return;
    if (c.align && SectorSizeOf(dir.path().c_str()) == 512) {
        for (int n = 0; n < c.segments; ++n)
            EXPECT_TRUE(FileIsUnbuffered(app->playList[n].file)) << "read without the system's cache";
    }
    Delivered d;
    const int passes = ReadToTheEnd(&d);
    // Even the single file has 73 frames against the pool's 50 video blocks, so one pass cannot
    // deliver it.
    EXPECT_GT(passes, 1) << "the pools run dry along the way";
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(TakeReaderMessage(), nullptr);

    // Fatal, because the loop below indexes both lists by the delivered count.
    ASSERT_EQ(d.frames.size(), expectedFrames.size());
    for (size_t i = 0; i < d.frames.size(); ++i) {
        EXPECT_EQ(d.frames[i].size(), expectedFrames[i].size()) << "frame " << i;
        EXPECT_TRUE(d.frames[i] == expectedFrames[i]) << "frame " << i;
    }
    EXPECT_EQ(d.framePlayFiles, expectedPlayFiles);
    EXPECT_EQ(d.audio.size(), expectedAudio.size());
    EXPECT_TRUE(d.audio == expectedAudio) << "every audio byte in order";
    // Three sound chunks of 640 bytes make 1920; a fourth would pass the limit with 2560.
    for (uint32_t size : d.audioBlockSizes)
        EXPECT_LE(size, 2000u) << "the fill limit";
    StopReading();
}

INSTANTIATE_TEST_SUITE_P(Series, WrittenSeries,
                         ::testing::Values(SeriesCase{1, false, false}, SeriesCase{1, true, false},
                                           SeriesCase{1, true, true}, SeriesCase{5, false, true},
                                           SeriesCase{5, true, false}, SeriesCase{5, true, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.segments) + "segments" +
                                    (info.param.sound ? "WithPcm" : "VideoOnly") +
                                    (info.param.align ? "Aligned" : "Buffered");
                         });

TEST_F(WrittenSeries, AlignedReadsAreWholeBlocksAtBlockBoundaries)
{
    if (SectorSizeOf(dir.path().c_str()) != 512)
        GTEST_SKIP() << "needs a file system with 512-byte sectors";
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries({2, true, true}, 40);
    if (HasFatalFailure())
        return;
    StartReading(frameBytes() + 1, 2000); // an odd chunk limit: reads stay whole blocks
    if (HasFatalFailure())
        return;
    ASSERT_EQ(app->stagingReadSize % 512, 0u);
    Delivered d;
    int passes = 0;
    // The bound on passes turns a reader that never reports the end into a failed test instead of
    // a hang.
    while (!app->stateFlags.Test(SF_END_OF_DATA) && passes++ < 10000) {
        RunFillPass();
        TakeQueued(&d);
        // Every read so far started on a block boundary and covered whole
        // blocks: the file stands on one, or at its end.
        for (int n = 0; n < 2; ++n) {
            const PlayFileEntry& f = app->playList[n];
            // A move by 0 from the current position changes nothing and returns where the file
            // stands.
            const int64_t at = SetFilePointer(f.file, 0, FILE_CURRENT);
            EXPECT_TRUE(at % 512 == 0 || at == GetFileSize(f.file)) << at;
        }
    }
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR)) << "an unbuffered read was refused";
    EXPECT_EQ(d.frames.size(), expectedFrames.size());
    EXPECT_EQ(d.audio, expectedAudio);
    StopReading();
}

TEST_F(WrittenSeries, ReadBufferedWhereDirectIoIsRefused)
{
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries({2, true, true}, 30);
    if (HasFatalFailure())
        return;
    // Refused only while StartReading opens the files: the recording before it is unaffected, and
    // the switch is back before the early return below could carry it into another test.
    RefuseDirectIoForTesting(true);
    StartReading(frameBytes(), 2000);
    RefuseDirectIoForTesting(false);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(FileIsUnbuffered(app->playList[0].file));
    Delivered d;
    ReadToTheEnd(&d);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(d.frames.size(), expectedFrames.size());
    EXPECT_TRUE(d.frames == expectedFrames);
    EXPECT_TRUE(d.audio == expectedAudio);
    StopReading();
}

} // namespace
