#pragma once
// Where the capture stands in its plan of segments, as the stream
// callbacks, the frame queue, the interleave pump and the segment plan
// all ask it. Their own steps are in frame_queue.h, interleave.h and
// segment_plan.h.
//
// Threads: the user-interface thread, inside the capture's sequence loop.

#include "app/app_state.h"
#include "capture/io_buffers.h"

namespace capture_engine {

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

} // namespace capture_engine
