// The buffer pools and the appending of chunks. A chunk goes into the
// current IoBuffer only when it fits there whole, with its pad byte and its
// alignment chunk; otherwise the buffer is handed over first and the chunk
// starts a fresh one, which a chunk of the largest size always fits. Audio
// amounts larger than a fresh buffer holds are split into several chunks.
#include "capture/io_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/app_state.h"
#include "player/read_ahead.h"
#include "settings/disc_list.h"

namespace {

// ------------------------------------------------------------- pools

template <class Record> Record* allocateRecords(int count)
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

// The records of a pool lie in one block whose start is the pool's head.
uint8_t* allocation(IoBuffer* b) { return b->memory; }
template <class Block> uint8_t* allocation(Block* b) { return b->data; }

template <class Record> void freeRecords(Record*& pool)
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

// ------------------------------------------------------------- chunk layout

uint32_t sectorSizeOf(int segment)
{
    if (segment < 0 || segment > SegmentCapacity)
        return UnknownSectorSize;
    const int disc = app->segmentTable[segment].disc;
    if (disc < 0 || disc >= MaxDiscs)
        return UnknownSectorSize;
    const uint32_t s = app->discs[disc].bytesPerSector;
    return s ? s : UnknownSectorSize;
}

// Total length of the alignment chunk that brings `end` to a sector
// boundary: never shorter than its own 8-byte header.
uint64_t alignmentLength(uint64_t end, uint32_t sector)
{
    const uint64_t r = end % sector;
    if (r == 0)
        return 0;
    uint64_t t = sector - r;
    if (t < 8)
        t += sector;
    return t;
}

// Where a chunk of `size` payload bytes starting at `fill` leaves the
// buffer. With alignment this includes its alignment chunk; for an empty
// video chunk, which gets none, it is the room the padding at hand-over
// will need.
uint64_t chunkEnd(uint64_t fill, uint32_t size, bool align, uint32_t sector)
{
    const uint64_t end = fill + 8 + size + (size & 1);
    return align ? end + alignmentLength(end, sector) : end;
}

void writeJunk(uint8_t* at, uint32_t total)
{
    const uint32_t tag = FourCC("JUNK"), size = total - 8;
    std::memcpy(at, &tag, 4);
    std::memcpy(at + 4, &size, 4);
    std::memset(at + 8, 0, size);
}

// Brings a buffer of empty chunks to a whole number of sectors; the JUNK
// bytes become part of its segment file.
void padToSector(IoBuffer* buffer)
{
    const uint32_t sector = sectorSizeOf(buffer->segment);
    const uint64_t t = alignmentLength(buffer->fill, sector);
    if (t == 0)
        return;
    if (buffer->fill + t > app->ioBufferSize) { // cannot happen: every append leaves room for this
        app->stateFlags.Set(SF_ERROR);
        return;
    }
    writeJunk(buffer->data + buffer->fill, static_cast<uint32_t>(t));
    buffer->fill += static_cast<uint32_t>(t);
    if (buffer->segment >= 0 && buffer->segment <= SegmentCapacity)
        app->segmentTable[buffer->segment].filePos += static_cast<uint32_t>(t);
}

// ------------------------------------------------------------- failures

int fail(const char* text)
{
    ShowMessage(app->mainWindow, text, "Fatal error", MB_ICONERROR);
    app->stateFlags.Set(SF_ERROR);
    return -1;
}

int noBuffer() { return fail("Sorry, no more I/O buffers available, reduce datarate!"); }

// Past the end of the plan nothing is written; the callbacks report the
// full disc themselves.
bool segmentUsable(int segment)
{
    return segment >= 0 && segment <= SegmentCapacity && app->segmentTable[segment].disc >= 0;
}

// The most a chunk of `size` payload bytes occupies in its file.
uint64_t worstOccupancy(uint32_t size, bool align, uint32_t sector)
{
    return 8ull + size + 1 + (align ? sector + 7ull : 0);
}

// Refuses chunks the index or the segment file could not describe any more.
int checkRoom(const SegmentSlot& slot, uint32_t records, uint64_t bytes)
{
    if (!app->indexBuffer || app->indexLength / sizeof(IndexRecord) + records > IndexRecordCapacity)
        return fail("Sorry, the capture index is full (2332800 chunks), the capture stops here!");
    // File offsets and sizes are 32-bit: the file must stay below 4 GB
    // with its index.
    if (slot.filePos + bytes + slot.indexBytes + 16ull * records > 0xFFFFFFFFull)
        return fail("Sorry, the segment file would grow beyond 4 GB, the capture stops here!");
    return 0;
}

void account(SegmentSlot& slot, uint8_t kind, uint32_t size, uint32_t occupied)
{
    const IndexRecord record{kind, slot.filePos, size};
    std::memcpy(app->indexBuffer + app->indexLength, &record, sizeof record);
    app->indexLength += sizeof record;
    slot.filePos += occupied;
    slot.indexBytes += 16;
}

// Makes currentIoBuffer one of this segment that can take a chunk ending at
// chunkEnd(fill, size); hands over a buffer that cannot.
int bufferFor(int segment, uint32_t size, bool align, uint32_t sector)
{
    IoBuffer* current = app->currentIoBuffer;
    if (current && (current->segment != segment || chunkEnd(current->fill, size, align, sector) > app->ioBufferSize))
        HandOverIoBuffer();
    return GetIoBuffer() == 0 ? 0 : noBuffer();
}

uint8_t* putHeader(uint8_t* at, const char (&tag)[5], uint32_t size)
{
    const uint32_t code = FourCC(tag);
    std::memcpy(at, &code, 4);
    std::memcpy(at + 4, &size, 4);
    return at + 8;
}

// Closes a chunk whose payload has just been written: pad byte, then with
// alignment the JUNK chunk. Returns the bytes the chunk occupies.
uint32_t finishChunk(IoBuffer* buffer, uint32_t start, uint32_t size, bool align, uint32_t sector)
{
    buffer->fill = start + 8 + size;
    if (size & 1)
        buffer->data[buffer->fill++] = 0;
    if (align) {
        const uint32_t t = static_cast<uint32_t>(alignmentLength(buffer->fill, sector));
        if (t) {
            writeJunk(buffer->data + buffer->fill, t);
            buffer->fill += t;
        }
    }
    return buffer->fill - start;
}

void releaseAudioHead()
{
    EnterCriticalSection(app->stateLock);
    AudioBlock* block = app->audioQueue;
    app->audioQueue = block->nextInQueue;
    block->nextInQueue = nullptr;
    block->state.store(AUDIO_BLOCK_FREE);
    app->audioBlocksInUse.fetch_sub(1);
    LeaveCriticalSection(app->stateLock);
}

// Copies `size` bytes of queued samples to `out`, silence where the queue
// runs dry; fully read blocks go back to the pool.
void takeAudio(uint8_t* out, uint32_t size)
{
    const WAVEFORMATEX* wave = app->waveFormat;
    const int silence = wave && wave->wBitsPerSample == 8 ? 128 : 0;
    while (size > 0) {
        AudioBlock* block = app->audioQueue;
        if (!block) {
            std::memset(out, silence, size);
            return;
        }
        const uint32_t held = std::min(block->size, block->capacity);
        const uint32_t available = held > block->readPos ? held - block->readPos : 0;
        const uint32_t n = std::min(available, size);
        std::memcpy(out, block->data + block->readPos, n);
        block->readPos += n;
        out += n;
        size -= n;
        if (block->readPos >= held)
            releaseAudioHead();
    }
}

int appendAudioPiece(int segment, uint32_t size, bool align, uint32_t sector)
{
    if (bufferFor(segment, size, align, sector) != 0)
        return -1;
    IoBuffer* buffer = app->currentIoBuffer;
    const uint32_t start = buffer->fill;
    takeAudio(putHeader(buffer->data + start, "01wb", size), size);
    const uint32_t occupied = finishChunk(buffer, start, size, align, sector);
    SegmentSlot& slot = app->segmentTable[segment];
    account(slot, INDEX_AUDIO, size, occupied);
    slot.audioChunks += 1;
    slot.audioBytes += size;
    HandOverIoBuffer();
    return 0;
}

#if defined(__x86_64__)
// Unaligned loads, aligned streaming stores of whole 64-byte lines; the
// caller copies the unaligned head and the short end.
__attribute__((target("avx2"))) void streamLinesAvx2(uint8_t* to, const uint8_t* from, size_t lines)
{
    for (size_t i = 0; i < lines; ++i, to += 64, from += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + 32), b);
    }
}

