#pragma once
// What the stream callbacks, the frame queue and the interleave pump share
// and nothing else calls. Like them it runs on the capture thread only; the
// links of the video queue change under app->stateLock, which the writer
// takes to free the blocks whose frames it has written.

#include <cstdint>

#include "app/app_state.h"

namespace engine {

inline bool atEndOfPlan()
{
    const int s = app->currentSegment;
    return s < 0 || s > SegmentCapacity || app->segmentTable[s].disc < 0;
}

// Waits a little for the writer while fewer than two IoBuffers are free.
void awaitIoBuffers();
// The oldest queued frame has been written or let go: its block is free.
void releaseVideoHead();
// The next segment takes the chunks from here on; -1 when the plan has ended.
int switchSegment();

} // namespace engine
