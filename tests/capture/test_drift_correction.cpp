// Drift correction over whole captures, fed as a device that times its
// frames and sound buffers delivers them: every frame rate the settings
// allow against every sound rate, the sound clock in step or 100, 1000 or
// 5000 ppm fast or slow, frames before their sound or after it. Every mark
// (a frame's start against the sound taken at that instant, both in the
// file's own time) must stay within half a frame period; the frames
// inserted or removed must be the clock difference in frames, give or take
// one, and never both where one kind is needed (a correction that hunts
// shows as many more of both).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/avi_segments.h"
#include "capture/drift_correction.h"
#include "engine_fixture.h"
#include "platform/capture/testpattern/pattern_generator.h"

namespace {

struct Rates {
    uint32_t period; // microseconds per frame, as requested
    uint32_t rate;
    int ppm;
    bool framesAfterSound = false;
};

class DriftCorrection : public CaptureEngine {
protected:
    struct Outcome {
        uint32_t inserted = 0, removed = 0;
        double neededFrames = 0;                // the clock difference over the capture, in file frames
        double worstMark = 0;                   // microseconds
        std::vector<double> hourSum, hourCount; // signed marks per hour of stream
        double hourMean(size_t h) const { return hourCount[h] ? hourSum[h] / hourCount[h] : 0; }
    };

