#pragma once
// The capture's pools: IoBuffers (chunks on their way to a segment file),
// VideoBlocks (frames waiting for their sound) and AudioBlocks (sound
// waiting for its chunk) and the queues between them. The appending of
// chunks to IoBuffers is io_chunks.h's, the copying of frames
// frame_copy.h's; the pool and queue types are buffers/.
//
// Threads and locks:
// - The capture, on the user-interface thread, takes IoBuffers, appends
//   chunks and hands buffers over; the WriterThread takes the whole
//   writerQueue, writes it and gives the buffers back. app->stateLock
//   guards the writerQueue together with SF_WRITER_IDLE (the writer takes
//   the queue and clears the flag, and sets it once the queue is written,
//   in one hold each), the room of the byte pool, every nextInQueue link,
//   the clearing of inUse, and the taking and releasing of blocks. Nobody
//   holds it during file I/O.
// - `current`, `placedFrames`, and the order of the video and audio queues
//   are the user-interface thread's: it changes them (the queues under the lock)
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

// Copies one audio buffer into free AudioBlocks at the tail of the
// audio queue, splitting it over as many blocks as its size needs. -1, with
// nothing taken, when too few blocks are free.
int QueueAudioData(const void* data, uint32_t bytes);
