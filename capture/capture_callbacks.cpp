// Frames and audio buffers arrive here. Without audio a frame goes straight
// into an IoBuffer; with audio both are queued (frame_queue.cpp) and the
// interleave pump writes them in time order (interleave.cpp). The video
// clock follows the audio clock: when the video lags, empty frames are
// inserted; when it runs ahead, the newest queued frames are removed. Frame
// times are successive whole multiples of the (whole-microsecond) frame
// period, so they compare exactly.
#include "capture/capture_callbacks.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/device.h"
#include "app/status_line.h"
#include "app/vu_meter.h"
#include "capture/capture_engine.h"
#include "capture/capture_report.h"
#include "capture/writer_thread.h"

using namespace engine;

namespace {

// How fast the sync error is taken to move at most: 5000 ppm (as far as
// the test pattern goes, beyond any sound card), and at least 50 ppm.
constexpr double MaxClockDrift = 0.005, MinClockDrift = 50e-6;

// The full-disc report comes before the error report: with audio, reaching
// the end of the plan also sets SF_ERROR.
bool reportStopped()
{
    if (atEndOfPlan()) {
        SetStatusText(DiscsFullText);
        return true;
    }
    if (app->stateFlags.Test(SF_ERROR)) {
        SetStatusText(FatalErrorText);
        return true;
    }
    return false;
}

// Bytes of one whole frame of an uncompressed capture format; 0 when its
// frames vary in size (a compressed format such as MJPEG).
uint32_t wholeFrameBytes()
{
    const BITMAPINFO* f = app->captureVideoFormat;
    if (!f)
        return 0;
    const BITMAPINFOHEADER& h = f->bmiHeader;
    const bool raw = h.biCompression == BI_RGB || h.biCompression == MakeFourCC('Y', 'U', 'Y', '2') ||
                     h.biCompression == MakeFourCC('U', 'Y', 'V', 'Y') ||
                     h.biCompression == MakeFourCC('Y', 'U', 'Y', 'V');
    if (!raw)
        return 0;
    if (h.biSizeImage)
        return h.biSizeImage;
    const uint64_t rowBits = static_cast<uint64_t>(std::max(h.biWidth, 0)) * h.biBitCount;
    const uint64_t rows = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
    return static_cast<uint32_t>(std::min<uint64_t>((rowBits + 31) / 32 * 4 * rows, UINT32_MAX));
}

// The frame through the chosen compressor: its bytes, size and key flag.
// False when the compressor failed; the capture ends then.
bool compressFrame(const VIDEOHDR& header, const void*& data, uint32_t& size, uint32_t& flags)
{
    COMPVARS& c = app->compressor;
    // Only the frame that opens a segment is asked to be a key frame (the
    // plan knows it before it is compressed); the compressor's own key
    // frame rate does the rest.
    const bool key = app->keyFrameDue;
    int isKey = 0;
    int32_t bytes = 0;
    data = ICSeqCompressFrame(&c, key ? ICCOMPRESS_KEYFRAME : 0, header.lpData, &isKey, &bytes);
    if (!data || bytes < 0) {
        app->stateFlags.Set(SF_ERROR);
        return false;
    }
    // Larger than foreseen, the frame does not fit where it was to go: it
    // opens the next segment instead, compressed again as a key frame.
    if (!frameFits(static_cast<uint32_t>(bytes))) {
        if (!isKey) {
            data = ICSeqCompressFrame(&c, ICCOMPRESS_KEYFRAME, header.lpData, &isKey, &bytes);
            if (!data || bytes < 0) {
                app->stateFlags.Set(SF_ERROR);
                return false;
            }
        }
        openSegmentAtJudgedFrame();
    }
    if (isKey)
        app->keyFrameDue = false;
    size = static_cast<uint32_t>(bytes);
    flags = isKey ? VideoKeyFrameFlag : 0;
    return true;
}

// The first sound has been accepted. Through some sound servers it starts
// long after the video (up to seconds): the frames queued before it have no
// sound beside them and would put the whole recording out of step. They are
// let go, and the frames left are timed again from the start, so both
// clocks begin together. When the sound came on time nothing changes.
void alignVideoToFirstSound(double soundDuration)
{
    const double fp = app->framePeriod;
    const double soundStart = app->videoClock - soundDuration;
    while (app->videoQueue && app->videoQueue->time + fp / 2 < soundStart) {
        letGoOfHead();
        app->framesBeforeSound += 1;
    }
    if (app->framesBeforeSound == 0)
        return;
    uint32_t leading = 1;
    if (app->videoQueue)
        leading = static_cast<uint32_t>(std::max(1.0, std::round((app->videoQueue->time - soundStart) / fp)));
    double clock = 0;
    uint32_t kept = 0;
    for (uint32_t i = 1; i < leading; ++i)
        clock += fp;
    for (VideoBlock* b = app->videoQueue; b; b = b->nextInQueue) {
        clock += fp;
        b->time = clock;
        ++kept;
    }
    app->videoClock = clock;
    app->frameCount = kept;
    app->syncErrorKnown = false;
}

// Each frame's time is where it ends, and a frame comes before the sound
// that ends after its start: while the two run in step the video is ahead
// of the sound by between nothing and one frame when a buffer comes in. So
// each buffer tells the sync error (how far the sound is ahead of the
// picture) to within one frame: it lies in (-ahead, period - ahead]. The
// error itself moves only as slowly as the clocks drift apart, so what
// earlier buffers told still holds, widened by what the drift can have
// moved it since: the intersection pins the error down far better than one
// buffer can, wherever the phase of frames and buffers moves.
//
// Frames are inserted or removed once the error is past half a frame and
// an eighth, to bring it back to within half a frame: a correction leaves
// the error a quarter frame inside the other side, so the next buffer
// cannot undo it (which would insert and remove frames in turn).
void followAudioClock(double bufferDuration)
{
    const double fp = app->framePeriod;
    const double ahead = app->videoClock - app->audioClock;
    // How fast the clocks drift apart, from the frames corrected so far:
    // what earlier buffers told is widened by twice that (and a little).
    double rate = 0;
    if (app->audioClock > 0 && app->syncErrorKnown)
        rate = std::fabs(app->driftFrames * fp + (app->syncErrorLow + app->syncErrorHigh) / 2) / app->audioClock;
    const double drift = bufferDuration * std::min(MaxClockDrift, 2 * rate + MinClockDrift) + 1;
    double low = -ahead, high = fp - ahead;
    if (app->syncErrorKnown) {
        const double was = app->syncErrorLow - drift, wasHigh = app->syncErrorHigh + drift;
        // The error has moved faster than it was taken to (the picture
        // stopped, or the clocks drift further apart): it has only just
        // passed the edge of this buffer's band nearest to where it was.
        if (low > wasHigh)
            high = std::min(high, low + drift);
        else if (high < was)
            low = std::max(low, high - drift);
        else {
            low = std::max(low, was);
            high = std::min(high, wasHigh);
        }
    }
    const double error = (low + high) / 2;
    const double limit = fp * 0.625;
    int shift = 0; // frames inserted, negative when removed
    if (error > limit) {
        // The sound is past the first frames a restart was to leave out:
        // they were lost, and no later frame takes their place.
        app->restartSkipFrames = 0;
        const double n = std::round(error / fp);
        for (double i = 0; i < n; ++i) {
            app->videoClock += fp;
            PutFrame(nullptr, 0, 0, app->videoClock);
            app->frameCount += 1;
            ++shift;
        }
        app->dropCount += static_cast<uint32_t>(shift);
        app->consecutiveDrops += static_cast<uint32_t>(shift);
    } else if (error < -limit) {
        // The newest queued frames go, as many as are still queued.
        const double n = std::round(-error / fp);
        for (double i = 0; i < n; ++i) {
            if (RemoveQueuedFrame(app->videoClock) != 0)
                break;
            app->videoClock -= fp;
            app->frameCount -= 1;
            --shift;
        }
        app->consecutiveDrops = 0;
    } else {
        app->consecutiveDrops = 0;
    }
    if (shift != 0)
        ReportEvent(shift > 0 ? ReportKind::FramesInserted : ReportKind::FramesRemoved, shift > 0 ? shift : -shift,
                    shift > 0 ? app->videoClock - shift * fp : app->videoClock,
                    shift > 0 ? app->frameCount - shift : app->frameCount, error);
    app->driftFrames += shift;
    app->syncErrorKnown = true;
    app->syncErrorLow = low - shift * fp;
    app->syncErrorHigh = high - shift * fp;
}

// A frame the device lost gets an empty frame in its place at once: the
// frames after it keep their times, so none of them is written early, and
// the sound has nothing to catch up on.
void putLostFrame()
{
    // A restart was to leave out frames: this is one of them.
    if (app->restartSkipFrames > 0) {
        app->restartSkipFrames -= 1;
        return;
    }
    // Where it falls in the segments is judged first, as for a frame
    // received; past the end of the plan it is not counted.
    planNextFrame();
    if (atEndOfPlan())
        return;
    ReportEvent(ReportKind::FramesLost, 1, app->videoClock, app->frameCount);
    app->videoClock += app->framePeriod;
    app->frameCount += 1;
    app->dropCount += 1;
    app->consecutiveDrops += 1;
    PutFrame(nullptr, 0, 0, app->videoClock);
}

// So many inserted frames in a row mean the signal is gone: the sequence
// is ended as by ESC (and restarted when the settings say so).
void stopWhenSignalLost()
{
    if (app->signalDropCount != 0 && app->consecutiveDrops >= app->signalDropCount) {
        app->consecutiveDrops = 0;
        // One ESC per sequence: a second one, still queued when the
        // sequence restarts, would end the new sequence at once.
        if (!app->stateFlags.Test(SF_SIGNAL_LOST)) {
            app->stateFlags.Set(SF_SIGNAL_LOST);
            SynthesizeEscape();
        }
    }
}

} // namespace

