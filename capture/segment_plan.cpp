// Where one segment file ends and the next begins.
//
// The rule: a segment never grows past segmentDataLimit, counted with its
// header and its index (filePos + indexBytes), whatever the compressor
// does; within that it is filled as far as it goes.
// - With sound locked to a cycle, it ends at a cycle end, so that every
//   file holds whole cycles of frames and samples: at the cycle end after
//   which the next cycle would not fit. The next cycle is judged by the
//   largest cycle this capture has produced so far (sizes as written, a
//   quarter more where frames vary in size, as compressed ones do: a busy
//   scene makes a burst).
// - Where even a single frame with its sound might not fit any more (a
//   burst beyond that margin, a cycle larger than a whole segment, no
//   lock cycle at all, no sound), it ends before that frame: the sound
//   that covers the frames before it ends the segment.
// - A segment that holds no frame yet takes the next one whatever its size.
// - Its index records are held in memory until it is finished, so it also
//   ends, the same way, before they would pass SegmentRecordLimit.
//
// The frame that opens a segment must be a key frame, so that each file
// decodes standing alone; it is compressed before the segment ends (with
// sound, frames wait in the queue), so the switch is planned when that
// frame comes in: judged from what the frames already compressed will
// take, the sound they bring counted at its most, the next frame judged by
// the largest seen (the compressor's own bound at most). Only that frame
// is asked to be a key frame. A frame that turns out larger still, and no
// longer fits, opens the next segment itself, compressed again as a key
// frame. Frames are numbered over the whole capture in the order they are
// written: those written, then those queued.
#include "capture/segment_plan.h"

#include <algorithm>
#include <cmath>

#include "capture/capture_engine.h"
#include "capture/frame_queue.h"
#include "capture/interleave.h"
#include "platform/codec/picture.h"
#include "platform/riff.h"

using namespace capture_engine;

namespace {

bool aligned() { return app->stateFlags.Test(SF_SECTOR_ALIGN); }

// The most a video chunk of `size` bytes takes in its file with its index
// entry: header, pad byte, and an alignment chunk (an empty chunk's share
// of the padding its buffer gets) with sector alignment.
uint64_t videoRoom(uint32_t size) { return 8ull + size + 1 + 16 + (aligned() ? app->sectorSize + 7ull : 0); }

// The most sound one frame brings: its samples (one more for rounding)
// and, since no more than one audio chunk follows any frame, one chunk.
uint64_t soundRoom()
{
    const WAVEFORMATEX* w = app->waveFormat;
    if (!app->stateFlags.Test(SF_AUDIO) || !w || !w->nSamplesPerSec)
        return 0;
    const uint64_t samples = static_cast<uint64_t>(std::ceil(app->framePeriod * w->nSamplesPerSec / 1e6)) + 1;
    return samples * WaveBlockAlign() + videoRoom(0);
}

uint64_t segmentBytes(const SegmentSlot& s) { return static_cast<uint64_t>(s.filePos) + s.indexBytes; }

// The most index records a frame brings: its own and, split in pieces
// where a buffer cannot take it whole, the audio after it.
constexpr uint64_t RecordsPerFrame = 4;

uint64_t segmentRecords(const SegmentSlot& s) { return static_cast<uint64_t>(s.videoChunks) + s.audioChunks; }

// Frames already written since the last audio chunk: their sound is
// still to come in this segment.
uint64_t framesWithoutSound()
{
    const double fp = app->framePeriod;
    const double gap = app->lastVideoWriteTime - app->lastAudioWriteTime;
    return fp > 0 && gap > 0 ? static_cast<uint64_t>(std::ceil(gap / fp - 0.01)) : 0;
}

// The next frame to be written opens a segment, as planned.
bool switchesHere() { return app->plannedSwitches > 0 && app->switchFrames[0] == app->framesWritten; }

bool lockedToCycles()
{
    return app->stateFlags.Test(SF_AUDIO) && !app->stateFlags.Test(SF_UNEVEN_SPLIT) && app->framesPerCycle > 0;
}

// Frames of a compressor, or of a device that compresses, vary in size.
bool framesVary()
{
    const BITMAPINFO* f = app->captureVideoFormat;
    return app->compressor.hic || !f || !codec::IsUncompressed(f->bmiHeader);
}

// What the segment that receives the next frame will hold before it, at
// most: what is written, the queued frames, and their sound.
struct Outlook {
    uint32_t frame = 0;   // the next frame's number
    uint64_t bytes = 0;   // the segment's size before it
    uint64_t records = 0; // its index records before it, at most
    bool empty = true;    // the segment holds no frame before it
    bool inNext = false;  // it goes to a segment after a planned switch
};

Outlook lookAhead()
{
    const SegmentSlot& slot = app->segmentTable[app->currentSegment];
    Outlook o;
    o.frame = app->framesWritten;
    o.bytes = segmentBytes(slot) + framesWithoutSound() * soundRoom();
    o.records = segmentRecords(slot) + framesWithoutSound() * RecordsPerFrame;
    o.empty = slot.videoChunks == 0;
    int next = 0;
    for (const VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue, ++o.frame) {
        if (next < app->plannedSwitches && o.frame == app->switchFrames[next]) {
            o.bytes = FirstChunkOffset + 8;
            o.records = 0;
            o.inNext = true;
            ++next;
        }
        o.bytes += videoRoom(b->size) + soundRoom();
        o.records += RecordsPerFrame;
        o.empty = false;
    }
    return o;
}

} // namespace

