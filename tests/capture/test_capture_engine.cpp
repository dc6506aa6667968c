// The capture callbacks driven directly, frame by frame and buffer by
// buffer, with the writer thread and real segment files: drift correction,
// the first sound, signal-drop detection, the interleave at low frame
// rates, sound that starts seconds after the video, short frames, key
// frames at segment starts, and the callbacks' own failures (also for
// the frames they insert).
#include <gtest/gtest.h>

#include <cmath>

#include "capture/drift_correction.h"
#include "engine_fixture.h"

TEST_F(CaptureEngine, DriftInsertsEmptyFramesOrRemovesTheNewestQueued)
{
    // Frames and a sound buffer that say when they were taken: the sound
    // stands that many frame periods ahead of the picture. Within half a
    // frame (and a margin) nothing happens; beyond, the picture is brought
    // back to within half a frame of the sound.
    struct Case {
        double soundAhead; // in frame periods, at the newest frame
        uint32_t inserted;
        uint32_t removed;
    } cases[] = {{2.5, 3, 0}, {0.7, 1, 0}, {0.49, 0, 0}, {0, 0, 0}, {-0.49, 0, 0}, {-1.2, 0, 1}, {-2.4, 0, 2}};
    const double fp = 40000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundAhead);
        stopWriter();
        FreeCaptureBuffers();
        start(40000, 40000);
        app->audioClock = 1; // sound has started
        for (int i = 0; i < 12; ++i)
            frame(i, 0, static_cast<int64_t>(i * fp));
        const double video = app->videoClock;
        const uint32_t frames = app->frameCount;
        // Taken half a frame after the newest frame started.
        const double newest = 11 * fp;
        sound(newest + c.soundAhead * fp + fp / 2 - app->audioClock, static_cast<int64_t>(newest + fp / 2));
        EXPECT_EQ(app->dropCount, c.inserted);
        EXPECT_EQ(app->frameCount, frames + c.inserted - c.removed);
        EXPECT_EQ(app->videoClock, video + (double(c.inserted) - c.removed) * fp);
        // Removed are the newest queued frames.
        bool newestQueued = false;
        for (VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue)
            newestQueued |= b->time == video;
        EXPECT_EQ(newestQueued || app->segmentTable[0].lastFrameTime >= video, c.removed == 0);
    }
}

TEST_F(CaptureEngine, ARestartBringsTheVideoClockBackToTheSound)
{
    // The restarted sequence's picture and sound start together, its sound
    // where the audio clock stands: frames the device took after its last
    // sound must not delay the new picture, nor sound without its frames
    // bring it forward. Queued frames go first, then the new sequence's
    // first ones are left out; video behind gets empty frames.
    const double fp = 40000;
    struct Case {
        int framesAfterSound;
        double soundAfterFrames; // microseconds
        uint32_t takenBack;      // frames removed from the queue or left out
        uint32_t inserted;
    } cases[] = {{0, 0, 1, 0}, {1, 0, 2, 0}, {5, 0, 6, 0}, {0, 40000, 0, 0}, {0, 50000, 0, 0}, {0, 160000, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.framesAfterSound << " frames, " << c.soundAfterFrames << " us");
        stopWriter();
        FreeCaptureBuffers();
        start(40000, 40000);
        // As a device delivers: the frame that ends after the last sound
        // buffer came before it, so the video is a frame ahead.
        stream(1);
        ASSERT_EQ(app->videoClock - app->audioClock, fp);
        for (int i = 0; i < c.framesAfterSound; ++i)
            frame(100 + i);
        app->audioClock += c.soundAfterFrames;
        const uint32_t drops = app->dropCount, before = app->frameCount;
        AlignVideoForRestart();
        const uint32_t skip = app->restartSkipFrames;
        EXPECT_LE(std::fabs(app->videoClock - skip * fp - app->audioClock), fp / 2);
        EXPECT_EQ(app->dropCount - drops, c.inserted);
        EXPECT_EQ(before + c.inserted - app->frameCount + skip, c.takenBack);
        if (skip > 0) {
            for (VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue)
                EXPECT_LE(b->time, app->audioClock + fp / 2) << "a queued frame without sound stays";
        }
        // The new sequence: its first `skip` frames are left out.
        const uint32_t frames = app->frameCount;
        for (uint32_t i = 0; i < skip + 2; ++i)
            frame(i);
        EXPECT_EQ(app->frameCount, frames + 2);
        EXPECT_EQ(app->restartSkipFrames, 0u);
    }

    // The picture is still lost after the restart: once the sound is past
    // the frames to be left out, the next frame is not left out.
    stopWriter();
    FreeCaptureBuffers();
    start(40000, 40000);
    stream(1);
    AlignVideoForRestart();
    ASSERT_EQ(app->restartSkipFrames, 1u);
    sound(100000);
    EXPECT_EQ(app->restartSkipFrames, 0u);
    EXPECT_LE(app->audioClock - app->videoClock, 2 * fp);
    const uint32_t frames = app->frameCount;
    frame(0);
    EXPECT_GE(app->frameCount, frames + 1); // and an empty one where the sound is ahead
}