void ResetCaptureEngine()
{
    app->videoClock = 0;
    app->audioClock = 0;
    app->frameCount = 0;
    app->dropCount = 0;
    app->audioSamplesPending = 0;
    app->cycleFrames = 0;
    app->cycleSamples = 0;
    app->lastVideoWriteTime = 0;
    app->lastAudioWriteTime = 0;
    app->cycleStartTime = 0;
    app->consecutiveDrops = 0;
    app->keyFrameDue = true;
    resetSegmentPlan();
    app->framesBeforeSound = 0;
    app->restartSkipFrames = 0;
    app->syncErrorKnown = false;
    app->driftFrames = 0;
}

// A restarted sequence starts its picture and its sound together, and its
// sound goes on from the audio clock. The video clock stands where the old
// sequence left it: up to a frame ahead, and further by the frames the
// device took after its last sound. Timed on from there the new picture
// would lag its sound by as much until drift correction caught up, after
// its first second marks. So the video clock comes back to the audio clock
// to within half a frame: the newest queued frames, which have no sound,
// go; what is already written is made up by leaving out as many of the new
// sequence's first frames. Video behind the sound gets empty frames.
void AlignVideoForRestart()
{
    app->restartSkipFrames = 0;
    app->syncErrorKnown = false;
    if (!app->stateFlags.Test(SF_AUDIO) || app->audioClock == 0 || app->stateFlags.Test(SF_ERROR))
        return;
    const double fp = app->framePeriod;
    if (fp <= 0)
        return;
    while (app->videoClock - app->audioClock > fp / 2 && RemoveQueuedFrame(app->videoClock) == 0) {
        app->videoClock -= fp;
        app->frameCount -= 1;
    }
    const double ahead = app->videoClock - app->audioClock;
    if (ahead > fp / 2) {
        app->restartSkipFrames = static_cast<uint32_t>(std::lround(ahead / fp));
    } else if (-ahead > fp / 2) {
        const long k = std::lround(-ahead / fp);
        ReportEvent(ReportKind::FramesInserted, static_cast<uint64_t>(k), app->videoClock, app->frameCount, -ahead);
        for (long i = 0; i < k; ++i) {
            app->videoClock += fp;
            PutFrame(nullptr, 0, 0, app->videoClock);
            app->frameCount += 1;
        }
        app->dropCount += static_cast<uint32_t>(k);
    }
}