    Outcome capture(const Rates& r, double seconds)
    {
        keepPictures = false;
        start(r.period, r.rate, 100000, 1, 8);
        responder->clear();
        const capture::PatternClock clock = capture::PatternClock::forPeriod(r.period);
        const double fp = FileFramePeriodUs();
        const uint64_t limit = static_cast<uint64_t>(seconds * 1e6);
        const uint64_t total = capture::SamplesAt(limit, r.rate, r.ppm);
        const uint32_t perBuffer = r.rate / 10;
        Outcome o;
        uint64_t frames = 0, taken = 0, soundTakenUs = 0;
        // The newest frame's device start and file slot, until it can no
        // longer be removed.
        bool pending = false;
        double pendingStart = 0;
        uint64_t pendingSlot = 0;
        auto settle = [&] {
            if (!pending || capture_engine::videoSlots() <= pendingSlot)
                return;
            // The sound's file time at that instant, less the frame's.
            const double sound = pendingStart * (1 + r.ppm * 1e-6);
            const double mark = sound - static_cast<double>(pendingSlot) * fp;
            o.worstMark = std::max(o.worstMark, std::fabs(mark));
            const size_t hour = static_cast<size_t>(pendingStart / 3.6e9);
            if (hour >= o.hourSum.size()) {
                o.hourSum.resize(hour + 1);
                o.hourCount.resize(hour + 1);
            }
            o.hourSum[hour] += mark;
            o.hourCount[hour] += 1;
            pending = false;
        };
        while (clock.frameStart(frames) < limit || taken < total) {
            const uint64_t end = std::min<uint64_t>(taken + perBuffer, total);
            const uint64_t soundDue = taken < total ? capture::TimeOfSamples(end, r.rate, r.ppm) : UINT64_MAX;
            const uint64_t start = clock.frameStart(frames);
            const uint64_t frameDue = start < limit ? start : UINT64_MAX;
            bool frameFirst = frameDue <= soundDue;
            if (r.framesAfterSound && frameDue != UINT64_MAX && soundDue != UINT64_MAX)
                frameFirst = soundTakenUs >= clock.frameStart(frames + 1);
            if (frameFirst) {
                settle();
                const uint64_t before = capture_engine::videoSlots();
                frame(static_cast<uint32_t>(frames), 0, static_cast<int64_t>(start));
                if (capture_engine::videoSlots() > before) {
                    pending = true;
                    pendingStart = static_cast<double>(start);
                    pendingSlot = before;
                } else {
                    pending = false; // left out in place of one removed
                }
                ++frames;
                continue;
            }
            samples(static_cast<uint32_t>(end - taken), static_cast<int64_t>(soundDue));
            taken = end;
            soundTakenUs = soundDue;
        }
        frame(static_cast<uint32_t>(frames), 0, static_cast<int64_t>(clock.frameStart(frames)));
        settle();
        o.inserted = app->dropCount;
        o.removed = static_cast<uint32_t>(frames + 1 - app->framesBeforeSound + o.inserted - app->frameCount);
        // Sound in the file against the device's frames, in file frames.
        o.neededFrames = app->audioClock / fp - static_cast<double>(limit) * clock.den / clock.num;
        EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        return o;
    }
};

TEST_F(DriftCorrection, EveryMarkWithinHalfAFrameAndNoHunting)
{
    const uint32_t periods[] = {66667, 40000, NtscFramePeriod, 33333, 20000, 16683, 16667};
    const uint32_t rates[] = {32000, 44100, 48000};
    const int offsets[] = {0, 100, -100, 1000, -1000, 5000, -5000};
    std::printf("period    rate    ppm order  inserted removed needed  worst mark (frames)\n");
    for (bool after : {false, true})
        for (uint32_t period : periods)
            for (uint32_t rate : rates)
                for (int ppm : offsets) {
                    SCOPED_TRACE(::testing::Message() << period << " us, " << rate << " Hz, " << ppm << " ppm"
                                                      << (after ? ", frames after their sound" : ""));
                    stopWriter();
                    FreeCaptureBuffers();
                    // Five minutes: 25 frames' worth of offset at 5000 ppm;
                    // half an hour at 100 ppm (at one sound rate: the
                    // correction does not depend on it) for a few frames.
                    const bool slow = std::abs(ppm) == 100;
                    if (slow && rate != 48000)
                        continue;
                    const Outcome o = capture({period, rate, ppm, after}, slow ? 1800 : 300);
                    if (HasFatalFailure())
                        return;
                    const double fp = FileFramePeriodUs();
                    std::printf("%6u %6u %6d %-6s %8u %7u %6.2f  %.3f\n", period, rate, ppm, after ? "after" : "before",
                                o.inserted, o.removed, o.neededFrames, o.worstMark / fp);
                    EXPECT_LE(o.worstMark, fp / 2 + 1000);
                    EXPECT_NEAR(static_cast<double>(o.inserted) - o.removed, o.neededFrames, 1.0);
                    EXPECT_EQ(o.neededFrames > 1    ? o.removed
                              : o.neededFrames < -1 ? o.inserted
                                                    : 0u,
                              0u)
                        << o.inserted << " inserted, " << o.removed << " removed";
                }
}

// Ten hours of NTSC at 48 kHz: in step, and with the sound 1000 ppm slow.
// Every mark within half a frame, and no drift: the marks' mean moves by
// less than a millisecond an hour.
TEST_F(DriftCorrection, TenHoursOfNtscHoldTheirMarks)
{
    for (int ppm : {0, -1000}) {
        SCOPED_TRACE(ppm);
        stopWriter();
        FreeCaptureBuffers();
        // A segment ends before its index records pass half the index:
        // ten hours of frames and sound take more than one.
        plan(3);
        const Outcome o = capture({NtscFramePeriod, 48000, ppm}, 36000);
        if (HasFatalFailure())
            return;
        const double fp = FileFramePeriodUs();
        std::printf("NTSC 48000 Hz %5d ppm, 10 h: %u inserted, %u removed, %.2f needed, worst mark %.3f ms, "
                    "mean mark first hour %+.3f ms, last hour %+.3f ms\n",
                    ppm, o.inserted, o.removed, o.neededFrames, o.worstMark / 1000, o.hourMean(0) / 1000,
                    o.hourMean(9) / 1000);
        ASSERT_EQ(o.hourSum.size(), 10u);
        EXPECT_LE(o.worstMark, fp / 2 + 2000);
        EXPECT_NEAR(static_cast<double>(o.inserted) - o.removed, o.neededFrames, 1.0);
        EXPECT_EQ(ppm < 0 ? o.inserted : o.removed, 0u);
        if (ppm == 0) {
            EXPECT_EQ(o.inserted + o.removed, 0u);
            EXPECT_LT(o.worstMark, 1e6 / 48000); // within a sample
        }
        // A drift of the marks shows as their hourly mean moving on.
        EXPECT_LT(std::fabs(o.hourMean(9) - o.hourMean(0)) / 9, 1000.0);
    }
}

} // namespace
