#pragma once
// The fixed pools a capture or a playback works with: IoBuffers (chunks on
// their way to a segment file), VideoBlocks (one frame each) and AudioBlocks
// (one buffer of samples each), and the appending of chunks to IoBuffers.
// The pools are io_buffers.cpp, the chunks io_chunks.cpp, the copying of
// frames frame_copy.cpp.
//
// Threads and locks:
// - The capture thread (the user-interface thread) takes IoBuffers, appends
//   chunks and hands buffers over; the WriterThread writes them and gives
//   them back. app->stateLock guards writerQueue, every nextInQueue link,
//   the clearing of inUse, the block queues and states, and SF_WRITER_IDLE.
//   Nobody holds it during file I/O.
// - In-use marks, AudioBlock states and the three in-use counters are
//   atomic: GetIoBuffer reads inUse without the lock (a mark still seen as 1
//   only makes that buffer look busy for this search), and the player's
//   threads free blocks while the reader takes them.
// - Pools are allocated and freed only while no other thread uses them
//   (before a capture or playback, after the writer is idle, at the end).
//
// This header is included by app/app_state.h and so must not include it.

#include <atomic>
#include <cstdint>

#include "platform/audio/wave.h"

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
inline constexpr int PlayerVideoBlockCount = 50;
inline constexpr int PlayerAudioBlockCount = 13;

// The player's VideoBlocks hold up to 50 frames read ahead, but no more
// than about this many bytes of them when frames are large (a 4K
// uncompressed frame is 16 MB, and every block is committed memory): at
// least PlayerMinVideoBlocks all the same, a third of a second at 25 fps.
// A 4K uncompressed recording gets 10 (0.4 s), of which the frames decoded
// ahead hold 4.
inline constexpr uint64_t PlayerVideoBytes = 160ull << 20;
inline constexpr int PlayerMinVideoBlocks = 8;
inline int PlayerVideoBlocks(uint64_t blockBytes)
{
    const uint64_t fit = PlayerVideoBytes / (blockBytes ? blockBytes : 1);
    return fit >= PlayerVideoBlockCount ? PlayerVideoBlockCount
                                        : static_cast<int>(fit < PlayerMinVideoBlocks ? PlayerMinVideoBlocks : fit);
}

// Room behind a player's block for the pad byte and the next chunk's
// 8-byte header, which the reader reads together with the chunk.
inline constexpr uint32_t PlayerBlockTrail = 16;

// The player's staging buffer takes at least this much with each read (as
// a whole number of sectors); the largest chunk with its sector and header
// otherwise. The next read is under way while the reader copies out
// of the last, so the disc is kept busy without longer reads: reads of 8
// MiB went to the disc as two requests at once and came in slower than 4.
inline constexpr uint32_t MinimumStagingRead = 4u << 20;

// Where a buffer's data lies in memory matches where it lands in its file,
// modulo WriterBlockSize: the writer can then hand the device whole blocks
// straight from the buffer (see writer_thread.h).
inline constexpr uint32_t WriterBlockSize = 4096;

struct IoBuffer {
    int32_t segment = 0;           // the segment file this buffer is written to
    uint8_t* data = nullptr;       // `capacity` bytes inside `memory`, as far into it as the buffer lands into a block
    std::atomic<int32_t> inUse{0}; // 1 from taking until the writer has written it
    uint32_t fill = 0;             // bytes of chunk data
    uint32_t chunks = 0;           // indexed chunks in it: the writer keeps room for their index
    IoBuffer* nextInQueue = nullptr;
    IoBuffer* nextInPool = nullptr;
    // Its bytes of the pool's memory (io_pool.cpp): `extent` bytes from
    // the block boundary `memory`, held from taking until written.
    uint8_t* memory = nullptr;
    uint32_t extent = 0;
    uint32_t capacity = 0; // the most chunk bytes it takes from `data`
};

inline constexpr uint32_t VideoKeyFrameFlag = 8; // bit 3 of the frame flags

struct VideoBlock {
    uint8_t* data = nullptr; // as large as the largest chunk
    uint32_t size = 0;       // bytes of frame data held
    double time = 0;         // video clock of the frame, microseconds
    uint32_t flags = 0;      // VideoKeyFrameFlag marks a key frame
    std::atomic<int32_t> inUse{0};
    int32_t playFile = 0; // player only
    double playGap = 0;   // player only: picture missing before this frame, microseconds
    VideoBlock* nextInQueue = nullptr;
    VideoBlock* nextInPool = nullptr;
    // Capture: the IoBuffer already holding the frame, `ioOffset` bytes into
    // its memory, instead of `data` (see PlaceQueuedFrame).
    IoBuffer* ioBuffer = nullptr;
    uint32_t ioOffset = 0;
};

