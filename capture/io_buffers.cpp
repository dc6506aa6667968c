// The buffer pools: allocating and freeing them, taking records and blocks
// out of them and giving them back, and queueing sound for the chunks to
// come. The appending of chunks is in io_chunks.cpp.
#include "capture/io_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/app_state.h"
#include "player/read_ahead.h"
#include "settings/disc_list.h"

namespace {

template <class Record>
Record* allocateRecords(int count)
{
    if (count <= 0)
        return nullptr;
    auto* records = static_cast<Record*>(VirtualAlloc(sizeof(Record) * static_cast<size_t>(count)));
    if (!records)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        new (&records[i]) Record();
        records[i].nextInPool = i + 1 < count ? &records[i + 1] : nullptr;
    }
    return records;
}

// The records of a pool lie in one block whose start is the pool's head;
// an IoBuffer's memory is the byte pool's, freed apart.
uint8_t* allocation(IoBuffer*) { return nullptr; }
template <class Block>
uint8_t* allocation(Block* b)
{
    return b->data;
}

template <class Record>
void freeRecords(Record*& pool)
{
    for (Record* r = pool; r;) {
        Record* next = r->nextInPool;
        VirtualFree(allocation(r));
        std::destroy_at(r);
        r = next;
    }
    VirtualFree(pool);
    pool = nullptr;
}

// The IoBuffers' byte pool: IoBufferCount buffers of the largest chunk, and
// IoPoolSeconds of frames of that size with their sound where that is more.
uint64_t ioPoolBytesFor()
{
    const uint64_t largest = IoPoolLargestTake();
    uint64_t bytes = IoBufferCount * largest;
    if (app->framePeriod > 0) {
        const uint64_t frames = static_cast<uint64_t>(IoPoolSeconds * 1e6 / app->framePeriod + 1);
        uint64_t sound = 0;
        const WAVEFORMATEX* w = app->waveFormat;
        if (app->stateFlags.Test(SF_AUDIO) && w) {
            // Each chunk of sound in a buffer of its own, in whole blocks.
            const uint64_t chunks = app->audioInterleave ? 1000000u / app->audioInterleave + 2 : 12;
            sound = IoPoolSeconds * (uint64_t{w->nAvgBytesPerSec} + chunks * 2 * WriterBlockSize);
        }
        bytes = std::max(bytes, frames * largest + sound);
    }
    return bytes;
}

// Each pool's records and each record's memory; false at the first that
// cannot be had (the caller frees what was taken). The capture's memory is
// committed as it is used: its blocks are sized for the largest frame,
// which compressed frames come nowhere near.
bool allocatePools(int ioCount, int videoCount, int audioCount, size_t blockBytes, size_t audioBytes,
                   uint32_t audioCapacity, bool forPlayer)
{
    app->ioBufferPool = allocateRecords<IoBuffer>(ioCount);
    app->videoBlockPool = allocateRecords<VideoBlock>(videoCount);
    app->audioBlockPool = allocateRecords<AudioBlock>(audioCount);
    bool ok = (ioCount == 0 || app->ioBufferPool) && app->videoBlockPool && app->audioBlockPool;
    if (ok && ioCount > 0)
        ok = IoPoolCreate(ioPoolBytesFor());
    const uint32_t flags = forPlayer ? 0 : MEM_COMMIT_ON_USE;
    for (VideoBlock* b = app->videoBlockPool; ok && b; b = b->nextInPool)
        ok = (b->data = static_cast<uint8_t*>(VirtualAlloc(blockBytes, flags))) != nullptr;
    for (AudioBlock* b = app->audioBlockPool; ok && b; b = b->nextInPool) {
        ok = (b->data = static_cast<uint8_t*>(VirtualAlloc(audioBytes, flags))) != nullptr;
        b->capacity = audioCapacity;
    }
    return ok;
}

