// The engine's clock and drop rule: the due test as a table, frame times
// that change from one file to the next, the position types a device may
// answer in, the audio offset's timer phase, a fast or slow sound card, how
// long the loop sleeps, and where the player goes at every zoom.
#include "playback_fixture.h"

#include <QTimer>
#include <thread>

#include "app/device.h"
#include "player/output.h"
#include "player/play_file.h"
#include "../audio/wave_out_fixture.h"

namespace {

TEST(DropRule, FrameKIsDueAtItsTimeShownUntilAWholeFrameLateThenDropped)
{
    struct Case {
        double clock, videoTime, frameTime;
        FrameVerdict verdict;
    };
    // 25 frames a second: frame k (from 0) follows k frames of 40000.
    const Case cases[] = {
        {0, 0, 40000, FRAME_NOT_DUE},
        {39999, 0, 40000, FRAME_NOT_DUE},
        {40000, 0, 40000, FRAME_SHOW},
        {79999, 0, 40000, FRAME_SHOW},
        {80000, 0, 40000, FRAME_DROP},
        {7 * 40000 + 39999, 7 * 40000, 40000, FRAME_NOT_DUE},
        {8 * 40000, 7 * 40000, 40000, FRAME_SHOW},
        {9 * 40000 - 1, 7 * 40000, 40000, FRAME_SHOW},
        {9 * 40000, 7 * 40000, 40000, FRAME_DROP},
        {1e9, 7 * 40000, 40000, FRAME_DROP},
        // NTSC's 33367: the same rule in its own units.
        {33367 * 3, 33367 * 2, 33367, FRAME_SHOW},
        {33367 * 4, 33367 * 2, 33367, FRAME_DROP},
        // A negative clock (a sound that leads the picture) shows nothing yet.
        {-40000, 0, 40000, FRAME_NOT_DUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeFrame(c.clock, c.videoTime, c.frameTime), c.verdict)
            << "clock " << c.clock << ", videoTime " << c.videoTime << ", frameTime " << c.frameTime;
}

// Under a decoder that cannot keep up: a late frame is shown once no
// picture was for 100 ms, but never right after another late one shown.
TEST(DropRule, ALateFrameIsShownOnceNoPictureWasFor100ms)
{
    struct Case {
        FrameVerdict verdict;
        double sinceShown;
        bool lastDropped;
        FrameVerdict result;
    } cases[] = {
        {FRAME_DROP, 99999, true, FRAME_DROP},     {FRAME_DROP, 100000, true, FRAME_SHOW},
        {FRAME_DROP, 500000, false, FRAME_DROP},   {FRAME_SHOW, 0, false, FRAME_SHOW},
        {FRAME_NOT_DUE, 1e6, true, FRAME_NOT_DUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepPictureMoving(c.verdict, c.sinceShown, c.lastDropped), c.result)
            << "since shown " << c.sinceShown << ", last dropped " << c.lastDropped;
}

// How long the loop sleeps when no frame is due: until the next one is due
// by the clock as it runs; a clock standing still is looked at again after
// 1 ms, then 2, 4 and 8, never later than a quarter frame; a playback that
// met an error wakes when it would give up on the clock.
TEST(DropRule, TheLoopSleepsUntilTheNextFrameIsDueOrLooksAgainAtAClockStandingStill)
{
    ResetAppState();
    app->play.frameTime = 40000;
    app->play.videoTime = 7 * 40000;
    struct Step {
        double clock;
        bool still;
        int64_t errorLeft, wait;
    };
    const Step steps[] = {
        {7 * 40000 + 1, false, -1, 39999},    // due at 8 x 40000
        {7 * 40000 + 0.25, false, -1, 40000}, // whole microseconds up
        {8 * 40000 - 300, false, -1, 300},
        {8 * 40000 - 300, true, -1, 1000}, // standing still: 1 ms, then longer
        {8 * 40000 - 300, true, -1, 2000},
        {8 * 40000 - 300, true, -1, 4000},
        {8 * 40000 - 300, true, -1, 8000},
        {8 * 40000 - 300, true, -1, 10000}, // a quarter of the frame time at most
        {8 * 40000 - 300, true, -1, 10000},
        {8 * 40000 - 300, false, -1, 300}, // it moves again: the prediction holds
        {8 * 40000 - 300, true, -1, 1000},
        {7 * 40000 + 1, true, -1, 39999}, // still, with the frame far off: the
                                          // frame's time
        {7 * 40000 + 1, false, 5, 6000},  // an error's end comes first
        {7 * 40000 + 1, false, 0, 1000},
        {-1e9, false, -1, 250000}, // far off: a quarter of a second at most
    };
    int64_t stillWait = 0;
    for (const Step& s : steps) {
        app->play.clock = s.clock;
        EXPECT_EQ(SleepBeforeNextPass(s.still, s.errorLeft, &stillWait), s.wait)
            << "clock " << s.clock << (s.still ? ", standing still" : "") << ", error end in " << s.errorLeft;
    }
    ResetAppState();
}

// What the engine used for each frame it showed.
struct Decision {
    int number;
    double clock, videoTime, frameTime;
};

class EngineClock : public PlaybackTest {
protected:
    int playRecording(uint32_t zoom = 0, int32_t offset = 0)
    {
        return play(zoom, offset, [this](int n) {
            decisions.push_back({n, app->play.clock, app->play.videoTime, app->play.frameTime});
            positions.push_back(position());
        });
    }
    // The sound device's position in bytes, or 0 without one.
    static uint64_t position() { return app->play.waveOut ? PositionBytes(app->play.waveOut) : 0; }

    std::vector<Decision> decisions;
    std::vector<uint64_t> positions;
};

TEST_F(EngineClock, ALaterFileWithAnotherFrameRateAdvancesByItsOwnFrameTime)
{
    SeriesSpec slow;
    slow.frames = 6;
    slow.segments = 1;
    slow.sound = false;
    SeriesSpec fast = slow;
    fast.framePeriod = 20000;
    WrittenSeries a, b;
    ASSERT_EQ(WriteSeries(dir.file("slow.avi"), slow, &a), "");
    ASSERT_EQ(WriteSeries(dir.file("fast.avi"), fast, &b), "");
    written = slow;
    series.paths = {a.paths[0], b.paths[0]};
    ASSERT_EQ(playRecording(), 0);
    ASSERT_EQ(decisions.size(), 12u);
    // Before frame k: the frame times of frames 0..k-1, and the frame time
    // of frame k-1's file, so the first 50 fps frame is due a 25 fps frame
    // after the last 25 fps one.
    double videoTime = 0, frameTime = 40000;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(decisions[k].videoTime, videoTime);
        EXPECT_EQ(decisions[k].frameTime, frameTime);
        EXPECT_GE(decisions[k].clock, videoTime + frameTime); // shown when due, never before
        frameTime = k < 6 ? 40000 : 20000;
        videoTime += frameTime;
    }
    EXPECT_EQ(decisions[6].videoTime + decisions[6].frameTime, 6 * 40000.0 + 40000);
    EXPECT_EQ(decisions[7].videoTime + decisions[7].frameTime, 6 * 40000.0 + 40000);
    std::vector<int> numbers;
    for (const Decision& d : decisions)
        numbers.push_back(d.number);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
}

TEST_F(EngineClock, AnOffsetRunsTheFirstFramesOnTheTimerInSilenceThenTheSoundTakesOver)
{
    SeriesSpec s;
    s.frames = 20;
    s.segments = 1;
    write(s);
    ASSERT_EQ(playRecording(0, 5), 0);
    ASSERT_EQ(shown, upTo(20));
    EXPECT_EQ(app->play.dropCount, 0u);
    // Nothing is written while the first five frames are taken; the sound
    // starts with the sixth and the clock goes on from the timer's reading.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(positions[k], 0u) << k;
    EXPECT_GT(positions.back(), 0u);
    for (int k = 6; k < 20; ++k)
        EXPECT_GE(decisions[k].clock, decisions[k].videoTime + decisions[k].frameTime);
    EXPECT_GE(decisions[6].clock, 6 * 40000.0); // no jump back to 0 at the switch
    // The sound lags the picture by five frames: it is cut off where the
    // picture ends, and what was played is the file's from its start.
    ASSERT_GE(delivered.size(), 10u * 640);
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), series.sound.begin()));
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(EngineClock, ANegativeOffsetStartsTheSoundThatManyFramesBeforeThePicture)
{
    SeriesSpec s;
    s.frames = 15;
    s.segments = 1;
    s.extraSoundFrames = 5; // the sound covers the picture's delay
    write(s);
    ASSERT_EQ(playRecording(0, -5), 0);
    ASSERT_EQ(shown, upTo(15));
    // Frame 0 is due when five frames and one of sound have played.
    const uint64_t perFrame = 8000 / 25 * 2;
    EXPECT_GE(positions[0], 6 * perFrame);
    EXPECT_EQ(app->play.dropCount, 0u);
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(EngineClock, ReadClockTakesEveryPositionTypeTheDeviceAnswersIn)
{
    // 4000 samples of 8000 Hz stereo 16-bit: half a second.
    struct Case {
        const char* device;
        int result;
        double clock;
    };
    const Case cases[] = {{"null:time=bytes", 0, 500000},
                          {"null:time=samples", 0, 500000},
                          {"null:time=ms", 0, 500000},
                          {"null:time=smpte", -1, 123}};
    app->play.playList[0].streamFlags = PLAY_VIDEO | PLAY_AUDIO;
    app->play.playList[0].audioFormat = Pcm(8000, 16, 2);
    std::vector<uint8_t> samples(4000 * 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        setenv("KELDAR_AUDIO_OUT", c.device, 1);
        ASSERT_EQ(waveOutOpen(&app->play.waveOut, WAVE_MAPPER, &app->play.playList[0].audioFormat, nullptr, 0, 0),
                  MMSYSERR_NOERROR);
        WAVEHDR h{};
        h.lpData = reinterpret_cast<char*>(samples.data());
        h.dwBufferLength = static_cast<uint32_t>(samples.size());
        waveOutPrepareHeader(app->play.waveOut, &h, sizeof h);
        waveOutWrite(app->play.waveOut, &h, sizeof h);
        // Played to the end, where the position stands still.
        double clock = 0;
        for (int i = 0; i < 300 && clock < 500000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (ReadClock(&clock) != 0)
                break;
        }
        clock = 123;
        EXPECT_EQ(ReadClock(&clock), c.result);
        EXPECT_EQ(clock, c.clock);
        waveOutReset(app->play.waveOut);
        waveOutClose(app->play.waveOut);
        app->play.waveOut = nullptr;
    }
    // Without sound, or while an offset is pending, the timer counts, also
    // across the wrap of its 32-bit milliseconds (a base that reads as a
    // count just below 2^32 higher than now).
    for (const double wrapped : {0.0, 4294967296.0}) {
        app->play.clockBase = (timeGetTime() + wrapped) * 1000.0 - 70000;
        double clock = 0;
        ASSERT_EQ(ReadClock(&clock), 0);
        EXPECT_GE(clock, 70000);
        EXPECT_LT(clock, 70000 + 1000000);
    }
}

// The device's 32-bit position wraps during the playback: a count that
// starts half a second below the wrap, at 48 kHz stereo in bytes and in
// samples, and at the widest sound the player takes (8 channels of 32
// bits at 384 kHz, whose bytes wrap every 349.5 s). The clock runs on:
// every frame is shown in order, the status line's time is the true one,
// and the playback ends as it should. (The widest sound is 12 MB a
// second: on a machine slowed down, by a sanitizer say, a frame of it may
// come late; it is then counted as a drop, and still nothing stands.)
TEST_F(EngineClock, TheClockRunsOnAcrossTheWrapOfTheDevicesPosition)
{
    struct Case {
        const char* name;
        uint32_t rate;
        uint16_t bits, channels;
        const char* time;
        uint64_t start;  // where the device's count starts, in bytes
        bool everyFrame; // shown, none late
    };
    const uint64_t wrap = 1ull << 32;
    const Case cases[] = {
        {"48 kHz 16-bit stereo, bytes", 48000, 16, 2, "bytes", wrap - 48000 * 4 / 2, true},
        {"48 kHz 16-bit stereo, samples", 48000, 16, 2, "samples", (wrap - 48000 / 2) * 4, true},
        {"384 kHz 32-bit 8 channels, bytes", 384000, 32, 8, "bytes", wrap - 384000 * 32 / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesSpec s;
        s.frames = 40; // 1.6 s, the wrap after 0.5 s
        s.segments = 2;
        s.rate = c.rate;
        s.bits = c.bits;
        s.channels = c.channels;
        series = WrittenSeries{};
        write(s);
        const std::string device = std::string("null:keep=1,time=") + c.time + ",start=" + std::to_string(c.start);
        setenv("KELDAR_AUDIO_OUT", device.c_str(), 1);
        decisions.clear();
        shown.clear();
        responder->clear();
        ASSERT_EQ(playRecording(), 0);
        EXPECT_EQ(delivered, series.sound);
        if (c.everyFrame || app->play.dropCount == 0) {
            EXPECT_EQ(summaries(), PlayedFine);
            EXPECT_EQ(shown, upTo(40));
        } else {
            EXPECT_EQ(summaries(), std::vector<std::string>{"The file(s) played back, but there were " +
                                                            std::to_string(app->play.dropCount) + " drops!"});
            EXPECT_EQ(shown.size() + app->play.dropCount, 40u);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back(), 39);
            for (size_t i = 1; i < shown.size(); ++i)
                EXPECT_GT(shown[i], shown[i - 1]);
        }
        ASSERT_FALSE(decisions.empty());
        for (size_t i = 1; i < decisions.size(); ++i)
            EXPECT_GE(decisions[i].clock, decisions[i - 1].clock) << "frame " << i;
        EXPECT_GE(decisions.back().clock, 40 * 40000.0);
        EXPECT_LT(decisions.back().clock, 42 * 40000.0);
        EXPECT_NE(std::string(app->layout.statusText).find("time: 00:00:01"), std::string::npos)
            << app->layout.statusText;
        closeWindow();
    }
}

// A device that answers its position in a type no clock can be made of
// (an SMPTE time) ends the playback with a message, instead of leaving the
// picture standing while the sound plays on.
TEST_F(EngineClock, ADeviceWithoutAKnownPositionEndsThePlaybackWithAMessage)
{
    SeriesSpec s;
    s.frames = 10;
    write(s);
    setenv("KELDAR_AUDIO_OUT", "null:time=smpte", 1);
    ASSERT_EQ(playRecording(), 0);
    EXPECT_TRUE(shown.empty());
    std::vector<std::string> texts;
    for (const auto& m : responder->messages)
        texts.push_back(m.caption + ": " + m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Start playback: Do you want to start to play the files?",
                                               std::string("Audio error: ") + ClockLostText,
                                               "Playback summary: There was an error at playback"}));
}

