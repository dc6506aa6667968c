// The sync error and its drift, measured by the device's own times and
// fitted with a line over the recent past (see drift_correction.h).
#include "capture/drift_correction.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "capture/avi_segments.h"

namespace capture_engine {

namespace {

// How long the past counts in the fit: long enough to average out the
// jitter of thousands of frames, short enough to follow a sound card whose
// clock wanders as it warms up.
constexpr double HistorySeconds = 30;
// No sound card drifts further than this; the test pattern goes to 5000 ppm.
constexpr double MaxDrift = 0.006;
// Before the history spans this much (as the variance of its times, s^2),
// its slope says more about jitter than about drift.
constexpr double SlopeSpanSquared = 0.04;
// The error must pass half a frame by this much (and by three times the
// fit's own uncertainty) before a frame is inserted or removed: a margin
// against correcting back and forth where the error stands at the edge.
constexpr double MarginUs = 250;

// An exponentially weighted least-squares line u = a + b x over times x in
// seconds, kept relative to the newest time so the sums stay small.
struct LineFit {
    double w = 0, sx = 0, su = 0, sxx = 0, sxu = 0, suu = 0;
    double ref = 0; // seconds
    bool any = false;

    void add(double t, double u)
    {
        if (!any) {
            ref = t;
            any = true;
        }
        const double dt = t - ref;
        if (dt > 0) {
            const double k = std::exp(-dt / HistorySeconds);
            w *= k, sx *= k, su *= k, sxx *= k, sxu *= k, suu *= k;
            // Times relative to the new reference.
            sxx += -2 * dt * sx + w * dt * dt;
            sxu -= dt * su;
            sx -= w * dt;
            ref = t;
        }
        const double x = t - ref;
        w += 1, sx += x, su += u, sxx += x * x, sxu += x * u, suu += u * u;
    }
    // Microseconds per second; `prior` while the history is too short.
    double slope(double prior = 0) const
    {
        const double mx = sx / w, var = sxx / w - mx * mx;
        if (var < SlopeSpanSquared)
            return prior;
        const double b = (sxu / w - mx * su / w) / var;
        return std::clamp(b, -MaxDrift * 1e6, MaxDrift * 1e6); // microseconds per second
    }
    // The line's value at t, and its standard error; its jitter.
    double at(double t, double prior, double* error, double* jitter = nullptr) const
    {
        const double mx = sx / w, mu = su / w, var = std::max(0.0, sxx / w - mx * mx);
        const double b = slope(prior);
        const double x = t - ref;
        const double covXu = sxu / w - mx * mu, varU = std::max(0.0, suu / w - mu * mu);
        // What the line leaves unexplained: the jitter of the measurements.
        const double residual = var > 0 ? std::max(0.0, varU - 2 * b * covXu + b * b * var) : varU;
        const double n = std::max(w, 1.0);
        if (jitter)
            *jitter = std::sqrt(residual);
        *error = std::sqrt(residual * (1 + (var > 0 ? (x - mx) * (x - mx) / var : 0)) / n);
        return mu + b * (x - mx);
    }
};

struct Taken {
    bool have = false;
    double t = 0;      // device microseconds
    double file = 0;   // microseconds of file time: a frame's start, a buffer's end
    int64_t shift = 0; // frames inserted less removed before it
};

struct Tracker {
    uint64_t slots = 0;
    int64_t shift = 0;
    bool frameTimed = false, soundTimed = false;
    double lastFrameUs = 0; // device time of the newest frame, timed or counted
    double lastSeenUs = -1; // device time of the newest frame delivered, left out or not
    bool anyFrame = false;
    Taken frame, sound;
    LineFit fit;
    uint32_t strays = 0; // measurements in a row far off the line
    double slope = 0;    // of the error against device time, microseconds per second
};

Tracker tracker;

double filePeriod() { return FileFramePeriodUs(); }

// One measurement of the error at the newest frame's time, with the
// corrections made before that frame taken out: what the error would be
// had nothing been corrected, a smooth line under the jitter.
void measure()
{
    if (!tracker.frame.have || !tracker.sound.have)
        return;
    const Taken& f = tracker.frame;
    const Taken& s = tracker.sound;
    // The sound's file time at the frame's instant: it moves with the
    // device's time, faster or slower by the drift.
    const double soundAtFrame = s.file + (f.t - s.t) * (1 + tracker.slope * 1e-6);
    const double uncorrected = soundAtFrame - f.file + static_cast<double>(f.shift) * filePeriod();
    // The error can also jump (frames the device lost without saying, a
    // picture that came back after a lost signal): when measurements keep
    // falling far off the line, the past no longer tells the present, and
    // the line starts afresh from them, with the drift rate it had.
    if (tracker.fit.w >= 10) {
        double error = 0, jitter = 0;
        const double expected = tracker.fit.at(f.t / 1e6, tracker.slope, &error, &jitter);
        if (std::fabs(uncorrected - expected) > std::max(filePeriod() / 4, 4 * jitter + 3 * error)) {
            if (++tracker.strays >= 3) {
                tracker.fit = LineFit{};
                tracker.strays = 0;
            }
        } else {
            tracker.strays = 0;
        }
    }
    tracker.fit.add(f.t / 1e6, uncorrected);
    tracker.slope = tracker.fit.slope(tracker.slope);
}

} // namespace

void resetDriftCorrection()
{
    tracker = Tracker{};
    app->videoClock = 0;
}

void restartDriftCorrection()
{
    const double slope = tracker.slope;
    const uint64_t slots = tracker.slots;
    const int64_t shift = tracker.shift;
    tracker = Tracker{};
    tracker.slots = slots;
    tracker.shift = shift;
    tracker.slope = slope;
}

uint64_t videoSlots() { return tracker.slots; }

void setVideoSlots(uint64_t slots)
{
    tracker.slots = slots;
    app->videoClock = static_cast<double>(slots) * filePeriod();
    if (tracker.frame.have && slots > 0) {
        tracker.frame.file = static_cast<double>(slots - 1) * filePeriod();
        tracker.frame.shift = tracker.shift;
    }
}

void noteFrameTaken(int64_t takenUs)
{
    if (takenUs >= 0)
        tracker.frameTimed = true;
    else if (tracker.frameTimed)
        return;
    const double t = takenUs >= 0 ? static_cast<double>(takenUs)
                                  : (tracker.anyFrame ? tracker.lastFrameUs + app->framePeriod : 0);
    tracker.anyFrame = true;
    tracker.lastFrameUs = t;
    tracker.lastSeenUs = t;
    tracker.frame = {true, t, static_cast<double>(tracker.slots > 0 ? tracker.slots - 1 : 0) * filePeriod(),
                     tracker.shift};
    measure();
}

double lastFrameTakenUs() { return tracker.frameTimed && tracker.frame.have ? tracker.frame.t : -1; }

void noteFrameLeftOut(int64_t takenUs)
{
    if (takenUs >= 0)
        tracker.lastSeenUs = static_cast<double>(takenUs);
}

void noteFrameLost()
{
    if (!tracker.frameTimed && tracker.anyFrame)
        tracker.lastFrameUs += app->framePeriod;
}

void noteSoundTaken(int64_t takenUs)
{
    if (takenUs >= 0)
        tracker.soundTimed = true;
    else if (tracker.soundTimed)
        return; // silence for lost sound: the clock counted it, its time says nothing
    // Untimed, a buffer arrives while the newest frame is being taken.
    const double t = takenUs >= 0 ? static_cast<double>(takenUs)
                                  : (tracker.anyFrame ? tracker.lastFrameUs + app->framePeriod / 2 : 0);
    tracker.sound = {true, t, app->audioClock, tracker.shift};
    measure();
}

uint32_t framesOverdue(double bufferUs)
{
    if (!tracker.sound.have)
        return 0;
    const double p = app->framePeriod, fp = filePeriod();
    // A device may hand a frame over after the sound that covers it: only
    // a gap beyond one buffer and three frames is a stopped picture. (One
    // that gives no times delivers frames first.)
    double gap = 0;
    if (tracker.frameTimed && tracker.soundTimed && tracker.frame.have)
        gap = tracker.sound.t - std::max(tracker.frame.t, tracker.lastSeenUs) - bufferUs;
    else
        gap = (app->audioClock - app->videoClock) * p / fp;
    // The newest frame may have started up to two periods before the sound
    // before this buffer ended, when it waited for that sound.
    if (gap <= 3 * p)
        return 0;
    const auto k = static_cast<uint32_t>(std::floor(gap / p)) - 2;
    tracker.frame.t += k * p;
    tracker.lastFrameUs += k * p;
    return k;
}

uint32_t framesMissingBefore(int64_t takenUs)
{
    if (takenUs < 0)
        return 0;
    const double p = app->framePeriod, fp = filePeriod(), t = static_cast<double>(takenUs);
    if (tracker.frame.have && tracker.frameTimed && tracker.lastSeenUs >= 0) {
        // Jitter moves frames by up to half a period each way.
        const double gap = (t - std::max(tracker.frame.t, tracker.lastSeenUs)) / p;
        return gap >= 2.5 ? static_cast<uint32_t>(std::lround(gap)) - 1 : 0;
    }
    if (tracker.frame.have || !tracker.sound.have || !tracker.soundTimed)
        return 0;
    const double ahead = tracker.sound.file + (t - tracker.sound.t) - static_cast<double>(tracker.slots) * fp;
    return ahead > fp / 2 + MarginUs ? static_cast<uint32_t>(std::lround(ahead / fp)) : 0;
}

bool predictedSyncError(double* error)
{
    if (!tracker.fit.any)
        return false;
    double uncertainty = 0;
    // Where the next frame will be: the correction acts from there on.
    const double at = (tracker.frame.t + app->framePeriod / 2) / 1e6;
    *error = tracker.fit.at(at, tracker.slope, &uncertainty) - static_cast<double>(tracker.shift) * filePeriod();
    return true;
}

int correctionDue()
{
    double error = 0;
    if (!predictedSyncError(&error))
        return 0;
    double uncertainty = 0;
    tracker.fit.at((tracker.frame.t + app->framePeriod / 2) / 1e6, tracker.slope, &uncertainty);
    const double fp = filePeriod();
    // However few or scattered the measurements, a whole frame off is
    // corrected.
    const double limit = fp / 2 + std::clamp(3 * uncertainty, MarginUs, fp / 2);
    if (std::fabs(error) <= limit)
        return 0;
    const long n = std::max(1L, std::lround(std::fabs(error) / fp));
    return error > 0 ? static_cast<int>(n) : -static_cast<int>(n);
}

void noteCorrection(int frames) { tracker.shift += frames; }

} // namespace capture_engine
