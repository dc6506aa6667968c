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
#include "capture/avi_segments.h"
#include "capture/capture_engine.h"
#include "capture/capture_report.h"
#include "capture/drift_correction.h"
#include "capture/frame_pipeline.h"
#include "capture/frame_queue.h"
#include "capture/interleave.h"
#include "capture/segment_plan.h"
#include "capture/writer_thread.h"
#include "platform/codec/picture.h"

using namespace capture_engine;

namespace {

// Device time at which sound that arrived before any frame began; -1 when
// none is waited on.
double soundStartUs = -1;
// Frames the drift correction removes from those the device delivers next,
// the newest queued one being written already.
uint32_t framesToRemove = 0;

// The full-disc report comes before the error report: with audio, reaching
// the end of the plan also sets SF_ERROR.
bool reportStopped()
{
    if (atEndOfPlan()) {
        SetStatusText(segmentsUsedUp() ? SegmentsUsedUpText : DiscsFullText);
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
    if (!f || !codec::IsUncompressed(f->bmiHeader))
        return 0;
    return codec::StatedFrameBytes(f->bmiHeader);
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
    data = CompressFrameAside(&c, key ? ICCOMPRESS_KEYFRAME : 0, header.lpData, &isKey, &bytes);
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
// `soundStart` is where the sound began in the queue's time (frames' ends);
// frames that end before `keepFrom` go.
void alignVideoToFirstSound(double soundStart, double keepFrom)
{
    const double fp = FileFramePeriodUs();
    const BlockQueue<VideoBlock>& queue = captureBuffers.videoQueue;
    while (queue.Front() && queue.Front()->time < keepFrom) {
        letGoOfHead();
        app->framesBeforeSound += 1;
    }
    if (app->framesBeforeSound == 0)
        return;
    uint64_t leading = 1;
    if (queue.Front())
        leading = static_cast<uint64_t>(std::max(1.0, std::round((queue.Front()->time - soundStart) / fp)));
    uint64_t slot = leading - 1;
    uint32_t kept = 0;
    for (VideoBlock* b = queue.Front(); b; b = b->nextInQueue) {
        b->time = static_cast<double>(++slot) * fp;
        ++kept;
    }
    setVideoSlots(slot);
    app->frameCount = kept;
}

// Where the first sound buffer begins, in the queue's time, for a device
// that times its buffers: the queued frames' device times follow from the
// newest one's, a period apart (a lost frame holds its place too).
double firstSoundStart(int64_t takenUs, double duration)
{
    const double fp = FileFramePeriodUs();
    const double newestStart = static_cast<double>(videoSlots() - 1) * fp;
    // Device microseconds map to file time through the periods' ratio.
    const double soundStart = newestStart +
                              (static_cast<double>(takenUs) - duration - lastFrameTakenUs()) * fp / app->framePeriod;
    return soundStart;
}

// An empty frame at the next slot, counted in frameCount. False when it
// could not be put (the end of the plan, or a failure already told):
// nothing more is to be inserted then.
bool insertEmptyFrame()
{
    setVideoSlots(videoSlots() + 1);
    if (PutFrame(nullptr, 0, 0, app->videoClock) != 0)
        return false;
    app->frameCount += 1;
    return true;
}

// Brings the picture `frames` frame periods later (> 0: empty frames are
// inserted) or earlier (< 0: the newest queued frames go, or, written
// already, as many of the next frames the device delivers), as the drift
// estimate asks.
void correctDrift(int frames)
{
    ReportDriftCorrection(frames, videoSlots());
    if (frames > 0) {
        uint32_t inserted = 0;
        for (int i = 0; i < frames; ++i) {
            // A removal still to come is taken back first.
            if (framesToRemove > 0) {
                framesToRemove -= 1;
                noteCorrection(1);
                continue;
            }
            noteCorrection(1);
            if (!insertEmptyFrame())
                break;
            ++inserted;
        }
        app->dropCount += inserted;
        app->consecutiveDrops += inserted;
    } else if (frames < 0) {
        for (int i = 0; i < -frames; ++i) {
            noteCorrection(-1);
            if (videoSlots() > 0 && RemoveQueuedFrame(app->videoClock) == 0) {
                setVideoSlots(videoSlots() - 1);
                app->frameCount -= 1;
            } else {
                framesToRemove += 1;
            }
        }
    }
}

void followAudioClock() { correctDrift(correctionDue()); }

// A frame the device lost gets an empty frame in its place at once: the
// frames after it keep their times, so none of them is written early, and
// the sound has nothing to catch up on.
// `overdue`: a frame the sound says is missing, its time already counted.
// False when no more frames can be put (the end of the plan, or a failure
// already told).
bool putLostFrame(bool overdue = false)
{
    // A restart or the drift correction was to leave out frames: this is
    // one of them.
    if (app->restartSkipFrames > 0) {
        app->restartSkipFrames -= 1;
        return true;
    }
    if (framesToRemove > 0) {
        framesToRemove -= 1;
        return true;
    }
    // Where it falls in the segments is judged first, as for a frame
    // received; past the end of the plan it is not counted.
    planNextFrame();
    if (atEndOfPlan())
        return false;
    if (!overdue)
        noteFrameLost();
    ReportEvent(ReportKind::FramesLost, 1, app->videoClock, static_cast<uint32_t>(videoSlots()));
    if (!insertEmptyFrame())
        return false;
    app->dropCount += 1;
    app->consecutiveDrops += 1;
    return true;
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
    resetDriftCorrection();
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
    soundStartUs = -1;
    framesToRemove = 0;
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
    restartDriftCorrection();
    soundStartUs = -1;
    framesToRemove = 0;
    if (!app->stateFlags.Test(SF_AUDIO) || app->audioClock == 0 || app->stateFlags.Test(SF_ERROR))
        return;
    const double fp = FileFramePeriodUs();
    if (fp <= 0)
        return;
    while (app->videoClock - app->audioClock > fp / 2 && videoSlots() > 0 && RemoveQueuedFrame(app->videoClock) == 0) {
        setVideoSlots(videoSlots() - 1);
        app->frameCount -= 1;
    }
    const double ahead = app->videoClock - app->audioClock;
    if (ahead > fp / 2) {
        app->restartSkipFrames = static_cast<uint32_t>(std::lround(ahead / fp));
    } else if (-ahead > fp / 2) {
        const long k = std::lround(-ahead / fp);
        ReportEvent(ReportKind::FramesInserted, static_cast<uint64_t>(k), app->videoClock,
                    static_cast<uint32_t>(videoSlots()), -ahead);
        long inserted = 0;
        while (inserted < k && insertEmptyFrame())
            ++inserted;
        app->dropCount += static_cast<uint32_t>(inserted);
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

    if (app->restartSkipFrames > 0 || framesToRemove > 0) {
        noteFrameLeftOut(header->timeCapturedUs);
        if (app->restartSkipFrames > 0)
            app->restartSkipFrames -= 1;
        else
            framesToRemove -= 1;
        ShowCaptureStatus(StatusKind::CaptureRunning);
        return 0;
    }
    // Sound that came first began here: frames taken before it have no
    // sound beside them.
    if (app->audioClock > 0 && soundStartUs >= 0 && header->timeCapturedUs >= 0) {
        if (static_cast<double>(header->timeCapturedUs) < soundStartUs - app->framePeriod / 2) {
            app->framesBeforeSound += 1;
            noteFrameLeftOut(header->timeCapturedUs);
            return 0;
        }
        soundStartUs = -1;
    }

    if (app->audioClock > 0 && app->stateFlags.Test(SF_AUDIO))
        for (uint32_t k = framesMissingBefore(header->timeCapturedUs); k > 0 && !atEndOfPlan(); --k)
            if (!putLostFrame(true))
                break;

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

    setVideoSlots(videoSlots() + 1);
    app->frameCount += 1;
    if (PutReceivedFrame(data, size, flags, app->videoClock) != 0)
        return 0;
    app->consecutiveDrops = 0; // the picture keeps up
    noteFrameTaken(header->timeCapturedUs);
    if (app->audioClock > 0 && app->stateFlags.Test(SF_AUDIO))
        followAudioClock();
    ShowReceivedFrameStatus();
    return 0;
}

long WaveStreamCallback(HWND, WAVEHDR* header)
{
    if (!header || !header->lpData)
        return 0;
    const uint32_t align = WaveBlockAlign();
    uint32_t bytes = header->dwBytesRecorded / align * align;
    if (bytes == 0)
        return 0;
    const char* data = header->lpData;
    const double duration = (bytes / align) * app->microsecondsPerSample;
    const bool timed = header->timeCapturedUs >= 0;
    double soundStart = 0, keepFrom = 0; // in the queue's time, for the first sound
    bool startsSound = false;
    if (app->audioClock == 0) {
        // Sound from before the first frames has no video to go with.
        // What a clock offset can make of a buffer's length is no reason.
        const double slack = duration * 0.006 + 1;
        if (timed && videoSlots() > 0 && lastFrameTakenUs() >= 0) {
            soundStart = firstSoundStart(header->timeCapturedUs, duration);
            // The frames that started before the sound go; the sound before
            // the first frame left goes too, to the sample.
            const double fp = FileFramePeriodUs();
            double firstFrame = 0;
            for (const VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue)
                if (b->time - fp >= soundStart - slack) {
                    firstFrame = b->time - fp;
                    break;
                }
            const double cut = firstFrame - soundStart;
            if (cut > slack) {
                const uint64_t n = static_cast<uint64_t>(std::llround(cut / app->microsecondsPerSample));
                if (n >= bytes / align)
                    return 0;
                data += n * align;
                bytes -= static_cast<uint32_t>(n * align);
                soundStart = firstFrame;
            }
            keepFrom = soundStart - slack + fp;
            startsSound = true;
        } else if (timed && videoSlots() == 0) {
            // Before any frame: the sound begins the capture when it was
            // taken after the sequence began; the frames from before it
            // will be let go as they come.
            if (static_cast<double>(header->timeCapturedUs) - duration < -slack)
                return 0;
            soundStartUs = static_cast<double>(header->timeCapturedUs) - duration;
        } else {
            if (duration > app->videoClock + FileFramePeriodUs() / 2)
                return 0;
            soundStart = app->videoClock - duration;
            keepFrom = soundStart - FileFramePeriodUs() / 2;
            startsSound = videoSlots() > 0;
        }
    }

    if (app->stateFlags.Test(SF_VU_METER)) {
        const int x = static_cast<int>(VideoAreaWidth(app->captureStatus.uiImageWidth));
        const int height = static_cast<int>(VideoAreaHeight(app->captureStatus.uiImageHeight));
        UpdateVuMeter(header->lpData, header->dwBytesRecorded / align * align, x, height, app->waveFormat);
    }
    if (reportStopped())
        return 0;

    if (startsSound)
        alignVideoToFirstSound(soundStart, keepFrom);
    if (header->dwFlags & WHDR_LOST)
        ReportEvent(ReportKind::SoundLost, bytes / align, app->audioClock,
                    static_cast<uint32_t>(app->audioClock / FileFramePeriodUs()));
    // QueueAudio has told the user; after that nothing more is written.
    if (QueueAudio(data, bytes) != 0) {
        reportStopped();
        return 0;
    }
    noteSoundTaken(header->timeCapturedUs);
    // The sound is past the first frames a restart was to leave out: they
    // were lost, and no later frame takes their place.
    if (app->restartSkipFrames > 0 && app->audioClock >= app->videoClock + FileFramePeriodUs() / 2)
        app->restartSkipFrames = 0;
    if (videoSlots() > 0) {
        for (uint32_t k = framesOverdue(duration); k > 0 && !atEndOfPlan(); --k)
            if (!putLostFrame(true))
                break;
        followAudioClock();
    }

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
