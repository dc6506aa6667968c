// The interleave pump: queued frames and sound become chunks in time order,
// frames until the next audio chunk is due, audio up to the last written
// frame and, locked to the cycle of whole frames and samples, one audio
// chunk at every cycle end that tops the cycle up to its exact sample
// count. Segments switch where segment_plan.cpp says, before the frame
// that opens the next one and after the sound of the frames before it, so
// every segment holds sound for its frames.
#include "capture/interleave.h"

#include <algorithm>
#include <cmath>

#include "capture/capture_engine.h"
#include "capture/frame_queue.h"
#include "capture/io_chunks.h"
#include "capture/segment_plan.h"
#include "capture/writer_thread.h"
#include "platform/ui/ui.h"

using namespace capture_engine;

namespace {

// The sound owed to the frames written ends the segment before the
// queue's head opens the next one. 1 once switched, 0 while that sound
// has yet to come, -1 when a write failed or the plan has ended.
int endSegment()
{
    const uint32_t owed = samplesDue();
    if (owed > 0) {
        if (owed > app->audioSamplesPending)
            return 0;
        if (WriteAudioUpTo(false) < 0)
            return -1;
    }
    return switchSegment() != 0 ? -1 : 1;
}

// Before the cycle's frames are all written: the head frame, or the audio
// due before it. 1 when it wrote, 0 when nothing can be written yet, -1
// when a write failed or the plan has ended.
int pumpWithinCycle()
{
    VideoBlock* head = captureBuffers.videoQueue.Front();
    // Nothing is written before the first sound: until it comes, it is not
    // known which frames go with it.
    if (!head || app->audioClock == 0 || app->audioClock + 100000 < head->time)
        return 0;
    bool planned = false;
    if (headOpensSegment(head, &planned)) {
        const int ended = endSegment();
        if (ended <= 0)
            return ended;
        // Not foreseen (more than one switch within the queue): the frame
        // is compressed already, a later one will be the key frame.
        if (!planned)
            app->keyFrameDue = true;
    }
    // With a frame period not shorter than the interleave no audio is due
    // while no frame was written since the last audio chunk: the frame goes
    // first, or the pump would only add empty audio chunks.
    const bool audioDue = head->time >= app->lastAudioWriteTime + app->audioInterleave;
    if (!audioDue || app->lastVideoWriteTime <= app->lastAudioWriteTime) {
        awaitIoBuffers();
        if (AppendQueuedVideoChunk(head) != 0)
            return -1;
        app->lastVideoWriteTime = head->time;
        releaseVideoHead();
        app->cycleFrames += 1;
        return 1;
    }
    return WriteAudioUpTo(false);
}

// The cycle's frames are written: its last audio chunk, once the sound is
// there, and the switch planned for this cycle end. 1 when it wrote and
// the pump goes on, 0 when it stops here, -1 as above.
int completeCycle()
{
    const uint32_t missing = app->samplesPerCycle > app->cycleSamples ? app->samplesPerCycle - app->cycleSamples : 0;
    if (app->audioSamplesPending < missing)
        return 0;
    awaitIoBuffers();
    if (AppendAudioChunk(missing * WaveBlockAlign()) != 0)
        return -1;
    app->audioSamplesPending -= missing;
    app->cycleFrames = 0;
    app->cycleSamples = 0;
    app->lastAudioWriteTime = app->lastVideoWriteTime;
    app->cycleStartTime = app->lastVideoWriteTime;
    if (cycleEndSwitches() && switchSegment() != 0)
        return -1;
    return 1;
}

} // namespace

// A chunk needs a buffer of its own and, when the current one is full,
// a second. While the writer is busy (a slow moment of the disc, or a
// device delivering as fast as it can) the capture waits for it a little:
// the device's own queue holds the frames meanwhile, and a late frame is
// better than a capture ended for good. Only a disc that stays behind ends
// it, with the pool's message.
void capture_engine::awaitIoBuffers()
{
    constexpr uint32_t LimitMs = 2000;
    const uint32_t start = timeGetTime();
    for (;;) {
        const uint32_t waited = timeGetTime() - start;
        if (waited >= LimitMs || WriterFailed(nullptr))
            return;
        EnterCriticalSection(app->stateLock);
        const bool room = captureBuffers.io.HasRoom(IoPoolLargestTake(), 2);
        LeaveCriticalSection(app->stateLock);
        if (room)
            return;
        // A failed write gives its buffers back as well, so this wakes for it.
        BuffersReturned().Wait(LimitMs - waited);
    }
}

// Every switch point has handed its buffer over first, so no buffer holds
// chunks of two segments.
int capture_engine::switchSegment()
{
    HandOverIoBuffer();
    noteSegmentSwitch();
    app->currentSegment += 1;
    if (!atEndOfPlan())
        return 0;
    // Frames still queued will never reach a file: the count shows those
    // that did.
    app->frameCount = app->framesWritten;
    // More discs would take nothing more either: the capture ends (once)
    // rather than wait for ESC.
    if (segmentsUsedUp() && app->currentSegment == SegmentCapacity)
        SynthesizeEscape();
    return -1;
}

int PumpInterleave()
{
    const bool uneven = app->stateFlags.Test(SF_UNEVEN_SPLIT);
    for (;;) {
        const int step = app->cycleFrames < app->framesPerCycle || uneven ? pumpWithinCycle() : completeCycle();
        if (step < 0)
            return -1;
        if (step == 0)
            break;
    }
    return 0;
}

// Counted from the start of the cycle in whole microseconds and whole
// samples, so that rounding never adds up over the chunks of a cycle.
uint32_t capture_engine::samplesDue()
{
    if (!app->stateFlags.Test(SF_AUDIO))
        return 0;
    const WAVEFORMATEX* w = app->waveFormat;
    const uint32_t rate = w ? w->nSamplesPerSec : 0;
    const double span = app->lastVideoWriteTime - app->cycleStartTime;
    const uint64_t due = span > 0 ? static_cast<uint64_t>(std::llround(span)) * rate / 1000000u : 0;
    return due > app->cycleSamples ? static_cast<uint32_t>(due - app->cycleSamples) : 0;
}

int WriteAudioUpTo(bool force)
{
    if (!app->stateFlags.Test(SF_AUDIO))
        return 0;
    const uint32_t n = samplesDue();
    int wrote = 0;
    // No sample is due: an empty chunk would say nothing.
    if (n > 0 && (n <= app->audioSamplesPending || force)) {
        app->audioSamplesPending -= std::min(n, app->audioSamplesPending);
        app->lastAudioWriteTime = app->lastVideoWriteTime;
        app->cycleSamples += n;
        awaitIoBuffers();
        if (AppendAudioChunk(n * WaveBlockAlign()) != 0)
            return -1;
        wrote = 1;
        // Without cycle ends the count would outgrow 32 bits in a long
        // capture at a high rate: start counting afresh now and then.
        if (app->cycleSamples > (1u << 30)) {
            app->cycleStartTime = app->lastVideoWriteTime;
            app->cycleSamples = 0;
        }
    }
    return wrote;
}