// The frame buffer and the two halves of the staging buffer: the reader
// copies out of one while the next read goes into the other
// (player/read_ahead.h). Reads of a few megabytes at the least: smaller
// ones pay a request's cost too often; of one largest chunk with its
// sector and header above that (a 4K uncompressed frame is 16 MB: a read
// of two was 66 MB of staging for no faster reading). Both in large pages: a request
// takes at most so many physically contiguous pieces (254 on a virtio
// disc), so a 4 MiB read into 4 KiB pages went to the disc as five
// requests, into 2 MiB pages as one.
bool allocatePlayerBuffers(size_t blockBytes, uint32_t sector)
{
    // Only the drawing of frames without a decompressor copies into the
    // frame buffer: with one (every compressed format, and large pictures)
    // it is never touched and costs nothing.
    app->frameBuffer = static_cast<uint8_t*>(VirtualAlloc(blockBytes, MEM_COMMIT_ON_USE));
    uint64_t staging = std::max<uint64_t>(app->ioBufferSize, MinimumStagingRead);
    staging = (staging + sector - 1) / sector * sector;
    app->stagingReadSize = static_cast<uint32_t>(staging);
    app->stagingBuffer = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
    app->stagingSpare = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
    return app->frameBuffer && app->stagingBuffer && app->stagingSpare;
}

} // namespace

int AllocateBuffers(uint32_t largestChunk, uint32_t sectorSize, bool forPlayer, uint32_t largestSound)
{
    FreeBuffers();
    const uint32_t sector = sectorSize ? sectorSize : UnknownSectorSize;
    uint64_t size = static_cast<uint64_t>(largestChunk) + sector + 8;
    if (app->stateFlags.Test(SF_SECTOR_ALIGN))
        size = (size + sector - 1) / sector * sector;
    if (size > 0x7FFFFFFFu) // the player's staging buffer is twice this
        return -1;
    app->ioBufferSize = static_cast<uint32_t>(size);

    const int ioCount = forPlayer ? 0 : IoBufferRecords;
    const int audioCount = forPlayer ? PlayerAudioBlockCount : CaptureAudioBlockCount;
    // The player reads a chunk together with its pad byte and the next
    // chunk's header, straight into its block.
    const size_t blockBytes = std::max<size_t>(largestChunk + (forPlayer ? size_t{PlayerBlockTrail} : 0), 1);
    const int videoCount = forPlayer ? PlayerVideoBlocks(blockBytes) : CaptureVideoBlockCount;
    // Sound blocks no larger than the largest sound chunk when it is known
    // to be smaller: the player's are committed up front.
    const uint32_t audioCapacity = largestSound && largestSound < largestChunk ? largestSound : largestChunk;
    const size_t audioBytes = std::max<size_t>(audioCapacity + (forPlayer ? size_t{PlayerBlockTrail} : 0), 1);

    bool ok = allocatePools(ioCount, videoCount, audioCount, blockBytes, audioBytes, audioCapacity, forPlayer);
    if (ok && forPlayer)
        ok = allocatePlayerBuffers(blockBytes, sector);
    if (!ok) {
        FreeBuffers();
        return -1;
    }
    ResetBuffers();
    return 0;
}

void ClearQueueHeads()
{
    app->writerQueue = nullptr;
    app->currentIoBuffer = nullptr;
    app->videoQueue = nullptr;
    app->audioQueue = nullptr;
    app->lastVideoBlock = nullptr;
    app->lastAudioBlock = nullptr;
}

void FreeBuffers()
{
    IoPoolDestroy();
    freeRecords(app->ioBufferPool);
    freeRecords(app->videoBlockPool);
    freeRecords(app->audioBlockPool);
    VirtualFree(app->frameBuffer);
    app->frameBuffer = nullptr;
    StopReadAhead(); // nothing may still be reading into the staging buffers
    VirtualFree(app->stagingBuffer);
    app->stagingBuffer = nullptr;
    VirtualFree(app->stagingSpare);
    app->stagingSpare = nullptr;
    app->stagingReadSize = 0;
    ClearQueueHeads();
    app->ioBuffersInUse = 0;
    app->placedFrames = 0;
    app->videoBlocksInUse = 0;
    app->audioBlocksInUse = 0;
    app->ioBufferSize = 0;
}