void streamLinesSse2(uint8_t* to, const uint8_t* from, size_t lines)
{
    for (size_t i = 0; i < lines; ++i, to += 64, from += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
}

const bool haveAvx2 = [] {
    __builtin_cpu_init(); // this may run before the library's own initialiser
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace

void CopyFrame(void* to, const void* from, uint32_t size, uint32_t streamFrom)
{
#if defined(__x86_64__)
    if (size >= streamFrom && size >= 4096) {
        auto* out = static_cast<uint8_t*>(to);
        const auto* in = static_cast<const uint8_t*>(from);
        const size_t head = (64 - (reinterpret_cast<uintptr_t>(out) & 63)) & 63;
        std::memcpy(out, in, head);
        out += head;
        in += head;
        const size_t lines = (size - head) / 64;
        if (haveAvx2)
            streamLinesAvx2(out, in, lines);
        else
            streamLinesSse2(out, in, lines);
        // The stores are weakly ordered: they must be visible before the
        // buffer is handed to another thread.
        _mm_sfence();
        std::memcpy(out + lines * 64, in + lines * 64, size - head - lines * 64);
        return;
    }
#endif
    (void)streamFrom;
    std::memcpy(to, from, size);
}

// ------------------------------------------------------------- pools

int AllocateBuffers(uint32_t largestChunk, uint32_t sectorSize, bool forPlayer)
{
    FreeBuffers();
    const uint32_t sector = sectorSize ? sectorSize : UnknownSectorSize;
    uint64_t size = static_cast<uint64_t>(largestChunk) + sector + 8;
    if (app->stateFlags.Test(SF_SECTOR_ALIGN))
        size = (size + sector - 1) / sector * sector;
    if (size > 0x7FFFFFFFu) // the player's staging buffer is twice this
        return -1;
    app->ioBufferSize = static_cast<uint32_t>(size);

    const int ioCount = forPlayer ? 0 : IoBufferCount;
    const int videoCount = forPlayer ? PlayerVideoBlockCount : CaptureVideoBlockCount;
    const int audioCount = forPlayer ? PlayerAudioBlockCount : CaptureAudioBlockCount;
    // The player reads a chunk together with its pad byte and the next
    // chunk's header, straight into its block.
    const size_t blockBytes = std::max<size_t>(largestChunk + (forPlayer ? size_t{PlayerBlockTrail} : 0), 1);

    bool ok = true;
    app->ioBufferPool = allocateRecords<IoBuffer>(ioCount);
    app->videoBlockPool = allocateRecords<VideoBlock>(videoCount);
    app->audioBlockPool = allocateRecords<AudioBlock>(audioCount);
    ok = (ioCount == 0 || app->ioBufferPool) && app->videoBlockPool && app->audioBlockPool;
    for (IoBuffer* b = app->ioBufferPool; ok && b; b = b->nextInPool) {
        b->memory = static_cast<uint8_t*>(VirtualAlloc(app->ioBufferSize + size_t{WriterBlockSize}));
        b->data = b->memory;
        ok = b->memory != nullptr;
    }
    for (VideoBlock* b = app->videoBlockPool; ok && b; b = b->nextInPool)
        ok = (b->data = static_cast<uint8_t*>(VirtualAlloc(blockBytes))) != nullptr;
    for (AudioBlock* b = app->audioBlockPool; ok && b; b = b->nextInPool) {
        ok = (b->data = static_cast<uint8_t*>(VirtualAlloc(blockBytes))) != nullptr;
        b->capacity = largestChunk;
    }
    if (ok && forPlayer) {
        app->frameBuffer = static_cast<uint8_t*>(VirtualAlloc(blockBytes));
        // Two halves: the reader copies out of one while the next read goes
        // into the other (player/read_ahead.h). Reads of a few megabytes at
        // the least: smaller ones pay a request's cost too often. Both in
        // large pages: a request takes at most so many physically
        // contiguous pieces (254 on a virtio disc), so a 4 MiB read into 4
        // KiB pages went to the disc as five requests, into 2 MiB pages as
        // one.
        uint64_t staging = 2ull * app->ioBufferSize;
        if (staging < MinimumStagingRead)
            staging = (MinimumStagingRead + sector - 1) / sector * sector;
        app->stagingReadSize = static_cast<uint32_t>(staging);
        app->stagingBuffer = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
        app->stagingSpare = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
        ok = app->frameBuffer && app->stagingBuffer && app->stagingSpare;
    }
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
    for (IoBuffer* b = app->ioBufferPool; b; b = b->nextInPool) {
        b->inUse = 0;
        b->fill = 0;
        b->nextInQueue = nullptr;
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
        b->inUse.store(1, std::memory_order_relaxed);
        b->segment = app->currentSegment;
        // Every chunk accounted so far lies in buffers handed over before
        // this one, so the segment's filePos is where this buffer lands.
        const int s = b->segment;
        const uint32_t lands = s >= 0 && s <= SegmentCapacity ? app->segmentTable[s].filePos : 0;
        b->data = b->memory + lands % WriterBlockSize;
        b->fill = 0;
        b->nextInQueue = nullptr;
        app->currentIoBuffer = b;
        app->ioBuffersInUse.fetch_add(1);
        return 0;
    }
    return -1;
}

void HandOverIoBuffer()
{
    IoBuffer* buffer = app->currentIoBuffer;
    if (!buffer)
        return;
    if (app->stateFlags.Test(SF_SECTOR_ALIGN))
        padToSector(buffer);
    EnterCriticalSection(app->stateLock);
    LinkAtQueueTail(app->writerQueue, buffer);
    app->currentIoBuffer = nullptr;
    LeaveCriticalSection(app->stateLock);
    if (app->writerWake)
        app->writerWake->Release();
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

// ------------------------------------------------------------- chunks

int AppendVideoChunk(const void* data, uint32_t size, uint32_t flags, double time)
{
    const int segment = app->currentSegment;
    if (!segmentUsable(segment) || (size > 0 && !data))
        return -1;
    const bool align = app->stateFlags.Test(SF_SECTOR_ALIGN);
    const uint32_t sector = sectorSizeOf(segment);
    SegmentSlot& slot = app->segmentTable[segment];
    if (chunkEnd(0, size, align, sector) > app->ioBufferSize)
        return app->ioBufferPool ? fail("Sorry, a video frame is larger than the I/O buffers, the capture stops here!")
                                 : noBuffer();
    if (checkRoom(slot, 1, worstOccupancy(size, align, sector)) != 0 || bufferFor(segment, size, align, sector) != 0)
        return -1;

    IoBuffer* buffer = app->currentIoBuffer;
    const uint32_t start = buffer->fill;
    uint8_t* payload = putHeader(buffer->data + start, "00db", size);
    if (size > 0)
        CopyFrame(payload, data, size, StreamToIoBufferBytes);
    // Empty chunks (dropped frames) get no alignment chunk of their own.
    const uint32_t occupied = finishChunk(buffer, start, size, align && size > 0, sector);

    account(slot, (flags & VideoKeyFrameFlag) ? INDEX_VIDEO_KEY : INDEX_VIDEO, size, occupied);
    slot.videoChunks += 1;
    slot.lastFrameTime = time;

    if (size > 0 || buffer->fill > sector)
        HandOverIoBuffer();
    return 0;
}

uint8_t* PlaceQueuedFrame(VideoBlock* block, uint32_t size)
{
    block->ioBuffer = nullptr;
    const int segment = app->currentSegment;
    if (size == 0 || app->stateFlags.Test(SF_SECTOR_ALIGN) || !segmentUsable(segment) ||
        app->placedFrames >= MaxPlacedFrames || app->ioBuffersInUse + 2 + IoBufferCount / 4 > IoBufferCount)
        return nullptr;
    const uint32_t sector = sectorSizeOf(segment);
    if (chunkEnd(0, size, false, sector) > app->ioBufferSize)
        return nullptr; // AppendVideoChunk refuses it with its message
    for (IoBuffer* b = app->ioBufferPool; b; b = b->nextInPool) {
        if (b->inUse.load(std::memory_order_acquire) != 0)
            continue;
        b->inUse.store(1, std::memory_order_relaxed);
        b->fill = 0;
        b->nextInQueue = nullptr;
        app->ioBuffersInUse.fetch_add(1);
        app->placedFrames += 1;
        block->ioBuffer = b;
        // Where a chunk appended now would start: the likeliest place.
        block->ioOffset = app->segmentTable[segment].filePos % WriterBlockSize + 8;
        return b->memory + block->ioOffset;
    }
    return nullptr;
}

void ReleasePlacedFrame(VideoBlock* block)
{
    IoBuffer* b = block->ioBuffer;
    if (!b)
        return;
    block->ioBuffer = nullptr;
    b->fill = 0;
    b->inUse.store(0, std::memory_order_release);
    app->ioBuffersInUse.fetch_sub(1);
    app->placedFrames -= 1;
}

void ReleasePlacedFrames()
{
    EnterCriticalSection(app->stateLock);
    for (VideoBlock* b = app->videoQueue; b; b = b->nextInQueue)
        ReleasePlacedFrame(b);
    LeaveCriticalSection(app->stateLock);
}

int AppendQueuedVideoChunk(VideoBlock* block)
{
    IoBuffer* placed = block->ioBuffer;
    const uint32_t size = block->size;
    const int segment = app->currentSegment;
    const uint32_t sector = sectorSizeOf(segment);
    if (!placed || app->currentIoBuffer || app->stateFlags.Test(SF_SECTOR_ALIGN) || !segmentUsable(segment) ||
        chunkEnd(0, size, false, sector) > app->ioBufferSize) {
        const uint8_t* data = placed ? placed->memory + block->ioOffset : block->data;
        const int result = AppendVideoChunk(data, size, block->flags, block->time);
        ReleasePlacedFrame(block);
        return result;
    }
    SegmentSlot& slot = app->segmentTable[segment];
    if (checkRoom(slot, 1, worstOccupancy(size, false, sector)) != 0) {
        ReleasePlacedFrame(block);
        return -1;
    }
    block->ioBuffer = nullptr;
    app->placedFrames -= 1;
    placed->segment = segment;
    placed->data = placed->memory + (block->ioOffset - 8);
    placed->fill = 0;
    placed->nextInQueue = nullptr;
    app->currentIoBuffer = placed;
    putHeader(placed->data, "00db", size);
    const uint32_t occupied = finishChunk(placed, 0, size, false, sector);
    account(slot, (block->flags & VideoKeyFrameFlag) ? INDEX_VIDEO_KEY : INDEX_VIDEO, size, occupied);
    slot.videoChunks += 1;
    slot.lastFrameTime = block->time;
    HandOverIoBuffer();
    return 0;
}

int AppendAudioChunk(uint32_t size)
{
    const int segment = app->currentSegment;
    if (!segmentUsable(segment))
        return -1;
    const bool align = app->stateFlags.Test(SF_SECTOR_ALIGN);
    const uint32_t sector = sectorSizeOf(segment);
    const WAVEFORMATEX* wave = app->waveFormat;
    const uint32_t blockAlign = wave && wave->nBlockAlign ? wave->nBlockAlign : 1;

    // The largest whole number of sample blocks a fresh buffer takes with
    // its header, pad byte and any alignment chunk.
    uint32_t piece = size;
    if (chunkEnd(0, size, align, sector) > app->ioBufferSize) {
        const uint64_t overhead = worstOccupancy(0, align, sector);
        const uint64_t room = app->ioBufferSize > overhead ? app->ioBufferSize - overhead : 0;
        piece = static_cast<uint32_t>(room / blockAlign * blockAlign);
        if (piece == 0)
            return noBuffer();
    }
    const uint32_t pieces = size == 0 ? 1 : (size + piece - 1) / piece;
    SegmentSlot& slot = app->segmentTable[segment];
    if (checkRoom(slot, pieces, size + pieces * worstOccupancy(0, align, sector)) != 0)
        return -1;

    uint32_t left = size;
    do {
        const uint32_t n = std::min(left, piece);
        if (appendAudioPiece(segment, n, align, sector) != 0)
            return -1;
        left -= n;
    } while (left > 0);
    return 0;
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