long VideoStreamCallback(HWND, VIDEOHDR* header)
{
    if (!header || reportStopped())
        return 0;

    // A frame shorter than its format is lost too: nothing may read past
    // its end.
    const uint32_t whole = wholeFrameBytes();
    if ((header->dwFlags & VHDR_LOST) || !header->lpData || (whole && header->dwBytesUsed < whole)) {
        putLostFrame();
        ShowCaptureStatus(StatusKind::CaptureRunning);
        return 0;
    }

    if (app->restartSkipFrames > 0) {
        app->restartSkipFrames -= 1;
        ShowCaptureStatus(StatusKind::CaptureRunning);
        return 0;
    }

    // Whether this frame opens the next segment is known before it is
    // compressed; without sound the switch is made now, and past the end
    // of the plan the frame is not taken.
    planNextFrame();
    if (reportStopped())
        return 0;

    const void* data = header->lpData;
    uint32_t size = whole ? whole : header->dwBytesUsed;
    uint32_t flags = 0;
    if (app->compressor.hic) {
        if (!compressFrame(*header, data, size, flags))
            return 0;
    } else {
        flags = header->dwFlags;
        if (app->stateFlags.Test(SF_FORCE_KEY))
            flags |= VideoKeyFrameFlag;
        // A device's compressed frames vary in size too.
        if (!frameFits(size))
            openSegmentAtJudgedFrame();
    }
    if (reportStopped())
        return 0;

    app->videoClock += app->framePeriod;
    app->frameCount += 1;
    if (PutFrame(data, size, flags, app->videoClock) != 0)
        return 0;
    ShowCaptureStatus(StatusKind::CaptureRunning);
    return 0;
}

