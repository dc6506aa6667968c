#pragma once
// The capture's pools: IoBuffers (chunks on their way to a segment file),
// VideoBlocks (frames waiting for their sound) and AudioBlocks (sound
// waiting for its chunk), the queues between them, and the appending of
// chunks to IoBuffers. The pools are io_buffers.cpp, the chunks
// io_chunks.cpp, the copying of frames frame_copy.cpp; the pool and queue
// types are buffers/.
//
// Threads and locks:
// - The capture thread (the user-interface thread) takes IoBuffers, appends
//   chunks and hands buffers over; the WriterThread takes the whole
//   writerQueue, writes it and gives the buffers back. app->stateLock
//   guards the writerQueue together with SF_WRITER_IDLE (the writer takes
//   the queue and clears the flag, and sets it once the queue is written,
//   in one hold each), the room of the byte pool, every nextInQueue link,
//   the clearing of inUse, and the taking and releasing of blocks. Nobody
//   holds it during file I/O.
// - `current`, `placedFrames`, and the order of the video and audio queues
//   are the capture thread's: it changes them (the queues under the lock)
//   and walks the queues without the lock.
// - In-use marks, AudioBlock states and the in-use counts are atomic:
//   GetIoBuffer reads inUse without the lock (a mark still seen as 1 only
//   makes that buffer look busy for this search), and the status line
//   reads how full the byte pool is without it.
// - Pools are allocated and freed only while no other thread uses them
//   (before a capture, after the writer is idle, at the end).

#include <cstdint>

#include "buffers/block_pool.h"
#include "buffers/block_queue.h"
#include "buffers/io_pool.h"

// The I/O buffers share one pool of bytes, each taking what its chunks
// need. It holds at least IoBufferCount buffers of the largest chunk (what
// a pool of that many buffers held, so a disc that stalls is ridden out as
// long), and at least IoPoolSeconds of the capture's data at its largest
// frames; its pages are committed as they are first used. The status line
// shows how full it is in hundredths, against IoBufferCount.
inline constexpr int IoBufferCount = 100;
inline constexpr uint32_t IoPoolSeconds = 4;
// Records for buffers: one per chunk at the least (empty chunks share), so
// enough for minutes of small compressed frames and their sound.
inline constexpr int IoBufferRecords = 4096;
inline constexpr int CaptureVideoBlockCount = 100;
inline constexpr int CaptureAudioBlockCount = 40;

struct CaptureBuffers {
    IoBufferPool io;
    VideoBlockPool video;
    AudioBlockPool audio;
    BlockQueue<IoBuffer> writerQueue;  // handed over, to be written
    BlockQueue<VideoBlock> videoQueue; // frames waiting for their sound
    BlockQueue<AudioBlock> audioQueue; // sound waiting for its chunk
    IoBuffer* current = nullptr;       // the buffer chunks are appended to
    uint32_t placedFrames = 0;         // IoBuffers taken for queued frames
    // The largest chunk with its sector and header, in whole sectors with
    // SF_SECTOR_ALIGN: what a buffer taken holds until it is handed over.
    uint32_t ioBufferSize = 0;
};
extern CaptureBuffers captureBuffers;

// Frees the capture's pools, computes ioBufferSize (largest chunk + sector
// size + 8, with SF_SECTOR_ALIGN rounded up to whole sectors) and allocates
// the IoBuffers' byte pool, 100 VideoBlocks and 40 AudioBlocks, committed as
// they are used. -1, with every pool freed, when memory runs out; the
// caller tells the user.
int AllocateCaptureBuffers(uint32_t largestChunk, uint32_t sectorSize);
// Frees every record and block; empties the queues.
void FreeCaptureBuffers();
// Gives every record back without freeing memory, empties the queues, and
// marks the writer idle.
void ResetCaptureBuffers();

// Makes sure captureBuffers.current exists; -1 when all IoBuffers are in
// use or the pool has no room left for a chunk of the largest size. A
// buffer taken holds room for the largest chunk until it is handed over,
// then only what its chunks took.
int GetIoBuffer();

// Bytes a buffer of the largest chunk holds in the pool: room for it
// wherever in a block its data lands.
uint64_t IoPoolLargestTake();
// How full the byte pool is, in hundredths (at least 1 while anything is
// held). Read by the status line from any thread.
uint32_t IoPoolFullness();
// Gives the current buffer, if any, to the WriterThread. With
// SF_SECTOR_ALIGN a buffer that does not end on a sector boundary (empty
// chunks only) is first padded with a JUNK chunk, so its unbuffered write
// is whole sectors.
void HandOverIoBuffer();

// Copies a frame into pool memory. Frames of at least `streamFrom` bytes
// are written past the caches (non-temporal stores): the pools rotate
// through far more memory than the caches hold, so an ordinary copy would
// first read every destination line from memory only to overwrite it, and
// would push the copying thread's own data out for bytes that another
// thread (the writer) or a later pass reads once.
void CopyFrame(void* to, const void* from, uint32_t size, uint32_t streamFrom);
// Frames at least this large go to IoBuffers past the caches.
inline constexpr uint32_t StreamToIoBufferBytes = 256u << 10;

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

// Copies one audio buffer into free AudioBlocks at the tail of the
// audio queue, splitting it over as many blocks as its size needs. -1, with
// nothing taken, when too few blocks are free.
int QueueAudioData(const void* data, uint32_t bytes);
