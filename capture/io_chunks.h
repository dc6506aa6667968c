#pragma once
// The appending of chunks to IoBuffers (io_buffers.h) and their hand-over
// to the WriterThread. A chunk goes into the current IoBuffer only when it
// fits there whole; otherwise the buffer is handed over first.
//
// Threads: the user-interface thread, while a capture runs and as it
// ends. A hand-over links the buffer
// into the writerQueue under app->stateLock and wakes the writer; what the
// buffer holds is the writer's from then on until it gives it back.

#include <cstdint>

struct VideoBlock;

// Gives the current buffer, if any, to the WriterThread. With
// SF_SECTOR_ALIGN a buffer that does not end on a sector boundary (empty
// chunks only) is first padded with a JUNK chunk, so its unbuffered write
// is whole sectors.
void HandOverIoBuffer();

// Appends one "00db" chunk to the current segment. A non-empty chunk is
// handed to the writer at once; empty chunks (dropped frames) share a buffer
// until it holds more than one sector. -1 (SF_ERROR set, the user told) when
// no IoBuffer is free, the frame is larger than an IoBuffer, or the index or
// the segment file would overflow.
int AppendVideoChunk(const void* data, uint32_t size, uint32_t flags, double time);
// A frame queued to wait for its sound can go into the IoBuffer it will be
// written from at once, sparing a second copy: takes an IoBuffer for
// `block` and returns where the frame's `size` bytes go, or nullptr when
// the frame is to be kept in the block's own memory: with SF_SECTOR_ALIGN
// (where a buffer must lie in memory as its chunk in the file, unknown
// until it is written), or when the writer may need the buffers: at most
// MaxPlacedFrames at a time (the few frames that wait for the next sound
// buffer), and a quarter of the pool kept free.
inline constexpr uint32_t MaxPlacedFrames = 16;
uint8_t* PlaceQueuedFrame(VideoBlock* block, uint32_t size);
// Gives a queued frame's IoBuffer back unwritten (the frame is dropped).
void ReleasePlacedFrame(VideoBlock* block);
// The same for every frame left in the video queue, at the capture's end.
void ReleasePlacedFrames();
// AppendVideoChunk for a queued frame. A placed frame becomes the chunk in
// its own IoBuffer, unless the current buffer holds empty chunks it must
// follow: it is then copied there, as a frame in the block would be.
int AppendQueuedVideoChunk(VideoBlock* block);

// Appends `size` bytes of audio taken from the audio queue, silence where it
// runs dry, and hands the buffer over. An amount larger than one IoBuffer
// holds is written as several consecutive "01wb" chunks of whole sample
// blocks. Failures as for AppendVideoChunk.
int AppendAudioChunk(uint32_t size);