void ResetBuffers()
{
    EnterCriticalSection(app->stateLock);
    app->ioBuffersInUse = 0;
    app->placedFrames = 0;
    app->videoBlocksInUse = 0;
    app->audioBlocksInUse = 0;
    IoPoolReset();
    for (IoBuffer* b = app->ioBufferPool; b; b = b->nextInPool) {
        b->inUse = 0;
        b->fill = 0;
        b->chunks = 0;
        b->nextInQueue = nullptr;
        b->memory = nullptr;
        b->extent = 0;
    }
    for (VideoBlock* b = app->videoBlockPool; b; b = b->nextInPool) {
        b->inUse = 0;
        b->nextInQueue = nullptr;
        b->ioBuffer = nullptr;
    }
    for (AudioBlock* b = app->audioBlockPool; b; b = b->nextInPool) {
        b->size = 0;
        b->readPos = 0;
        b->state = AUDIO_BLOCK_FREE;
        b->nextInQueue = nullptr;
    }
    ClearQueueHeads();
    // Nothing is queued, so the writer has nothing left to write: a capture
    // that ends before its first hand-over must not wait for it.
    app->stateFlags.Set(SF_WRITER_IDLE);
    LeaveCriticalSection(app->stateLock);
}

int GetIoBuffer()
{
    if (app->currentIoBuffer)
        return 0;
    for (IoBuffer* b = app->ioBufferPool; b; b = b->nextInPool) {
        if (b->inUse.load(std::memory_order_acquire) != 0)
            continue;
        // Every chunk accounted so far lies in buffers handed over before
        // this one, so the segment's filePos is where this buffer lands.
        const int s = app->currentSegment;
        const uint32_t lands = s >= 0 && s <= SegmentCapacity ? app->segmentTable[s].filePos : 0;
        const uint32_t offset = lands % WriterBlockSize;
        EnterCriticalSection(app->stateLock);
        const bool room = IoPoolTake(b, uint64_t{offset} + app->ioBufferSize);
        LeaveCriticalSection(app->stateLock);
        if (!room)
            return -1;
        b->inUse.store(1, std::memory_order_relaxed);
        b->segment = s;
        b->data = b->memory + offset;
        b->capacity = app->ioBufferSize;
        b->fill = 0;
        b->chunks = 0;
        b->nextInQueue = nullptr;
        app->currentIoBuffer = b;
        app->ioBuffersInUse.fetch_add(1);
        return 0;
    }
    return -1;
}

int GetFreeVideoBlock()
{
    int result = -1;
    EnterCriticalSection(app->stateLock);
    for (VideoBlock* b = app->videoBlockPool; b; b = b->nextInPool) {
        if (b->inUse.load() != 0)
            continue;
        b->inUse = 1;
        b->nextInQueue = nullptr;
        app->videoBlocksInUse.fetch_add(1);
        app->lastVideoBlock = b;
        result = 0;
        break;
    }
    LeaveCriticalSection(app->stateLock);
    return result;
}

int GetFreeAudioBlock(bool reservedOnly)
{
    int result = -1;
    EnterCriticalSection(app->stateLock);
    for (AudioBlock* b = app->audioBlockPool; b && result != 0; b = b->nextInPool)
        if (b->state.load() == AUDIO_BLOCK_FILLING) {
            app->lastAudioBlock = b;
            result = 0;
        }
    for (AudioBlock* b = app->audioBlockPool; b && result != 0 && !reservedOnly; b = b->nextInPool)
        if (b->state.load() == AUDIO_BLOCK_FREE) {
            b->state = AUDIO_BLOCK_TAKEN;
            b->nextInQueue = nullptr;
            app->audioBlocksInUse.fetch_add(1);
            app->lastAudioBlock = b;
            result = 0;
        }
    LeaveCriticalSection(app->stateLock);
    return result;
}

int QueueAudioData(const void* data, uint32_t bytes)
{
    if (bytes == 0)
        return 0;
    const AudioBlock* first = app->audioBlockPool;
    const uint32_t capacity = first ? first->capacity : 0;
    if (capacity == 0)
        return -1;
    const uint32_t needed = (bytes + capacity - 1) / capacity;
    uint32_t free = 0;
    for (const AudioBlock* b = app->audioBlockPool; b; b = b->nextInPool)
        free += b->state.load() == AUDIO_BLOCK_FREE;
    if (free < needed)
        return -1;

    const auto* from = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        if (GetFreeAudioBlock(false) != 0)
            return -1;
        AudioBlock* block = app->lastAudioBlock;
        const uint32_t n = std::min(bytes, block->capacity);
        std::memcpy(block->data, from, n);
        block->size = n;
        block->readPos = 0;
        EnterCriticalSection(app->stateLock);
        LinkAtQueueTail(app->audioQueue, block);
        LeaveCriticalSection(app->stateLock);
        from += n;
        bytes -= n;
    }
    return 0;
}