TEST_F(CaptureEngine, FirstSoundIsTakenOnceAsMuchVideoCameBeforeIt)
{
    start(20000, 44100);
    for (int i = 0; i < 4; ++i)
        frame(i); // 80 ms of video
    sound(100000);
    EXPECT_EQ(app->audioClock, 0.0) << "100 ms of sound before 80 ms of video is dropped";
    frame(4);
    sound(100000);
    EXPECT_NEAR(app->audioClock, 100000, 1);
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(CaptureEngine, TheTwentiethInsertedFrameInARowIsALostSignal)
{
    for (uint32_t detect : {20u, 0u}) {
        SCOPED_TRACE(detect);
        stopWriter();
        FreeCaptureBuffers();
        app->stateFlags.Clear(SF_SIGNAL_LOST);
        start(40000, 44100);
        app->signalDropCount = detect;
        stream(1);
        // No more frames: the signal is gone, the sound goes on.
        bool early = false;
        while (app->dropCount < 20) {
            early |= app->stateFlags.Test(SF_SIGNAL_LOST);
            sound(100000);
        }
        EXPECT_FALSE(early);
        EXPECT_EQ(app->stateFlags.Test(SF_SIGNAL_LOST), detect != 0);
    }
}

TEST_F(CaptureEngine, AFramePeriodNotShorterThanTheInterleaveStillAdvances)
{
    for (uint32_t period : {100000u, 200000u}) {
        SCOPED_TRACE(period);
        stopWriter();
        FreeCaptureBuffers();
        start(period, 44100, 100000);
        stream(3);
        const std::vector<IndexRecord> r = records();
        uint32_t video = 0, samples = 0;
        for (const IndexRecord& x : r) {
            const uint32_t size = x.size; // a packed field: no reference to it
            if (x.kind == INDEX_AUDIO) {
                EXPECT_GT(size, 0u) << "no empty audio chunks";
                samples += size / 4;
            } else {
                ++video;
            }
        }
        EXPECT_GE(video, 3000000 / period - 2);
        EXPECT_NEAR(samples, video * (period / 1e6) * 44100, period / 1e6 * 44100);
        EXPECT_TRUE(responder->messages.empty());
    }
}

TEST_F(CaptureEngine, SoundTwoSecondsLateAt60FramesPerSecondStillRecordsInStep)
{
    start(16667, 48000);
    responder->clear(); // 59.999 frames a second has no short lock cycle
    stream(5, 2000000); // the first sound buffer ends at 2.1 s
    EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_GE(app->framesBeforeSound, 100u);
    EXPECT_NEAR(app->videoClock, app->audioClock, 2 * 16667.0);
    finish();
    // The file starts with the picture taken when the sound began.
    const std::string file = ReadWholeFile(segmentName(0));
    const std::vector<IndexRecord> r = records();
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0].kind, INDEX_VIDEO);
    int first = -1;
    for (int n = 0; n < static_cast<int>(pictures.size()); ++n)
        if (file.compare(r[0].offset + 8, frameBytes(), reinterpret_cast<const char*>(pictures[n].data()),
                         frameBytes()) == 0) {
            first = n;
            break;
        }
    EXPECT_NEAR(first * 16667.0, 2000000, 3 * 16667.0) << "frame " << first;
}

