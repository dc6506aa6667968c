#pragma once
// The video and audio queues of a capture with sound: a received or
// inserted frame waits in a VideoBlock, and its sound in the audio blocks,
// until the interleave pump (interleave.h) writes them in time order.
// Without sound a frame goes straight to the file.
//
// Threads: the user-interface thread, inside the capture's sequence loop,
// one call at a time. The queue's links change under app->stateLock, which
// the writer takes to free the blocks whose frames it has written.

#include <cstdint>

// One frame, received or inserted: straight to the file without sound, else
// into the queue and the pump run. -1 when it was not put: past the end of
// the plan, or after a failure the user has been told of (SF_ERROR);
// nothing more is to be put then.
int PutFrame(const void* data, uint32_t size, uint32_t flags, double time);
// The frame into the video queue, at `time`, into its IoBuffer where one
// can be had; -1, with the user told and SF_ERROR set, when it is larger
// than the buffers or no block is left.
int QueueFrame(const void* data, uint32_t size, uint32_t flags, double time);
// Takes the queued frame of `time` back out (the video runs ahead of the
// sound); -1 when none is queued at that time.
int RemoveQueuedFrame(double time);
// The sound of one audio buffer into the audio queue, on the audio clock;
// -1, with the user told and SF_ERROR set, when no audio block is left.
int QueueAudio(const void* data, uint32_t bytes);

namespace capture_engine {

// The oldest queued frame has been written or let go: its block is free.
void releaseVideoHead();

} // namespace capture_engine