TEST_F(EngineClock, AFastOrSlowSoundCardStillShowsEveryFrameInOrder)
{
    SeriesSpec s;
    s.frames = 30;
    s.segments = 2;
    write(s);
    for (const char* device : {"null:keep=1,ppm=2000", "null:keep=1,ppm=-2000"}) {
        SCOPED_TRACE(device);
        setenv("KELDAR_AUDIO_OUT", device, 1);
        shown.clear();
        responder->clear();
        closeWindow();
        ASSERT_EQ(play(), 0);
        // Frames come in order, each at most once; any frame not shown was
        // dropped by the rule and counted in the summary.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_GT(shown[i], shown[i - 1]);
        EXPECT_EQ(shown.size() + app->play.dropCount, 30u);
        const std::string expected = app->play.dropCount == 0 ? "All files played back fine"
                                                              : "The file(s) played back, but there were " +
                                                                    std::to_string(app->play.dropCount) + " drops!";
        EXPECT_EQ(summaries(), std::vector<std::string>{expected});
        EXPECT_EQ(delivered, series.sound);
    }
}

// The frames after the drops show their own pictures: a codec whose frames
// carry state from one to the next (FFV1 keeps its coder's contexts from
// the only key frame on) must still be given the frames it drops.
TEST_F(EngineClock, AFrameDrawnTooLateMakesTheNextOnesDropsAndTheSummaryCountsThem)
{
    for (const uint32_t codec : {uint32_t{0}, FourCC("MJPG"), FourCC("FFV1")}) {
        SCOPED_TRACE(codec);
        SeriesSpec s;
        s.frames = 20;
        s.segments = 1;
        s.codec = codec;
        series = {};
        write(s);
        closeWindow();
        shown.clear();
        responder->clear();
        std::vector<int> taken; // the frame the engine was showing
        // A stall of 200 ms after frame 5: frames due meanwhile come more
        // than a frame late.
        ASSERT_EQ(play(0, 0,
                       [&](int n) {
                           taken.push_back(static_cast<int>(app->play.frameCount));
                           if (n == 5)
                               std::this_thread::sleep_for(std::chrono::milliseconds(200));
                       }),
                  0);
        EXPECT_GE(app->play.dropCount, 3u);
        EXPECT_EQ(shown.size() + app->play.dropCount, 20u);
        EXPECT_EQ(shown, taken);
        EXPECT_EQ(summaries(), std::vector<std::string>{"The file(s) played back, but there were " +
                                                        std::to_string(app->play.dropCount) + " drops!"});
    }
}