// Frames waiting for their sound are kept in the IoBuffers they are
// written from: a frame removed gives its buffer back, and every frame
// written, also behind inserted empty frames, reaches the file whole and in
// order.
TEST_F(CaptureEngine, QueuedFramesGoToTheFileFromTheirOwnIoBuffers)
{
    start(40000, 40000);
    for (int i = 0; i < 4; ++i)
        frame(i); // no sound yet: all four wait
    EXPECT_EQ(captureBuffers.placedFrames, 4u);
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 4u);
    ASSERT_EQ(RemoveQueuedFrame(app->videoClock), 0);
    capture_engine::setVideoSlots(capture_engine::videoSlots() - 1);
    app->frameCount -= 1;
    EXPECT_EQ(captureBuffers.placedFrames, 3u);
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 3u);
    sound(3 * 40000);
    sound(2.5 * 40000); // the video lags: empty frames are inserted
    EXPECT_GT(app->dropCount, 0u);
    for (int i = 4; i < 8; ++i)
        frame(i);
    sound(4 * 40000);
    finish();
    EXPECT_EQ(captureBuffers.placedFrames, 0u);

    const std::string file = ReadWholeFile(segmentName(0));
    std::vector<int> written;
    bool emptyBefore = false;
    for (const IndexRecord& x : records()) {
        if (x.kind == INDEX_AUDIO)
            continue;
        const uint32_t size = x.size; // a packed field: compared by value
        if (size == 0) {
            emptyBefore |= written.size() == 3;
            continue;
        }
        ASSERT_EQ(size, frameBytes());
        int found = -1;
        for (int n = 0; n < static_cast<int>(pictures.size()) && found < 0; ++n)
            if (file.compare(x.offset + 8, frameBytes(), reinterpret_cast<const char*>(pictures[n].data()),
                             frameBytes()) == 0)
                found = n;
        written.push_back(found);
    }
    EXPECT_TRUE(emptyBefore) << "the empty frames come between frame 2 and frame 4";
    ASSERT_GE(written.size(), 4u);
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], static_cast<int>(i < 3 ? i : i + 1)) << i;
}

// A frame the device lost, or one shorter than its format, is not written:
// an empty frame takes its place at once, so the frames after it keep their
// times and the sound has nothing to catch up on.
TEST_F(CaptureEngine, ALostOrShortFrameIsReplacedByAnEmptyOneInItsPlace)
{
    for (uint32_t rate : {0u, 48000u}) {
        SCOPED_TRACE(rate);
        stopWriter();
        FreeCaptureBuffers();
        start(40000, rate);
        app->audioClock = rate ? 1 : 0; // sound has started
        frame(0);
        frame(1, frameBytes() - 1);
        lostFrame();
        frame(3);
        EXPECT_EQ(app->frameCount, 4u);
        EXPECT_EQ(app->dropCount, 2u);
        EXPECT_EQ(app->videoClock, 4 * 40000.0);
        if (rate)
            sound(4 * 40000.0 - 1); // in step: nothing more is inserted
        EXPECT_EQ(app->dropCount, 2u);
        finish();
        const std::vector<IndexRecord> r = records();
        std::vector<uint32_t> sizes;
        for (const IndexRecord& x : r)
            if (x.kind == INDEX_VIDEO) {
                const uint32_t size = x.size; // a packed field: no reference to it
                sizes.push_back(size);
            }
        ASSERT_GE(sizes.size(), rate ? 3u : 4u);
        EXPECT_EQ(sizes[0], frameBytes());
        EXPECT_EQ(sizes[1], 0u);
        EXPECT_EQ(sizes[2], 0u);
    }
}

TEST_F(CaptureEngine, EverySegmentOfATemporalCompressorStartsWithAKeyFrame)
{
    for (uint32_t rate : {0u, 44100u}) { // switching at once, and at cycle ends
        SCOPED_TRACE(rate);
        stopWriter();
        FreeCaptureBuffers();
        setVideoFormat(64, 48, 24);
        ASSERT_NO_FATAL_FAILURE(holdXvid(1000)); // one key frame, unless asked for more
        COMPVARS& c = app->compressor;
        plan(3);
        start(40000, rate);
        app->segmentDataLimit = 3200; // a few frames a segment, or two cycles with sound
        ASSERT_TRUE(ICSeqCompressFrameStart(&c, app->captureVideoFormat));
        if (rate)
            stream(5);
        else
            for (int i = 0; i < 40 && app->currentSegment < 3; ++i)
                frame(i);
        app->currentSegment = std::min(app->currentSegment, 3);
        finish();
        ICSeqCompressFrameEnd(&c);
        ICClose(c.hic);
        c.hic = nullptr;
        ASSERT_GE(app->currentSegment, 2);
        const std::vector<IndexRecord> r = records();
        size_t at = 0;
        for (int s = 0; s <= app->currentSegment; ++s) {
            size_t firstVideo = at;
            while (firstVideo < r.size() && r[firstVideo].kind == INDEX_AUDIO)
                ++firstVideo;
            const bool hasVideo = app->segmentTable[s].videoChunks > 0;
            at += app->segmentTable[s].videoChunks + app->segmentTable[s].audioChunks;
            if (!hasVideo)
                continue; // the segment reached last may be empty
            EXPECT_EQ(r[firstVideo].kind, INDEX_VIDEO_KEY) << "segment " << s;
            EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + segmentName(s) + "' -f null - 2>&1"), "") << s;
        }
    }
}

