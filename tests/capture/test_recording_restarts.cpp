// A capture that ends before its time: a lost signal, ESC with the restart
// question; and the scheduled start.
#include <QTimer>

#include "tests/capture/recording_fixture.h"

using namespace capture;

TEST_F(Recording, LostSignalPausesAndRestartsWithoutAQuestion)
{
    app->settings.signalDropCount = 20;
    app->stateFlags.Set(SF_VU_METER);
    app->settings.vuPeakDelay = 0;
    video(40000, 8);
    sound(44100, 16, 2);
    // The signal goes once a few frames are written, and comes back when
    // the capture pauses.
    std::vector<std::string> paused;
    SetTraceSink([&](const char* e) {
        if (std::string(e).rfind("capture paused", 0) == 0) {
            paused.push_back(app->layout.statusText);
            TestPatternConfig().signalPresent = true;
        }
    });
    std::atomic<bool> gone{false};
    SetWriteObserver([&gone](int, int64_t position, uint32_t) {
        if (position > 1000000 && !gone.exchange(true))
            TestPatternConfig().signalPresent = false;
    });
    capture();
    SetWriteObserver({});
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_NE(paused[0].find(" - capture paused"), std::string::npos) << paused[0];
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_GE(app->capture.dropCount, 20u);
    EXPECT_EQ(app->capture.currentSegment, 0);
    // One file goes on, and the sound in it has no gap: as long as the
    // video, whose inserted frames are empty chunks (which ffprobe skips).
    const StreamFigures v = Probe(segment(0), "v"), a = Probe(segment(0), "a");
    EXPECT_EQ(DecodeErrors(segment(0)), "");
    EXPECT_GT(v.packets, 4u * 25);
    const uint64_t frames = std::strtoull(
        RunCommand("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + segment(0) + "'")
            .c_str(),
        nullptr, 10);
    EXPECT_EQ(frames, v.packets + app->capture.dropCount);
    const double videoSeconds = frames * 0.04, audioSeconds = a.bytes / 4 / 44100.0;
    EXPECT_NEAR(audioSeconds, videoSeconds, 0.04);
    // The restart ran only for what was left of the time limit.
    EXPECT_NEAR(videoSeconds, 8, 0.6);
    CAPTUREPARMS p;
    capCaptureGetSetup(app->captureWindow, &p, 96);
    EXPECT_EQ(p.wTimeLimit, 8u) << "the chosen limit stays";
    // The meter saw the beeps: its held peak is no longer "none".
    EXPECT_LT(app->layout.vuPeakLeft, 97);
    EXPECT_LT(app->layout.vuPeakRight, 97);
}

TEST_F(Recording, ScheduledStartFiresOnceWithoutAQuestion)
{
    video(40000, 1);
    app->settings.startTime = static_cast<int32_t>(LocalSecondsOfDay());
    app->stateFlags.Set(SF_START_AT);
    window->onTimer(1); // posts Start Capture
    QApplication::processEvents();
    EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
    EXPECT_EQ(Probe(segment(0), "v").packets, 25u);
    EXPECT_FALSE(app->stateFlags.Test(SF_START_AT));
    EXPECT_EQ(app->settings.startTime, -1);
    EXPECT_TRUE(TimerRunning(app->mainWindow, 1));
}

// At 59.94 fps with 50 MB files no lock cycle fits in a segment: started
// by hand the capture asks whether to split unevenly; scheduled, nobody is
// there to answer, so it takes the uneven split and records.
TEST_F(Recording, AScheduledStartWithoutALockCycleRecordsUnattended)
{
    video(16683, 20);
    sound(48000, 16, 1);
    fileSize(50);
    app->settings.startTime = static_cast<int32_t>(LocalSecondsOfDay());
    app->stateFlags.Set(SF_START_AT);
    window->onTimer(1); // posts Start Capture
    QApplication::processEvents();
    EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
    EXPECT_TRUE(app->stateFlags.Test(SF_UNEVEN_SPLIT));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    ASSERT_GE(app->capture.currentSegment, 1) << "more than one file";
    uint64_t frames = 0;
    for (int n = 0; n <= app->capture.currentSegment; ++n) {
        EXPECT_EQ(DecodeErrors(segment(n)), "") << n;
        frames += Probe(segment(n), "v").packets;
    }
    EXPECT_NEAR(static_cast<double>(frames), 20e6 / 16683, 2);
    EXPECT_FALSE(app->stateFlags.Test(SF_START_AT));
    EXPECT_NE(std::string(app->layout.statusText)
                  .find("capture finished - scheduled start: no lock cycle, segments end at "
                        "frames"),
              std::string::npos)
        << app->layout.statusText;
}

TEST_F(Recording, EscWithAllowResumeAsksToRestartAndNoFinalises)
{
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::RealTime);
    app->stateFlags.Set(SF_RESUME);
    video(40000, 2);
    responder->messageAnswers = {IDYES, IDYES, IDNO};
    QTimer::singleShot(300, [] { SynthesizeEscape(); });
    capture();
    EXPECT_EQ(responder->texts(),
              (std::vector<std::string>{"Do you want to start the capture?", "Do you want to restart the capture?",
                                        "Do you want to restart the capture?"}));
    EXPECT_EQ(responder->captions()[1], "restart capture?");
    // The first run ended by ESC, the second with the time limit, which
    // counts in whole seconds what the first left of it; one file.
    const StreamFigures v = Probe(segment(0), "v");
    EXPECT_GT(v.packets, 50u);
    EXPECT_LE(v.packets, 75u);
    EXPECT_EQ(DecodeErrors(segment(0)), "");
    EXPECT_NE(std::string(app->layout.statusText).find("capture finished"), std::string::npos);
}