uint64_t FrameRoom(uint32_t videoBytes) { return videoRoom(videoBytes) + soundRoom(); }

void capture_engine::resetSegmentPlan()
{
    app->plannedSwitches = 0;
    app->judgedFrame = NoSwitchFrame;
    app->judgedBytes = 0;
    app->judgedOpens = false;
    app->largestFrameSeen = 0;
    app->framesWritten = 0;
    app->largestCycleBytes = 0;
    app->cycleStartBytes = FirstChunkOffset + 8;
}

void capture_engine::planNextFrame()
{
    if (atEndOfPlan())
        return;
    const Outlook o = lookAhead();
    if (o.frame == app->judgedFrame)
        return;
    app->judgedFrame = o.frame;
    app->judgedBytes = o.bytes;
    app->judgedOpens = o.empty;
    // Past the switches the queue has room to plan, the pump's own check
    // keeps each segment within its size.
    if (o.empty || app->plannedSwitches == AppState::MaxPlannedSwitches)
        return;
    const uint64_t limit = app->segmentDataLimit;
    // The next frame at its largest: as seen so far, with the burst margin,
    // where frames vary (once compressed, frameFits checks it as it is).
    uint64_t frame = app->segmentReserve;
    if (framesVary() && app->largestFrameSeen > 0)
        frame = std::min<uint64_t>(frame, FrameRoom(app->largestFrameSeen + app->largestFrameSeen / 4));
    bool ends = o.bytes + frame > limit || o.records + RecordsPerFrame > SegmentRecordLimit;
    if (!ends && lockedToCycles() && o.frame % app->framesPerCycle == 0) {
        // The cycle whose frames are all here, as far as it lies in this
        // segment.
        const int64_t start = std::max<int64_t>(app->cycleStartBytes, 0);
        const uint64_t thisCycle = !o.inNext && o.bytes > static_cast<uint64_t>(start)
                                       ? o.bytes - static_cast<uint64_t>(start)
                                       : 0;
        uint64_t next = std::max(app->largestCycleBytes, thisCycle);
        if (framesVary())
            next += next / 4;
        // With room left for one frame more, a cycle that comes as
        // foreseen never meets the check above.
        ends = o.bytes + next + frame > limit ||
               o.records + (app->framesPerCycle + 1ull) * RecordsPerFrame > SegmentRecordLimit;
    }
    if (!ends)
        return;
    app->keyFrameDue = true;
    openSegmentAtJudgedFrame();
}

void capture_engine::openSegmentAtJudgedFrame()
{
    app->judgedOpens = true;
    if (!app->stateFlags.Test(SF_AUDIO))
        switchSegment(); // nothing waits in a queue: the frame opens the next one now
    else if (app->plannedSwitches < AppState::MaxPlannedSwitches)
        app->switchFrames[app->plannedSwitches++] = app->judgedFrame;
}

bool capture_engine::frameFits(uint32_t size)
{
    app->largestFrameSeen = std::max(app->largestFrameSeen, size);
    if (atEndOfPlan() || app->judgedFrame == NoSwitchFrame || app->judgedOpens)
        return true;
    return app->judgedBytes + FrameRoom(size) <= app->segmentDataLimit;
}

void capture_engine::forgetPlanBeyondQueue()
{
    uint32_t next = app->framesWritten;
    for (const VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue)
        ++next;
    while (app->plannedSwitches > 0 && app->switchFrames[app->plannedSwitches - 1] >= next)
        app->plannedSwitches -= 1;
    if (app->judgedFrame != NoSwitchFrame && app->judgedFrame >= next)
        app->judgedFrame = NoSwitchFrame;
}

void capture_engine::letGoOfHead()
{
    releaseVideoHead();
    // The frames behind it move up by one place.
    for (int i = 0; i < app->plannedSwitches; ++i)
        if (app->switchFrames[i] > app->framesWritten)
            app->switchFrames[i] -= 1;
    app->judgedFrame = NoSwitchFrame;
}

bool capture_engine::headOpensSegment(const VideoBlock* head, bool* planned)
{
    *planned = switchesHere();
    if (*planned)
        return true;
    const SegmentSlot& slot = app->segmentTable[app->currentSegment];
    if (slot.videoChunks == 0)
        return false;
    return segmentBytes(slot) + (framesWithoutSound() + 1) * soundRoom() + videoRoom(head->size) >
               app->segmentDataLimit ||
           segmentRecords(slot) + (framesWithoutSound() + 1) * RecordsPerFrame > SegmentRecordLimit;
}

bool capture_engine::cycleEndSwitches()
{
    const SegmentSlot& slot = app->segmentTable[app->currentSegment];
    const int64_t now = static_cast<int64_t>(segmentBytes(slot));
    if (now > app->cycleStartBytes)
        app->largestCycleBytes = std::max<uint64_t>(app->largestCycleBytes, now - app->cycleStartBytes);
    app->cycleStartBytes = now;
    return switchesHere();
}

void capture_engine::noteSegmentSwitch()
{
    // A cycle that began in the old segment goes on in the new one.
    const SegmentSlot& old = app->segmentTable[app->currentSegment];
    app->cycleStartBytes -= static_cast<int64_t>(segmentBytes(old)) - (FirstChunkOffset + 8);
    if (switchesHere()) {
        app->plannedSwitches -= 1;
        std::copy(app->switchFrames + 1, app->switchFrames + 1 + app->plannedSwitches, app->switchFrames);
    }
}