TEST_F(CaptureEngine, CallbackFailuresAreToldOnceAndThenOnlyReported)
{
    struct Case {
        const char* name;
        std::function<void(CaptureEngine&)> run;
        std::string text;
        const char* caption;
    };
    const std::vector<Case> cases = {
        {"frames faster than the sound lets them out",
         [](CaptureEngine& e) {
             e.stream(0.2);
             for (int i = 0; i < 120 && !app->stateFlags.Test(SF_ERROR); ++i)
                 e.frame(i);
         },
         "The actual frame rate is higher than the one you requested! Your capture hardware/software does not "
         "support your requested frame rate! Check your capture hardware manual for valid settings!",
         "Invalid setting"},
        {"lost frames more than the video queue holds",
         [](CaptureEngine& e) {
             app->audioClock = 1; // the sound has started, and holds the frames back
             for (int i = 0; i < 3; ++i)
                 e.frame(i, 0, i * 40000);
             e.frame(3, 0, 200 * 40000); // 196 lost before it
             // Only the frames put are counted; none is tried after the first
             // that found no block.
             EXPECT_EQ(app->frameCount, app->framesWritten + captureBuffers.video.InUse());
             EXPECT_EQ(captureBuffers.video.InUse(), static_cast<uint32_t>(CaptureVideoBlockCount));
         },
         "The actual frame rate is higher than the one you requested! Your capture hardware/software does not "
         "support your requested frame rate! Check your capture hardware manual for valid settings!",
         "Invalid setting"},
        {"sound without frames to go with it",
         [](CaptureEngine& e) {
             e.stream(0.2);
             e.sound(5000000); // more than the audio blocks hold
         },
         "The actual frame rate is lower than the one you requested! Try the alternative method, it may help you "
         "with your current settings!",
         "Invalid setting"},
        {"the writer is gone",
         [](CaptureEngine& e) {
             e.stopWriter();
             app->stateFlags.Clear(SF_AUDIO);
             for (int i = 0; i < 1000 && !app->stateFlags.Test(SF_ERROR); ++i)
                 e.frame(i);
         },
         "Sorry, no more I/O buffers available, reduce the data rate!", "Fatal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopWriter();
        FreeCaptureBuffers();
        app->stateFlags.Clear(SF_ERROR);
        responder->clear();
        start(40000, 44100);
        c.run(*this);
        ASSERT_EQ(responder->texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(responder->captions(), std::vector<std::string>{c.caption});
        EXPECT_EQ(responder->messages[0].style & MB_ICONERROR, MB_ICONERROR);
        frame(0);
        EXPECT_STREQ(app->statusText, FatalErrorText);
        EXPECT_EQ(responder->messages.size(), 1u);
    }
    // The end of the plan is reported before the error.
    app->currentSegment = 1;
    frame(0);
    EXPECT_STREQ(app->statusText, DiscsFullText);
    app->currentSegment = 0;
}

TEST_F(CaptureEngine, LockedCyclesTopUpToTheirExactSampleCount)
{
    start(33367, 44100);
    stream(24); // two whole cycles of 333 frames and more
    finish();
    uint32_t frames = 0, samples = 0, cycleEnds = 0;
    for (const IndexRecord& x : records()) {
        if (x.kind != INDEX_AUDIO) {
            ++frames;
            continue;
        }
        samples += x.size / 4;
        // The chunk after the 333rd frame of a cycle completes it exactly.
        if (frames > 0 && frames % 333 == 0) {
            EXPECT_EQ(samples, frames / 333 * 490000u) << "after frame " << frames;
            ++cycleEnds;
        }
    }
    EXPECT_GE(cycleEnds, 2u);
}

TEST_F(CaptureEngine, WithoutALockCycleTheSegmentSwitchesAtTheNextAudioChunk)
{
    responder->messageAnswers = {IDYES}; // 30.293 frames a second: no cycle of reasonable length
    plan(5);
    start(33011, 44100);
    ASSERT_TRUE(app->stateFlags.Test(SF_UNEVEN_SPLIT));
    app->segmentDataLimit = 2048 + 20 * (8 + frameBytes()); // about 20 frames a segment
    stream(3);
    finish();
    ASSERT_GE(app->currentSegment, 3);
    uint32_t frames = 0, samples = 0;
    size_t at = 0;
    const std::vector<IndexRecord> r = records();
    for (int s = 0; s < app->currentSegment; ++s) {
        const SegmentSlot& slot = app->segmentTable[s];
        EXPECT_GT(slot.videoChunks, 0u) << s;
        EXPECT_GT(slot.audioChunks, 0u) << s;
        // Each segment ends with the audio that covers its last frame.
        at += slot.videoChunks + slot.audioChunks;
        EXPECT_EQ(r[at - 1].kind, INDEX_AUDIO) << s;
        frames += slot.videoChunks;
        samples += slot.audioBytes / 4;
        EXPECT_EQ(RunCommand("ffprobe -v error '" + segmentName(s) + "'"), "") << s;
    }
    EXPECT_NEAR(samples, frames * 0.033011 * 44100, 2);
}

TEST_F(CaptureEngine, ForcedKeyFlagsMarkEveryUncompressedFrame)
{
    for (bool force : {false, true}) {
        stopWriter();
        FreeCaptureBuffers();
        if (force)
            app->stateFlags.Set(SF_FORCE_KEY);
        start(40000, 0);
        frame(0);
        frame(1);
        finish();
        for (const IndexRecord& x : records())
            EXPECT_EQ(x.kind, force ? INDEX_VIDEO_KEY : INDEX_VIDEO) << force;
    }
}

// A compressed frame is queued, timed and counted at once, where the sound's
// callback finds it; it is written while the next frame is compressed, and
// the last one when the sequence ends, in order.
TEST_F(CaptureEngine, ACompressedFrameIsWrittenBesideTheNextOnesCompression)
{
    setVideoFormat(64, 48, 24);
    ASSERT_NO_FATAL_FAILURE(holdXvid(1000));
    COMPVARS& c = app->compressor;
    // Sound chunks a second apart: the two frames after the sound's last
    // buffer can be written before more sound comes.
    start(40000, 40000, 1000000);
    ASSERT_TRUE(ICSeqCompressFrameStart(&c, app->captureVideoFormat));
    stream(0.98);
    sound(100000);
    FinishFramePipeline();
    const uint32_t written = app->framesWritten;
    const uint32_t counted = app->frameCount;
    ASSERT_LE(app->videoClock + 80000, app->audioClock + 100000);

    frame(100);
    EXPECT_EQ(app->frameCount, counted + 1);
    VideoBlock* last = captureBuffers.videoQueue.Front();
    while (last && last->nextInQueue)
        last = last->nextInQueue;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->time, app->videoClock) << "queued, for the drift correction to find";
    EXPECT_EQ(app->framesWritten, written) << "its pump waits for the next compression";
    frame(101);
    EXPECT_GT(app->framesWritten, written) << "written while the next one was compressed";
    FinishFramePipeline();
    EXPECT_EQ(app->segmentTable[0].lastFrameTime, app->videoClock) << "the last one at the sequence's end";
    EXPECT_TRUE(captureBuffers.videoQueue.Empty());

    finish();
    StopFramePipeline();
    ICSeqCompressFrameEnd(&c);
    ICClose(c.hic);
    c.hic = nullptr;
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

// A segment's index records stay in memory until it is finished: it ends,
// the way it ends when full, before they would pass half the index, so the
// segment being finished and the one being filled always fit together. (As
// if it held hours of small frames already.)
TEST_F(CaptureEngine, ASegmentEndsBeforeItsIndexRecordsFillHalfTheIndex)
{
    for (uint32_t rate : {0u, 48000u}) {
        SCOPED_TRACE(rate);
        stopWriter();
        FreeCaptureBuffers();
        plan(3);
        start(40000, rate);
        stopWriter(); // the first segment is finished once its count is true again
        const uint32_t held = static_cast<uint32_t>(SegmentRecordLimit) - 60;
        app->segmentTable[0].videoChunks = held;
        if (rate)
            stream(2);
        else
            for (int i = 0; i < 70; ++i)
                frame(i);
        ASSERT_EQ(app->currentSegment, 1);
        const SegmentSlot& first = app->segmentTable[0];
        EXPECT_LE(first.videoChunks + first.audioChunks, SegmentRecordLimit);
        // With sound at a cycle end: within a cycle's records of it.
        EXPECT_GT(first.videoChunks + first.audioChunks + (rate ? 120 : 8), SegmentRecordLimit) << "and no earlier";
        EXPECT_GT(app->segmentTable[1].videoChunks, 0u);
        app->segmentTable[0].videoChunks -= held;
        startWriter();
        finish();
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        for (int s = 0; s <= 1; ++s)
            EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + segmentName(s) + "' -f null - 2>&1"), "") << s;
    }
}
