// Drift correction over whole captures, fed in the order the test pattern
// device takes frames and sound buffers: every frame rate against every
// sound rate, with the sound clock in step, 100 and 1000 ppm fast or slow.
// The frames inserted or removed must be the clock difference in frames,
// give or take one: a correction that hunts (inserts a frame, then removes
// one a buffer later) shows as many more of both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "capture/avi_segments.h"
#include "engine_fixture.h"
#include "platform/capture/testpattern/pattern_generator.h"

namespace {

struct Rates {
    uint32_t period; // microseconds per frame
    uint32_t rate;
    int ppm;
};

class DriftCorrection : public Engine {
protected:
    struct Outcome {
        uint32_t frames = 0; // from the device
        uint32_t inserted = 0, removed = 0;
        double clockDifference = 0; // sound minus picture at the end, before correction
        double worstError = 0;      // of a mark from its place, in frames
    };

    // The device's order: a frame before the sound buffer that ends at or
    // after its start; buffers of a tenth of a second of its own clock.
    Outcome capture(const Rates& r, uint32_t frames)
    {
        keepPictures = false;
        start(r.period, r.rate, 100000, 1, 8);
        responder->clear();
        const uint64_t limit = static_cast<uint64_t>(frames) * r.period;
        const uint64_t total = capture::SamplesAt(limit, r.rate, r.ppm);
        const uint32_t perBuffer = r.rate / 10;
        Outcome o;
        uint64_t taken = 0;
        while (o.frames < frames || taken < total) {
            const uint64_t end = std::min<uint64_t>(taken + perBuffer, total);
            const uint64_t soundDue = taken < total ? capture::TimeOfSamples(end, r.rate, r.ppm) : UINT64_MAX;
            const uint64_t frameDue = o.frames < frames ? static_cast<uint64_t>(o.frames) * r.period : UINT64_MAX;
            if (frameDue <= soundDue) {
                frame(o.frames++);
                continue;
            }
            samples(static_cast<uint32_t>(end - taken));
            taken = end;
            if (app->audioClock > 0) {
                // Where a mark at this instant lands: the sound's place in
                // the file less the picture's, each against stream time.
                const double soundAhead = app->audioClock - static_cast<double>(soundDue);
                const double pictureAhead = app->videoClock - static_cast<double>(o.frames) * r.period;
                o.worstError = std::max(o.worstError, std::fabs(soundAhead - pictureAhead) / r.period);
            }
        }
        // Frames from before the first sound buffer taken are let go
        // (and that one was no longer than the video before it).
        o.inserted = app->dropCount;
        o.removed = o.frames - app->framesBeforeSound + o.inserted - app->frameCount;
        const double uncorrected = app->videoClock - (static_cast<double>(o.inserted) - o.removed) * r.period;
        o.clockDifference = app->audioClock - uncorrected;
        std::printf(
            "%6u us %5u Hz %5d ppm: %u inserted, %u removed, clocks %.2f frames apart, worst mark %.2f frames\n",
            r.period, r.rate, r.ppm, o.inserted, o.removed, o.clockDifference / r.period, o.worstError);
        EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        return o;
    }
};

TEST_F(DriftCorrection, InsertsOrRemovesTheClockDifferenceAndNeverHunts)
{
    const uint32_t periods[] = {66667, 40000, NtscFramePeriod, 33333, 20000, 16667};
    const uint32_t rates[] = {32000, 44100, 48000};
    const int offsets[] = {0, 100, -100, 1000, -1000};
    for (uint32_t period : periods)
        for (uint32_t rate : rates)
            for (int ppm : offsets) {
                SCOPED_TRACE(::testing::Message() << period << " us, " << rate << " Hz, " << ppm << " ppm");
                stopWriter();
                FreeBuffers();
                // Six frames' worth of offset at 1000 ppm.
                const Outcome o = capture({period, rate, ppm}, 6000);
                if (HasFatalFailure())
                    return;
                const double needed = o.clockDifference / period;
                EXPECT_NEAR(static_cast<double>(o.inserted) - o.removed, needed, 1.05);
                EXPECT_LE(o.inserted + o.removed, std::fabs(needed) + 1.0)
                    << o.inserted << " inserted, " << o.removed << " removed";
                // Where frames and buffers keep one phase the order tells
                // the error only to a whole frame; where that phase moves
                // with the drift (29.97 fps against a sound clock 1000 ppm
                // slow) it tells nothing new for minutes.
                EXPECT_LT(o.worstError, 1.75);
            }
}

} // namespace
