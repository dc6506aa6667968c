// The capture's pools: allocating and freeing them, taking records and
// blocks out of them and giving them back, and queueing sound for the
// chunks to come. The appending of chunks is in io_chunks.cpp.
#include "capture/io_buffers.h"

#include <algorithm>
#include <cstring>

#include "state/app_state.h"
#include "state/disc_table.h"

CaptureBuffers captureBuffers;

namespace {

// The IoBuffers' byte pool: IoBufferCount buffers of the largest chunk, and
// IoPoolSeconds of frames of that size with their sound where that is more.
uint64_t ioPoolBytesFor()
{
    const uint64_t largest = IoPoolLargestTake();
    uint64_t bytes = IoBufferCount * largest;
    if (app->capture.framePeriod > 0) {
        const uint64_t frames = static_cast<uint64_t>(IoPoolSeconds * 1e6 / app->capture.framePeriod + 1);
        uint64_t sound = 0;
        const WAVEFORMATEX* w = app->settings.waveFormat;
        if (app->stateFlags.Test(SF_AUDIO) && w) {
            // Each chunk of sound in a buffer of its own, in whole blocks.
            const uint64_t chunks = app->settings.audioInterleave ? 1000000u / app->settings.audioInterleave + 2 : 12;
            sound = IoPoolSeconds * (uint64_t{w->nAvgBytesPerSec} + chunks * 2 * WriterBlockSize);
        }
        bytes = std::max(bytes, frames * largest + sound);
    }
    return bytes;
}

void clearQueues()
{
    CaptureBuffers& c = captureBuffers;
    c.writerQueue.Clear();
    c.current = nullptr;
    c.videoQueue.Clear();
    c.audioQueue.Clear();
}

} // namespace

int AllocateCaptureBuffers(uint32_t largestChunk, uint32_t sectorSize)
{
    FreeCaptureBuffers();
    CaptureBuffers& c = captureBuffers;
    const uint32_t sector = sectorSize ? sectorSize : UnknownSectorSize;
    const uint32_t size = ChunkSpanBytes(largestChunk, sector, app->stateFlags.Test(SF_SECTOR_ALIGN));
    if (size == 0)
        return -1;
    c.ioBufferSize = size;

    // The blocks are sized for the largest frame, which compressed frames
    // come nowhere near: their memory is committed as it is used.
    const size_t blockBytes = std::max<size_t>(largestChunk, 1);
    const bool ok = c.io.Create(IoBufferRecords, ioPoolBytesFor()) &&
                    c.video.Create(CaptureVideoBlockCount, blockBytes, MEM_COMMIT_ON_USE, app->stateLock) &&
                    c.audio.Create(CaptureAudioBlockCount, blockBytes, largestChunk, MEM_COMMIT_ON_USE, app->stateLock);
    if (!ok) {
        FreeCaptureBuffers();
        return -1;
    }
    ResetCaptureBuffers();
    return 0;
}

void FreeCaptureBuffers()
{
    CaptureBuffers& c = captureBuffers;
    c.io.Destroy();
    c.video.Destroy();
    c.audio.Destroy();
    clearQueues();
    c.placedFrames = 0;
    c.ioBufferSize = 0;
}

void ResetCaptureBuffers()
{
    CaptureBuffers& c = captureBuffers;
    EnterCriticalSection(app->stateLock);
    c.placedFrames = 0;
    c.io.Reset();
    c.video.Reset();
    c.audio.Reset();
    clearQueues();
    // Nothing is queued, so the writer has nothing left to write: a capture
    // that ends before its first hand-over must not wait for it.
    app->stateFlags.Set(SF_WRITER_IDLE);
    LeaveCriticalSection(app->stateLock);
}

int GetIoBuffer()
{
    CaptureBuffers& c = captureBuffers;
    if (c.current)
        return 0;
    for (IoBuffer* b = c.io.First(); b; b = b->nextInPool) {
        if (b->inUse.load(std::memory_order_acquire) != 0)
            continue;
        // Every chunk accounted so far lies in buffers handed over before
        // this one, so the segment's filePos is where this buffer lands.
        const int s = app->capture.currentSegment;
        const uint32_t lands = s >= 0 && s <= SegmentCapacity ? app->capture.segmentTable[s].filePos : 0;
        const uint32_t offset = lands % WriterBlockSize;
        EnterCriticalSection(app->stateLock);
        const bool room = c.io.Take(b, uint64_t{offset} + c.ioBufferSize);
        LeaveCriticalSection(app->stateLock);
        if (!room)
            return -1;
        b->inUse.store(1, std::memory_order_relaxed);
        b->segment = s;
        b->data = b->memory + offset;
        b->capacity = c.ioBufferSize;
        b->fill = 0;
        b->chunks = 0;
        b->nextInQueue = nullptr;
        c.current = b;
        c.io.CountTaken();
        return 0;
    }
    return -1;
}

uint64_t IoPoolLargestTake()
{
    const uint64_t size = captureBuffers.ioBufferSize;
    return (size + WriterBlockSize - 1) / WriterBlockSize * WriterBlockSize + WriterBlockSize;
}

uint32_t IoPoolFullness() { return captureBuffers.io.Fullness(IoBufferCount); }

int QueueAudioData(const void* data, uint32_t bytes)
{
    if (bytes == 0)
        return 0;
    CaptureBuffers& c = captureBuffers;
    const uint32_t capacity = c.audio.Capacity();
    if (capacity == 0)
        return -1;
    const uint32_t needed = (bytes + capacity - 1) / capacity;
    if (c.audio.FreeCount() < needed)
        return -1;

    const auto* from = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        AudioBlock* block = c.audio.Take();
        if (!block)
            return -1;
        const uint32_t n = std::min(bytes, block->capacity);
        std::memcpy(block->data, from, n);
        block->size = n;
        block->copied = 0;
        EnterCriticalSection(app->stateLock);
        c.audioQueue.PushBack(block);
        LeaveCriticalSection(app->stateLock);
        from += n;
        bytes -= n;
    }
    return 0;
}
