#pragma once
// What the stream callbacks, the frame queue and the interleave pump share
// and nothing else calls. Like them it runs on the capture thread only; the
// links of the video queue change under app->stateLock, which the writer
// takes to free the blocks whose frames it has written.

#include <cstdint>

#include "app/app_state.h"
#include "capture/io_buffers.h"

namespace engine {

inline bool atEndOfPlan()
{
    const int s = app->currentSegment;
    return s < 0 || s > SegmentCapacity || app->segmentTable[s].disc < 0;
}

// The plan ended because every segment number is used, not for want of
// disc space.
inline bool segmentsUsedUp()
{
    return app->currentSegment >= SegmentCapacity && app->lastPlannedSegment >= SegmentCapacity - 1;
}

// Waits a little for the writer while fewer than two IoBuffers are free.
void awaitIoBuffers();
// The oldest queued frame has been written or let go: its block is free.
void releaseVideoHead();
// The next segment takes the chunks from here on; -1 when the plan has ended.
int switchSegment();
// Samples due to cover the frames written since the last audio chunk.
uint32_t samplesDue();

// Where segments end (segment_plan.cpp). Frames are numbered over the
// capture in the order they are written.
inline constexpr uint32_t NoSwitchFrame = UINT32_MAX; // no frame judged yet
void resetSegmentPlan();
// Before the next frame is compressed or queued: whether it opens the next
// segment (then it is asked to be a key frame). Without sound the switch is
// made at once.
void planNextFrame();
// The frame just judged, once its size is known: false when it would not
// fit in the segment planned for it (a burst beyond the margin); it must
// then open the next one, and be a key frame.
bool frameFits(uint32_t size);
void openSegmentAtJudgedFrame();
// After queued frames were taken back: a plan for them no longer holds.
void forgetPlanBeyondQueue();
// The oldest queued frame is let go unwritten (before the first sound).
void letGoOfHead();
// Whether the queue's head opens the next segment; *planned when that was
// foreseen, false when only the segment's size says so now.
bool headOpensSegment(const VideoBlock* head, bool* planned);
// At a cycle end: notes the cycle's size; true when the switch falls here.
bool cycleEndSwitches();
// Just before currentSegment moves on.
void noteSegmentSwitch();

} // namespace engine
