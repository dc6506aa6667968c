// The video and audio queues of a capture with sound: a frame waits in a
// VideoBlock, and its sound in the audio blocks, until the interleave pump
// writes them in time order. Queueing takes no memory of its own: a frame
// goes into a free block, or into the IoBuffer it will be written from.
#include "capture/frame_queue.h"

#include "capture/capture_engine.h"
#include "capture/frame_copy.h"
#include "capture/io_chunks.h"
#include "capture/interleave.h"
#include "capture/segment_plan.h"
#include "capture/writer_thread.h"

using namespace capture_engine;

namespace {

// Before the first sound is accepted, video is kept for at most this long:
// a device whose sound never comes is reported instead of filling memory.
constexpr double NoSoundLimitUs = 10e6;

// A queued frame is read back by the pump on this thread within a few
// frames, while the few blocks in use still fit in the caches; only frames
// larger than a core's cache go past it.
constexpr uint32_t StreamToVideoBlockBytes = 1u << 20;

// With app->stateLock held: the block, already out of the queue, is free.
void freeVideoBlock(VideoBlock* block)
{
    block->nextInQueue = nullptr;
    ReleasePlacedFrame(block);
    captureBuffers.video.Release(block);
}

// No VideoBlock is free and no sound has come yet: the oldest frame, which
// precedes any sound still to come, makes room: 0 when it did, -1 when no
// frame can go, -2 when the sound is overdue.
int makeRoomBeforeSound()
{
    if (app->audioClock != 0 || captureBuffers.videoQueue.Empty())
        return -1;
    if (app->videoClock > NoSoundLimitUs) {
        ShowMessage(app->mainWindow,
                    "The capture device delivers no sound! Check its sound input in the source dialog, or switch "
                    "audio off in the capture settings.",
                    "Audio error", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -2;
    }
    letGoOfHead();
    app->framesBeforeSound += 1;
    return 0;
}

} // namespace

void capture_engine::releaseVideoHead()
{
    EnterCriticalSection(app->stateLock);
    freeVideoBlock(captureBuffers.videoQueue.PopFront());
    LeaveCriticalSection(app->stateLock);
}

int PutFrame(const void* data, uint32_t size, uint32_t flags, double time)
{
    // After a failure nothing more is written: the callbacks only report it.
    if (app->stateFlags.Test(SF_ERROR))
        return -1;
    planNextFrame(); // for an inserted frame; a received one was judged already
    if (atEndOfPlan())
        return -1;
    if (!app->stateFlags.Test(SF_AUDIO)) {
        awaitIoBuffers();
        return AppendVideoChunk(data, size, flags, time);
    }
    // QueueFrame has told the user why the frame found no block.
    if (QueueFrame(data, size, flags, time) != 0)
        return -1;
    if (PumpInterleave() != 0)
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
    VideoBlock* block = captureBuffers.video.Take();
    int got = 0;
    if (!block && (got = makeRoomBeforeSound()) == 0)
        block = captureBuffers.video.Take();
    if (got == -2)
        return -1;
    if (!block) {
        ShowMessage(app->mainWindow,
                    "The actual frame rate is higher than the one you requested! Your capture hardware/software does "
                    "not support your requested frame rate! Check your capture hardware manual for valid settings!",
                    "Invalid setting", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -1;
    }
    // Straight into its IoBuffer where one can be had: only the writer
    // reads it from there.
    uint8_t* placed = PlaceQueuedFrame(block, size);
    if (size > 0)
        CopyFrame(placed ? placed : block->data, data, size, placed ? StreamToIoBufferBytes : StreamToVideoBlockBytes);
    block->size = size;
    block->flags = flags;
    block->time = time;
    EnterCriticalSection(app->stateLock);
    captureBuffers.videoQueue.PushBack(block);
    LeaveCriticalSection(app->stateLock);
    return 0;
}

int RemoveQueuedFrame(double time)
{
    EnterCriticalSection(app->stateLock);
    VideoBlock* found = captureBuffers.videoQueue.RemoveFirst([time](const VideoBlock* b) { return b->time == time; });
    if (found)
        freeVideoBlock(found);
    LeaveCriticalSection(app->stateLock);
    forgetPlanBeyondQueue();
    return found ? 0 : -1;
}

int QueueAudio(const void* data, uint32_t bytes)
{
    if (QueueAudioData(data, bytes) != 0) {
        ShowMessage(app->mainWindow,
                    "The actual frame rate is lower than the one you requested! Try the alternative method, it may "
                    "help you with your current settings!",
                    "Invalid setting", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return -1;
    }
    const uint32_t samples = bytes / WaveBlockAlign();
    app->audioSamplesPending += samples;
    app->audioClock += samples * app->microsecondsPerSample;
    return 0;
}
