// Long captures through the real program: the main window's Start Capture
// with the test pattern device running as fast as possible, its audio clock
// off by a set number of ppm, the callbacks, the interleave and the writer
// thread into segment files; the sync measuring tool reads them back. Each
// capture is long enough for the clock offset to add up to more than 50
// frame periods, so drift correction must act all along.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <filesystem>
#include <map>

#include "app/app_state.h"
#include "app/status_line.h"
#include "app/ui/main_window.h"
#include "capture/capture_callbacks.h"
#include "capture/io_buffers.h"
#include "capture/avi_segments.h"
#include "capture/capture_control.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"
#include "support/capture_setup.h"
#include "support/sync_measure.h"
#include "support/temp_dir.h"

using namespace capture;

namespace {

struct SyncCase {
    const char* name;
    int ppm;
    int seconds;
    uint32_t period; // microseconds per frame
    uint32_t rate;   // sound: mono, 16 bit at 48 kHz, else 8 bit
    uint32_t fsizeMb;
    uint32_t audioDelayMs = 0; // the sound starts this long after the first frame
    uint16_t channels = 1;
    bool framesAfterSound = false; // the device hands each frame over after its sound
    uint32_t jitterUs = 0;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class RecordingRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetTestPatternConfig();
        ResetAppState();
        savedDrainPause_ = drainPauseMs;
        drainPauseMs = 0;
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window_ = CreateMainWindow(1, argv);
        ASSERT_NE(window_, nullptr);
        ASSERT_NE(app->captureWindow, nullptr);
        // As fast as possible the device outruns any disc: it waits here for
        // the writer, as a real-time device never needs to. Its own time
        // goes on regardless; only the wall clock waits.
        capSetCallbackOnCapControl(app->captureWindow, [](HWND w, int state) -> long {
            while (captureBuffers.io.BuffersInUse() > IoBufferCount / 2)
                Sleep(1);
            return CaptureControlCallback(w, state);
        });
    }
    void TearDown() override
    {
        if (window_) {
            window_->close();
            delete window_;
        }
        app->mainWindow = nullptr;
        drainPauseMs = savedDrainPause_;
        ResetTestPatternConfig();
    }

    // 160x120 YUY2, mono sound, 100 ms interleave, one disc in the
    // temporary folder, the time limit in stream time.
    void configure(const SyncCase& c)
    {
        ASSERT_NO_FATAL_FAILURE(SetUpCapture({.width = 160,
                                              .height = 120,
                                              .pcm = MakePcmFormat(c.rate, c.rate == 48000 ? 16 : 8, c.channels),
                                              .framePeriod = c.period,
                                              .seconds = static_cast<uint32_t>(c.seconds),
                                              .maxFileSizeMb = c.fsizeMb,
                                              .path = dir_.file("sync.avi"),
                                              .clearFlags = SF_SECTOR_ALIGN | SF_RESUME}));
        app->signalDropCount = 0;

        TestPatternConfig().speed = static_cast<int>(PatternSpeed::AsFastAsPossible);
        TestPatternConfig().ppmOffset = c.ppm;
        TestPatternConfig().audioDelayMs = c.audioDelayMs;
        TestPatternConfig().framesAfterSound = c.framesAfterSound;
        TestPatternConfig().jitterUs = c.jitterUs;
    }

    std::vector<std::string> segments() const
    {
        std::vector<std::string> names;
        // A capture that reached the end of the plan stands on its end marker.
        for (int n = 0; n <= std::min(app->currentSegment, app->lastPlannedSegment); ++n)
            names.push_back(MakeSegmentName(app->discs[0].path, n));
        return names;
    }
    // The sync the capture's files hold as read back, how many files and
    // their bytes; the files are then removed (a test may run many
    // captures). False, and why in `error`, when it could not be measured.
    bool measureSegments(SyncReport& r, std::string& error, size_t* count = nullptr, uint64_t* bytes = nullptr) const
    {
        const std::vector<std::string> files = segments();
        if (count)
            *count = files.size();
        for (const std::string& f : files)
            if (bytes)
                *bytes += std::filesystem::file_size(f);
        const bool measured = MeasureSync(files, r, error);
        for (const std::string& f : files)
            std::filesystem::remove(f);
        return measured;
    }

