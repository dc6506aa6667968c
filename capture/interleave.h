#pragma once
// The interleave pump: queued frames and sound (frame_queue.h) become
// chunks in time order, and segments switch between them where the
// segment plan (segment_plan.h) says.
//
// Threads: the user-interface thread, inside the capture's sequence loop,
// one call at a time; only the WriterThread runs beside it, reached through
// the buffer pool.

#include <cstdint>

// Writes what is due of the queues; -1 when a chunk could not be appended.
int PumpInterleave();
// Audio up to the last written frame; `force` writes it even when the
// queue holds less (silence fills in), as at the end of a capture. 1 when
// it wrote audio, 0 when none was due or the sound has yet to come, -1
// when the chunk could not be appended.
int WriteAudioUpTo(bool force);

namespace capture_engine {

// Waits a little for the writer while fewer than two IoBuffers are free.
void awaitIoBuffers();
// The next segment takes the chunks from here on; -1 when the plan has ended.
int switchSegment();
// Samples due to cover the frames written since the last audio chunk.
uint32_t samplesDue();

} // namespace capture_engine