long WaveStreamCallback(HWND, WAVEHDR* header)
{
    if (!header || !header->lpData)
        return 0;
    const uint32_t bytes = header->dwBytesRecorded / WaveBlockAlign() * WaveBlockAlign();
    if (bytes == 0)
        return 0;
    const double duration = (bytes / WaveBlockAlign()) * app->microsecondsPerSample;
    // Sound from before the first frames has no video to go with.
    if (app->audioClock == 0 && duration > app->videoClock)
        return 0;

    if (app->stateFlags.Test(SF_VU_METER)) {
        const int x = static_cast<int>(VideoAreaWidth(app->captureStatus.uiImageWidth));
        const int height = static_cast<int>(VideoAreaHeight(app->captureStatus.uiImageHeight));
        UpdateVuMeter(header->lpData, bytes, x, height, app->waveFormat);
    }
    if (reportStopped())
        return 0;

    if (app->audioClock == 0)
        alignVideoToFirstSound(duration);
    if (header->dwFlags & WHDR_LOST)
        ReportEvent(ReportKind::SoundLost, bytes / WaveBlockAlign(), app->audioClock,
                    static_cast<uint32_t>(app->audioClock / app->framePeriod));
    QueueAudio(header->lpData, bytes);
    followAudioClock(duration);

    if (PumpInterleave() != 0)
        app->stateFlags.Set(SF_ERROR);
    ShowCaptureStatus(StatusKind::CaptureRunning);
    stopWhenSignalLost();
    return 0;
}

long StatusCallback(HWND, int, const char* text)
{
    SetStatusText(text ? text : "");
    return 0;
}

long CaptureControlCallback(HWND, int) { return WriterFailed(nullptr) ? 0 : 1; }