    ScopedDriverTable table_{{{0, TestPatternEntry()}}};
    ScopedResponder responder_;
    TempDir dir_;
    MainWindow* window_ = nullptr;
    uint32_t savedDrainPause_ = 0;
};

class CaptureSync : public RecordingRun, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(CaptureSync, StaysWithinHalfAFramePeriodAndCorrectsByThePpmOffset)
{
    const SyncCase& c = GetParam();
    configure(c);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(StartCapture(), 0);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    // Only the confirmation was asked (after the long-cycle question when
    // there is no short cycle).
    ASSERT_FALSE(responder_->messages.empty());
    EXPECT_EQ(responder_->messages.back().text, "Do you want to start the capture?");
    EXPECT_LE(responder_->messages.size(), 2u) << ::testing::PrintToString(responder_->texts());

    size_t files = 0;
    uint64_t bytes = 0;
    SyncReport r;
    std::string error;
    ASSERT_TRUE(measureSegments(r, error, &files, &bytes)) << error;
    std::map<long, int> histogram; // offsets in whole ms: how many marks
    for (const SyncMark& m : r.marks)
        if (m.paired)
            ++histogram[std::lround(m.offsetUs / 1000)];
    std::string spread;
    for (auto [ms, n] : histogram)
        spread += " " + std::to_string(ms) + "ms:" + std::to_string(n);
    std::printf("%s: %zu segments, %.1f MB\n%soffsets:%s\n", c.name, files, bytes / 1e6, r.text(false).c_str(),
                spread.c_str());

    // The device's frames, at the period the file declares.
    const uint64_t delivered = static_cast<uint64_t>(
        std::ceil(c.seconds * 1e6 / (c.period == NtscFramePeriod ? 100e6 / 2997 : double(c.period))));
    // Frames from before the first sound have no sound beside them.
    const double early = std::floor(c.audioDelayMs * 1000.0 / c.period);
    const double expectedNet = static_cast<double>(delivered) * c.ppm / 1e6 - early;
    EXPECT_LE(bytes, 1100u << 20);
    ASSERT_GE(std::fabs(expectedNet + early), c.ppm ? 5.0 : 0.0) << "too short to show the correction";

    // A flash and its beep at every second mark, within half a frame
    // period (and the device's jitter, and 2 ms). A removed frame may be a
    // flash: that mark then has no flash.
    const int64_t net = static_cast<int64_t>(r.frames) - static_cast<int64_t>(delivered);
    const uint64_t removed = delivered - static_cast<uint64_t>(early) + r.emptyFrames - r.frames;
    const size_t heard = static_cast<size_t>(c.seconds - (c.audioDelayMs + 999) / 1000); // seconds with a beep
    EXPECT_GE(r.marks.size(), heard - 1);
    EXPECT_LE(r.marks.size(), heard + 1);
    EXPECT_LE(r.marks.size() - r.pairedMarks(), c.ppm < 0 ? removed : 1u);
    EXPECT_LE(r.unpairedFlashes, 1u);
    // Nothing lost at the start: the first second's flash and beep.
    ASSERT_FALSE(r.marks.empty());
    if (c.audioDelayMs == 0) {
        EXPECT_TRUE(r.marks[0].paired);
    }
    const double limit = r.framePeriodUs / 2 + c.jitterUs + 2000;
    for (size_t i = 0; i < r.marks.size(); ++i) {
        if (r.marks[i].paired) {
            ASSERT_LE(std::fabs(r.marks[i].offsetUs), limit) << "mark " << i + 1 << "\n" << r.text();
        }
    }

    // Inserted frames make up for a fast audio clock, removed ones for a
    // slow one: as many as the offset over the duration, and only those.
    EXPECT_NEAR(static_cast<double>(net), expectedNet, 1.5);
    if (c.ppm > 0) {
        EXPECT_NEAR(static_cast<double>(r.emptyFrames), expectedNet, 1.5);
    } else {
        EXPECT_EQ(r.emptyFrames, 0u);
    }
    // The sound ends with the last frame written.
    EXPECT_NEAR(r.samples * 1e6 / c.rate, r.frames * r.framePeriodUs, r.framePeriodUs);
}

