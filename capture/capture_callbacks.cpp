// Frames and audio buffers become chunks here. Without audio a frame goes
// straight into an IoBuffer. With audio both are queued and the pump writes
// them in time order: frames until the next audio chunk is due, audio up to
// the last written frame, and, locked to the cycle of whole frames and
// samples, one audio chunk at every cycle end that tops the cycle up to its
// exact sample count. The video clock follows the audio clock: when the
// video lags, empty frames are inserted; when it runs ahead, the newest
// queued frames are removed. Frame times are successive whole multiples of
// the (whole-microsecond) frame period, so they compare exactly.
#include "capture/capture_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app_state.h"
#include "app/device.h"
#include "app/status_line.h"
#include "app/vu_meter.h"
#include "capture/writer_thread.h"

namespace {

// Before the first sound is accepted, video is kept for at most this long:
// a device whose sound never comes is reported instead of filling memory.
constexpr double NoSoundLimitUs = 10e6;

// A queued frame is read back by the pump on this thread within a few
// frames, while the few blocks in use still fit in the caches; only frames
// larger than a core's cache go past it.
constexpr uint32_t StreamToVideoBlockBytes = 1u << 20;

uint32_t blockAlign()
{
    const WAVEFORMATEX* w = app->waveFormat;
    return w && w->nBlockAlign ? w->nBlockAlign : 1;
}

bool atEndOfPlan()
{
    const int s = app->currentSegment;
    return s < 0 || s > SegmentCapacity || app->segmentTable[s].disc < 0;
}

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

// A chunk needs a buffer of its own and, when the current one is full,
// a second. While the writer is busy (a slow moment of the disc, or a
// device delivering as fast as it can) the capture waits for it a little:
// the device's own queue holds the frames meanwhile, and a late frame is
// better than a capture ended for good. Only a disc that stays behind ends
// it, with the pool's message.
void awaitIoBuffers()
{
    constexpr uint32_t LimitMs = 2000;
    for (uint32_t waited = 0; waited < LimitMs && app->ioBuffersInUse + 2 > IoBufferCount && !WriterFailed(nullptr);
         ++waited)
        Sleep(1);
}

void releaseVideoHead()
{
    EnterCriticalSection(app->stateLock);
    VideoBlock* head = app->videoQueue;
    app->videoQueue = head->nextInQueue;
    head->nextInQueue = nullptr;
    ReleasePlacedFrame(head);
    head->inUse = 0;
    app->videoBlocksInUse.fetch_sub(1);
    LeaveCriticalSection(app->stateLock);
}

// The next segment takes the chunks from here on. Every switch point has
// handed its buffer over first, so no buffer holds chunks of two segments.
int switchSegment()
{
    HandOverIoBuffer();
    app->currentSegment += 1;
    app->switchRequest = 0;
    app->keyFrameDue = true;
    return atEndOfPlan() ? -1 : 0;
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
        releaseVideoHead();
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
}

// No VideoBlock is free and no sound has come yet: the oldest frame, which
// precedes any sound still to come, makes room. Fails when the sound is
// overdue.
int makeRoomBeforeSound()
{
    if (app->audioClock != 0 || !app->videoQueue)
        return -1;
    if (app->videoClock > NoSoundLimitUs) {
        ShowMessage(app->mainWindow,
                    "The capture device delivers no sound! Check its sound input in the source dialog, or switch "
                    "audio off in the capture settings.",
                    "Audio error", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -2;
    }
    releaseVideoHead();
    app->framesBeforeSound += 1;
    return GetFreeVideoBlock();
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
    app->switchRequest = 0;
    app->consecutiveDrops = 0;
    app->keyFrameDue = true;
    app->framesBeforeSound = 0;
    app->restartSkipFrames = 0;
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

    // A frame shorter than its format is a lost frame: nothing may read
    // past its end, and with audio the drift correction fills its place.
    const uint32_t whole = wholeFrameBytes();
    if (!header->lpData || (whole && header->dwBytesUsed < whole)) {
        ShowCaptureStatus(StatusKind::CaptureRunning);
        return 0;
    }

    if (app->restartSkipFrames > 0) {
        app->restartSkipFrames -= 1;
        ShowCaptureStatus(StatusKind::CaptureRunning);
        return 0;
    }

    const void* data = header->lpData;
    uint32_t size = whole ? whole : header->dwBytesUsed;
    uint32_t flags = 0;
    COMPVARS& c = app->compressor;
    if (c.hic) {
        // A switch may come before the frames compressed now are written:
        // while one is near every frame is a key frame, so that each
        // segment file begins with one and decodes standing alone. Locked
        // to cycles that is the last cycle before it (bit 1), else from the
        // request on.
        const bool uneven = app->stateFlags.Test(SF_UNEVEN_SPLIT);
        const bool near = uneven ? app->switchRequest != 0 : (app->switchRequest & 2) != 0;
        const bool key = app->keyFrameDue || near;
        int isKey = 0;
        int32_t bytes = 0;
        data = ICSeqCompressFrame(&c, key ? ICCOMPRESS_KEYFRAME : 0, header->lpData, &isKey, &bytes);
        if (!data || bytes < 0) {
            app->stateFlags.Set(SF_ERROR);
            return 0;
        }
        if (isKey)
            app->keyFrameDue = false;
        size = static_cast<uint32_t>(bytes);
        flags = isKey ? VideoKeyFrameFlag : 0;
    } else {
        flags = header->dwFlags;
        if (app->stateFlags.Test(SF_FORCE_KEY))
            flags |= VideoKeyFrameFlag;
    }

    app->videoClock += app->framePeriod;
    app->frameCount += 1;
    if (PutFrame(data, size, flags, app->videoClock) != 0)
        return 0;
    ShowCaptureStatus(StatusKind::CaptureRunning);

    if (atEndOfPlan())
        return 0;
    const SegmentSlot& slot = app->segmentTable[app->currentSegment];
    const uint64_t used = static_cast<uint64_t>(slot.filePos) + slot.indexBytes;
    if (used > app->segmentDataLimit - app->segmentReserve) {
        if (app->stateFlags.Test(SF_AUDIO))
            app->switchRequest |= 1;
        else
            switchSegment();
    }
    return 0;
}

int PutFrame(const void* data, uint32_t size, uint32_t flags, double time)
{
    if (!app->stateFlags.Test(SF_AUDIO)) {
        awaitIoBuffers();
        return AppendVideoChunk(data, size, flags, time);
    }
    if (QueueFrame(data, size, flags, time) == 0 && PumpInterleave() != 0)
        app->stateFlags.Set(SF_ERROR);
    return 0;
}

int QueueFrame(const void* data, uint32_t size, uint32_t flags, double time)
{
    if (size > app->largestVideoChunk || (size > 0 && !data)) {
        ShowMessage(app->mainWindow, "Sorry, a video frame is larger than the I/O buffers, the capture stops here!",
                    "Fatal error", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -1;
    }
    int got = GetFreeVideoBlock();
    if (got != 0)
        got = makeRoomBeforeSound();
    if (got == -2)
        return -1;
    if (got != 0) {
        ShowMessage(app->mainWindow,
                    "The actual framerate is higher than the one you requested! Your cpature hardware/software does "
                    "not support your requestedframrate! Check your capture hardware manual for valid settings!",
                    "Invalid setting", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -1;
    }
    VideoBlock* block = app->lastVideoBlock;
    // Straight into its IoBuffer where one can be had: only the writer
    // reads it from there.
    uint8_t* placed = PlaceQueuedFrame(block, size);
    if (size > 0)
        CopyFrame(placed ? placed : block->data, data, size, placed ? StreamToIoBufferBytes : StreamToVideoBlockBytes);
    block->size = size;
    block->flags = flags;
    block->time = time;
    EnterCriticalSection(app->stateLock);
    LinkAtQueueTail(app->videoQueue, block);
    LeaveCriticalSection(app->stateLock);
    return 0;
}

int RemoveQueuedFrame(double time)
{
    EnterCriticalSection(app->stateLock);
    VideoBlock** link = &app->videoQueue;
    while (*link && (*link)->time != time)
        link = &(*link)->nextInQueue;
    VideoBlock* found = *link;
    if (found) {
        *link = found->nextInQueue;
        found->nextInQueue = nullptr;
        ReleasePlacedFrame(found);
        found->inUse = 0;
        app->videoBlocksInUse.fetch_sub(1);
    }
    LeaveCriticalSection(app->stateLock);
    return found ? 0 : -1;
}

int QueueAudio(const void* data, uint32_t bytes)
{
    if (QueueAudioData(data, bytes) != 0) {
        ShowMessage(app->mainWindow,
                    "The actual framerate is lower than the one you requested! Try the alternative method it may "
                    "helps you with your current settings!",
                    "Invalid setting", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -1;
    }
    const uint32_t samples = bytes / blockAlign();
    app->audioSamplesPending += samples;
    app->audioClock += samples * app->microsecondsPerSample;
    return 0;
}

long WaveStreamCallback(HWND, WAVEHDR* header)
{
    if (!header || !header->lpData)
        return 0;
    const uint32_t bytes = header->dwBytesRecorded / blockAlign() * blockAlign();
    if (bytes == 0)
        return 0;
    const double duration = (bytes / blockAlign()) * app->microsecondsPerSample;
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
    QueueAudio(header->lpData, bytes);

    // Each frame's time is where it ends, so while the two run in step the
    // video is up to one frame ahead of the sound when a buffer comes in.
    // Behind the sound by more than a sample it is late: enough empty
    // frames catch it up, or the sound would stay up to two frames behind
    // for as long as its clock runs fast.
    const double fp = app->framePeriod;
    const double lag = app->audioClock - app->videoClock;
    if (lag > app->microsecondsPerSample) {
        // The sound is past the first frames a restart was to leave out:
        // they were lost, and no later frame takes their place.
        app->restartSkipFrames = 0;
        const double n = std::ceil((lag - app->microsecondsPerSample) / fp);
        uint32_t k = 0;
        for (double i = 0; i < n; ++i) {
            app->videoClock += fp;
            PutFrame(nullptr, 0, 0, app->videoClock);
            app->frameCount += 1;
            ++k;
        }
        app->dropCount += k;
        app->consecutiveDrops += k;
    } else if (-lag > fp + app->microsecondsPerSample) {
        // More than the one frame ahead it may be: the newest queued
        // frames go, as many as bring it back within that frame.
        const double n = std::ceil((-lag - fp - app->microsecondsPerSample) / fp);
        for (double i = 0; i < n; ++i) {
            if (RemoveQueuedFrame(app->videoClock) != 0)
                break;
            app->videoClock -= fp;
            app->frameCount -= 1;
        }
        app->consecutiveDrops = 0;
    } else {
        app->consecutiveDrops = 0;
    }

    if (PumpInterleave() != 0)
        app->stateFlags.Set(SF_ERROR);
    ShowCaptureStatus(StatusKind::CaptureRunning);

    if (app->signalDropCount != 0 && app->consecutiveDrops >= app->signalDropCount) {
        app->consecutiveDrops = 0;
        // One ESC per sequence: a second one, still queued when the
        // sequence restarts, would end the new sequence at once.
        if (!app->stateFlags.Test(SF_SIGNAL_LOST)) {
            app->stateFlags.Set(SF_SIGNAL_LOST);
            SynthesizeEscape();
        }
    }
    return 0;
}

int PumpInterleave()
{
    const bool uneven = app->stateFlags.Test(SF_UNEVEN_SPLIT);
    for (;;) {
        bool progress = false;
        if (app->cycleFrames < app->framesPerCycle || uneven) {
            VideoBlock* head = app->videoQueue;
            // Nothing is written before the first sound: until it comes, it
            // is not known which frames go with it.
            if (!head || app->audioClock == 0 || app->audioClock + 100000 < head->time)
                break;
            // With a frame period not shorter than the interleave no audio is
            // due while no frame was written since the last audio chunk: the
            // frame goes first, or the pump would only add empty audio chunks.
            const bool audioDue = head->time >= app->lastAudioWriteTime + app->audioInterleave;
            if (!audioDue || app->lastVideoWriteTime <= app->lastAudioWriteTime) {
                awaitIoBuffers();
                if (AppendQueuedVideoChunk(head) != 0)
                    return -1;
                app->lastVideoWriteTime = head->time;
                releaseVideoHead();
                app->cycleFrames += 1;
                progress = true;
            } else {
                const int wrote = WriteAudioUpTo(false);
                if (wrote < 0)
                    return -1;
                progress = wrote > 0;
            }
        } else {
            const uint32_t missing =
                app->samplesPerCycle > app->cycleSamples ? app->samplesPerCycle - app->cycleSamples : 0;
            if (app->audioSamplesPending < missing)
                break;
            awaitIoBuffers();
            if (AppendAudioChunk(missing * blockAlign()) != 0)
                return -1;
            app->audioSamplesPending -= missing;
            app->cycleFrames = 0;
            app->cycleSamples = 0;
            app->lastAudioWriteTime = app->lastVideoWriteTime;
            app->cycleStartTime = app->lastVideoWriteTime;
            progress = true;
            if (app->switchRequest != 0) {
                if (app->switchRequest & 2) {
                    if (switchSegment() != 0)
                        return -1;
                    break;
                }
                app->switchRequest |= 2;
            }
        }
        if (!progress)
            break;
    }
    return 0;
}

int WriteAudioUpTo(bool force)
{
    if (!app->stateFlags.Test(SF_AUDIO))
        return 0;
    // Counted from the start of the cycle in whole microseconds and whole
    // samples, so that rounding never adds up over the chunks of a cycle.
    const WAVEFORMATEX* w = app->waveFormat;
    const uint32_t rate = w ? w->nSamplesPerSec : 0;
    const double span = app->lastVideoWriteTime - app->cycleStartTime;
    const uint64_t due = span > 0 ? static_cast<uint64_t>(std::llround(span)) * rate / 1000000u : 0;
    const uint32_t n = due > app->cycleSamples ? static_cast<uint32_t>(due - app->cycleSamples) : 0;
    int wrote = 0;
    // No sample is due: an empty chunk would say nothing.
    if (n > 0 && (n <= app->audioSamplesPending || force)) {
        app->audioSamplesPending -= std::min(n, app->audioSamplesPending);
        app->lastAudioWriteTime = app->lastVideoWriteTime;
        app->cycleSamples += n;
        awaitIoBuffers();
        if (AppendAudioChunk(n * blockAlign()) != 0)
            return -1;
        wrote = 1;
        // Without cycle ends the count would outgrow 32 bits in a long
        // capture at a high rate: start counting afresh now and then.
        if (app->cycleSamples > (1u << 30)) {
            app->cycleStartTime = app->lastVideoWriteTime;
            app->cycleSamples = 0;
        }
    }
    if (app->switchRequest != 0 && app->stateFlags.Test(SF_UNEVEN_SPLIT) && switchSegment() != 0)
        return -1;
    return wrote;
}

long StatusCallback(HWND, int, const char* text)
{
    SetStatusText(text ? text : "");
    return 0;
}

long CaptureControlCallback(HWND, int) { return WriterFailed(nullptr) ? 0 : 1; }