enum : int32_t {
    AUDIO_BLOCK_FREE = 0,
    AUDIO_BLOCK_TAKEN = 1,   // taken or queued
    AUDIO_BLOCK_FILLING = 2, // being filled by the player's reader
};

struct AudioBlock {
    uint8_t* data = nullptr; // as large as the largest chunk
    uint32_t capacity = 0;   // allocated bytes
    uint32_t size = 0;       // bytes of samples held
    uint32_t readPos = 0;    // capture: bytes already copied into chunks; player: fill limit
    std::atomic<int32_t> state{AUDIO_BLOCK_FREE};
    int32_t playFile = 0; // player only
    WAVEHDR waveHeader;   // player only
    AudioBlock* nextInQueue = nullptr;
    AudioBlock* nextInPool = nullptr;
};

// Links `block` behind the last block of the FIFO starting at `head`. The
// caller holds stateLock where another thread may walk the same queue.
template <class Block>
void LinkAtQueueTail(Block*& head, Block* block)
{
    block->nextInQueue = nullptr;
    Block** link = &head;
    while (*link)
        link = &(*link)->nextInQueue;
    *link = block;
}

// Frees all pools, computes ioBufferSize (largest chunk + sector size + 8,
// with SF_SECTOR_ALIGN rounded up to whole sectors) and allocates the
// capture's pools (the IoBuffers' byte pool, 100 VideoBlocks, 40
// AudioBlocks, committed as they are used) or the player's (up to 50
// VideoBlocks, 13 AudioBlocks, frameBuffer, stagingBuffer). AudioBlocks
// hold `largestSound` bytes when that is given and smaller.
// -1, with every pool freed, when memory runs out; the caller tells the user.
int AllocateBuffers(uint32_t largestChunk, uint32_t sectorSize, bool forPlayer, uint32_t largestSound = 0);
// Frees every record and block, frameBuffer and stagingBuffer; empties all
// list heads.
void FreeBuffers();
// Empties the writer, video and audio queue heads and the current buffer,
// leaving the pools as they are.
void ClearQueueHeads();
// Gives every record back without freeing memory, and marks the writer idle.
void ResetBuffers();

// Makes sure currentIoBuffer exists; -1 when all IoBuffers are in use or
// the pool has no room left for a chunk of the largest size. A buffer
// taken holds room for the largest chunk until it is handed over, then
// only what its chunks took.
int GetIoBuffer();

// The byte pool (io_pool.cpp). With app->stateLock held, or while no other
// thread uses the pool. IoPoolTake gives `buffer` `bytes` (whole blocks,
// lowest in memory first, so a pool that keeps up reuses the same few
// pages); false when no room of that size is left. IoPoolShrink keeps its
// first `bytes` only; IoPoolGiveBack returns them all.
bool IoPoolCreate(uint64_t bytes);
void IoPoolDestroy();
void IoPoolReset();
bool IoPoolTake(IoBuffer* buffer, uint64_t bytes);
void IoPoolShrink(IoBuffer* buffer, uint64_t bytes);
void IoPoolGiveBack(IoBuffer* buffer);
// Whether `count` more buffers of `bytes` each could be had now.
bool IoPoolHasRoom(uint64_t bytes, int count);
// Bytes a buffer of the largest chunk holds in the pool: room for it
// wherever in a block its data lands.
uint64_t IoPoolLargestTake();
// How full the pool is, in hundredths (at least 1 while anything is held).
uint32_t IoPoolFullness();
// Gives currentIoBuffer, if any, to the WriterThread. With SF_SECTOR_ALIGN
// a buffer that does not end on a sector boundary (empty chunks only) is
// first padded with a JUNK chunk, so its unbuffered write is whole sectors.
void HandOverIoBuffer();

// Take a free block into lastVideoBlock / lastAudioBlock; -1 when none is
// free. GetFreeAudioBlock first reuses a block being filled (playback).
int GetFreeVideoBlock();
int GetFreeAudioBlock(bool reservedOnly);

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
// The same for every frame left in the videoQueue, at the capture's end.
void ReleasePlacedFrames();
// AppendVideoChunk for a queued frame. A placed frame becomes the chunk in
// its own IoBuffer, unless the current buffer holds empty chunks it must
// follow: it is then copied there, as a frame in the block would be.
int AppendQueuedVideoChunk(VideoBlock* block);

// Appends `size` bytes of audio taken from the audioQueue, silence where it
// runs dry, and hands the buffer over. An amount larger than one IoBuffer
// holds is written as several consecutive "01wb" chunks of whole sample
// blocks. Failures as for AppendVideoChunk.
int AppendAudioChunk(uint32_t size);

// Copies one audio buffer into free AudioBlocks at the tail of the
// audioQueue, splitting it over as many blocks as its size needs. -1, with
// nothing taken, when too few blocks are free.
int QueueAudioData(const void* data, uint32_t bytes);