// The offset adds up to 75 frame periods in ten minutes at 5000 ppm, and to
// 54 in an hour at 3000 ppm and 5 frames a second (a frame period longer
// than the interleave); NTSC at 44.1 kHz locks cycles of 333 frames.
INSTANTIATE_TEST_SUITE_P(Offsets, CaptureSync,
                         ::testing::Values(SyncCase{"minus5000ppm10min", -5000, 600, 40000, 48000, 250},
                                           SyncCase{"plus5000ppm10min", 5000, 600, 40000, 48000, 250},
                                           SyncCase{"zeroPpmNtsc10min", 0, 600, NtscFramePeriod, 44100, 250},
                                           SyncCase{"minus3000ppm1h", -3000, 3600, 200000, 8000, 250},
                                           SyncCase{"plus3000ppm1h", 3000, 3600, 200000, 8000, 250},
                                           // The sound comes 2.5 s after the first frames, as through
                                           // some sound servers: more frames than VideoBlocks.
                                           SyncCase{"soundLate2500ms50fps", 0, 120, 20000, 48000, 250, 2500}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rates of tape: NTSC for ten minutes at 48 kHz with the sound
// 1000 ppm slow, 15 fps at 44.1 kHz, and 59.94 fps at 32 kHz with the
// frames handed over after their sound and with jitter; every mark within
// half a frame.
INSTANTIATE_TEST_SUITE_P(TapeRates, CaptureSync,
                         ::testing::Values(SyncCase{"ntscMinus1000ppm10min", -1000, 600, NtscFramePeriod, 48000, 250},
                                           SyncCase{"fifteenFpsPlus1000ppm", 1000, 600, 66667, 44100, 250},
                                           SyncCase{"ntscPlus5000ppmFramesAfterSound", 5000, 300, NtscFramePeriod,
                                                    48000, 250, 0, 1, true},
                                           SyncCase{"sixtyMinus5000ppmFramesAfterSoundJitter", -5000, 300, 16683, 32000,
                                                    250, 0, 1, true, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// 16667 us a frame (59.999 fps) at 48 kHz has no lock cycle under five
// minutes: after Yes to the question the segments end by their own size,
// here once, and the sound stays in step across the switch.
INSTANTIATE_TEST_SUITE_P(NoLockCycle, CaptureSync,
                         ::testing::Values(SyncCase{"unevenSplit60fps", 0, 120, 16667, 48000, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// The test pattern's marks at every frame period the settings allow, with
// no drift: the beep starts at the first sample at or after its flash
// frame's start, so every mark reads 0 to within a sample, and nothing is
// lost at the start. Frames before their sound and after it alike.
TEST_F(RecordingRun, EveryMarkReadsZeroAtEveryFramePeriod)
{
    const uint32_t periods[] = {66667, 40000, NtscFramePeriod, 33333, 20000, 16683, 16667};
    const uint32_t rates[] = {32000, 44100, 48000};
    int n = 0;
    for (uint32_t period : periods) {
        const uint32_t rate = rates[n % 3];
        const bool after = n++ % 2 == 1;
        SCOPED_TRACE(::testing::Message() << period << " us, " << rate << " Hz" << (after ? ", frames after" : ""));
        const SyncCase c{"marks", 0, 20, period, rate, 250, 0, 1, after};
        configure(c);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(StartCapture(), 0);
        SyncReport r;
        std::string error;
        ASSERT_TRUE(measureSegments(r, error)) << error;
        // The flash of second 20 is in the capture when its frame starts
        // before the end, and its beep with it.
        EXPECT_GE(r.marks.size(), 20u) << r.text();
        EXPECT_LE(r.marks.size(), 21u) << r.text();
        EXPECT_EQ(r.pairedMarks(), r.marks.size()) << r.text();
        EXPECT_EQ(r.emptyFrames, 0u);
        EXPECT_EQ(r.frames, static_cast<uint64_t>(std::ceil(20e6 / FileFramePeriodUs() - 1e-6)));
        EXPECT_LT(r.maxAbsOffsetUs, 1e6 / rate) << r.text();
        responder_->clear();
    }
}

// A device that loses frames and sound buffers (1 % of each, as a card
// overruns) with its frames moved by up to 2 ms: every lost frame becomes
// an empty one and every lost buffer silence, where they were lost, so the
// picture and the sound each last the stream time and no mark moves.
TEST_F(RecordingRun, UnderFrameAndSoundLossBothKeepTheirLengthAndEveryMarkItsPlace)
{
    for (bool after : {false, true}) {
        SCOPED_TRACE(after ? "frames after their sound" : "frames before their sound");
        const SyncCase c{"loss", 0, 120, 40000, 48000, 250, 0, 2, after};
        configure(c);
        if (HasFatalFailure())
            return;
        std::vector<std::string> complaints;
        ApplyTestPatternOptions("jitter=2000 loss=1 soundloss=1", complaints);
        ASSERT_TRUE(complaints.empty());
        ASSERT_EQ(StartCapture(), 0);
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        const uint32_t samplesLost = CaptureSamplesLost();
        const uint32_t drops = app->dropCount;

        SyncReport r;
        std::string error;
        ASSERT_TRUE(measureSegments(r, error)) << error;
        std::printf("%s%u frames and %u samples lost\n", r.text(false).c_str(), drops, samplesLost);

        // Both lost something, and neither is shorter for it.
        EXPECT_GT(samplesLost, 0u);
        EXPECT_GT(drops, 0u);
        EXPECT_EQ(r.emptyFrames, drops);
        EXPECT_NEAR(r.frames * r.framePeriodUs, c.seconds * 1e6, r.framePeriodUs);
        EXPECT_NEAR(r.samples * 1e6 / c.rate, c.seconds * 1e6, r.framePeriodUs);
        // A lost flash or a lost beep leaves its mark unpaired; every other
        // mark is where it was taken.
        EXPECT_GE(r.pairedMarks(), c.seconds * 9u / 10);
        for (size_t i = 0; i < r.marks.size(); ++i)
            if (r.marks[i].paired) {
                ASSERT_LE(std::fabs(r.marks[i].offsetUs), r.framePeriodUs) << "mark " << i + 1 << "\n" << r.text();
            }
        EXPECT_LE(r.maxAbsOffsetUs, r.framePeriodUs / 2 + 2000 + 2000);
        responder_->clear();
    }
}

// The picture is lost from 20 to 25 s of a 60 s capture: each run of 20
// inserted frames pauses the capture and it restarts by itself; the device
// goes on where it was, as a tape does.
class SignalLoss : public RecordingRun {
protected:
    SyncReport captureWithLoss()
    {
        const SyncCase c{"loss", 0, 60, 40000, 48000, 250};
        configure(c);
        app->signalDropCount = 20;
        SetNoSignalSpan(20000000, 25000000);
        SyncReport r;
        EXPECT_EQ(StartCapture(), 0);
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        EXPECT_EQ(responder_->texts(), std::vector<std::string>{"Do you want to start the capture?"});
        std::string error;
        EXPECT_TRUE(measureSegments(r, error)) << error;
        return r;
    }
};

TEST_F(SignalLoss, RestartsByItselfAndTheSoundGoesOnWithoutAGap)
{
    const SyncReport r = captureWithLoss();
    ASSERT_GE(r.marks.size(), 60u) << r.text();
    // In step up to the loss; then six beeps without a flash (the seconds
    // of the loss, and those the restarted sequences began with), and a
    // flash for every beep once the picture is back.
    for (size_t i = 0; i < 20; ++i)
        ASSERT_TRUE(r.marks[i].paired && r.marks[i].offsetUs == 0) << "mark " << i + 1 << "\n" << r.text();
    EXPECT_LE(r.marks.size() - r.pairedMarks(), 8u) << r.text();
    for (size_t i = 30; i < r.marks.size(); ++i)
        ASSERT_TRUE(r.marks[i].paired) << "mark " << i + 1 << "\n" << r.text();
    EXPECT_EQ(r.unpairedFlashes, 0u);
    EXPECT_GE(r.emptyFrames, 100u); // the 5 s of the loss, less what the restarts took
    EXPECT_NEAR(r.samples / 48000.0, r.frames * r.framePeriodUs / 1e6, 0.04);
}

// At every mark across the loss, the first ones after the picture comes
// back too, the sound stays within a frame of the picture.
TEST_F(SignalLoss, StaysInStepAfterTheLoss)
{
    const SyncReport r = captureWithLoss();
    EXPECT_LE(r.maxAbsOffsetUs, r.framePeriodUs) << r.text();
}

// The restarts run only for what is left of the time limit.
TEST_F(SignalLoss, TheTimeLimitCoversTheWholeCaptureAcrossRestarts)
{
    const SyncReport r = captureWithLoss();
    EXPECT_NEAR(r.samples / 48000.0, 60.0, 1.0) << r.text(false);
}

} // namespace