TEST(PlayerPlace, SizeAndPositionAtEveryZoom)
{
    struct Case {
        int width, height;
        uint32_t zoom;
        uint32_t flags;
        int x, y, w, h;
    };
    ResetAppState();
    const int m = GetSystemMetrics(SM_CYMENU);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    const Case cases[] = {
        {720, 576, 0, 0, 0, 0, 720, 576},
        {720, 576, 1, 0, 12, 0, 360, 288},
        {720, 576, 2, 0, 102, 70, 180, 144},
        {720, 576, 3, 0, 147, 106, 90, 72},
        {720, 576, 3, SF_STATUS_TOP, 147, 106 + m, 90, 72},
        {720, 576, 3, SF_VU_METER, 147 + m, 106, 90, 72},
        {720, 576, 3, SF_STATUS_TOP | SF_VU_METER, 147 + m, 106 + m, 90, 72},
        {384, 288, 4, 0, 0, 0, 768, 576},
        {384, 288, 0, 0, 0, 0, 384, 288},
        {320, 240, 0, 0, 32, 22, 320, 240},
        {160, 120, 4, SF_VU_METER, 32 + m, 22, 320, 240},
        {721, 577, 3, 0, 147, 106, 90, 72},
        {720, 576, PF_ZOOM_FULL, SF_STATUS_TOP | SF_VU_METER, 0, 0, sw, sh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " zoom " + std::to_string(c.zoom));
        auto* f = reinterpret_cast<BITMAPINFOHEADER*>(app->play.playList[0].videoFormat);
        f->biWidth = c.width;
        f->biHeight = c.height;
        app->playerFlags = c.zoom;
        app->stateFlags.Assign(c.flags);
        PlacePlayer();
        EXPECT_EQ(app->play.playerX, c.x);
        EXPECT_EQ(app->play.playerY, c.y);
        EXPECT_EQ(app->play.playerWidth, c.w);
        EXPECT_EQ(app->play.playerHeight, c.h);
    }
    ResetAppState();
}

} // namespace
