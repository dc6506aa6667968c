// The appending of chunks to IoBuffers. A chunk goes into the current
// IoBuffer only when it fits there whole, with its pad byte and its
// alignment chunk; otherwise the buffer is handed over first and the chunk
// starts a fresh one, which a chunk of the largest size always fits. Audio
// amounts larger than a fresh buffer holds are split into several chunks.
#include "capture/io_chunks.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "app/app_state.h"
#include "avi/index_chunk.h"
#include "capture/frame_copy.h"
#include "capture/io_buffers.h"
#include "platform/riff.h"
#include "settings/disc_list.h"

namespace {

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
    const uint64_t end = fill + ChunkSpan(size);
    return align ? end + alignmentLength(end, sector) : end;
}

// Goes on where the buffer's chunks end.
RiffWriter chunkWriter(IoBuffer* buffer) { return RiffWriter(buffer->data, buffer->capacity, buffer->fill); }

// Brings a buffer of empty chunks to a whole number of sectors; the JUNK
// bytes become part of its segment file.
void padToSector(IoBuffer* buffer)
{
    const uint32_t sector = sectorSizeOf(buffer->segment);
    const uint64_t t = alignmentLength(buffer->fill, sector);
    if (t == 0)
        return;
    assert(buffer->fill + t <= buffer->capacity && "every append leaves room for this");
    RiffWriter w = chunkWriter(buffer);
    w.junk(static_cast<uint32_t>(t));
    buffer->fill = w.tell();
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

int noBuffer() { return fail("Sorry, no more I/O buffers available, reduce the data rate!"); }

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
// The index holds the records of the segments not finished yet; the plan
// keeps them to two segments of at most half the index each, so it is full
// only when the writer has fallen a whole segment behind.
int checkRoom(const SegmentSlot& slot, uint32_t records, uint64_t bytes)
{
    const uint64_t held = app->indexRecords - app->indexRecordsDone.load(std::memory_order_acquire);
    if (!app->indexBuffer || held + records > IndexRecordCapacity)
        return fail("Sorry, the capture index is full (2332800 chunks), the capture stops here!");
    // File offsets and sizes are 32-bit: the file must stay below 4 GB
    // with its index.
    if (slot.filePos + bytes + slot.indexBytes + uint64_t{IndexEntryBytes} * records > 0xFFFFFFFFull)
        return fail("Sorry, the segment file would grow beyond 4 GB, the capture stops here!");
    return 0;
}

void account(SegmentSlot& slot, uint8_t kind, uint32_t size, uint32_t occupied)
{
    const IndexRecord record{kind, slot.filePos, size};
    std::memcpy(app->indexBuffer + app->indexLength, &record, sizeof record);
    app->indexLength = (app->indexLength + sizeof record) % IndexBufferBytes;
    app->indexRecords += 1;
    slot.filePos += occupied;
    slot.indexBytes += IndexEntryBytes;
    if (captureBuffers.current)
        captureBuffers.current->chunks += 1;
}

void accountVideo(SegmentSlot& slot, uint32_t flags, uint32_t size, uint32_t occupied, double time)
{
    account(slot, (flags & VideoKeyFrameFlag) ? INDEX_VIDEO_KEY : INDEX_VIDEO, size, occupied);
    slot.videoChunks += 1;
    slot.lastFrameTime = time;
    app->framesWritten += 1;
}

// Makes the current buffer one of this segment that can take a chunk ending at
// chunkEnd(fill, size); hands over a buffer that cannot.
int bufferFor(int segment, uint32_t size, bool align, uint32_t sector)
{
    IoBuffer* current = captureBuffers.current;
    if (current && (current->segment != segment || chunkEnd(current->fill, size, align, sector) > current->capacity))
        HandOverIoBuffer();
    return GetIoBuffer() == 0 ? 0 : noBuffer();
}

// Closes a chunk whose payload has just been claimed: its size and pad
// byte, then with alignment the JUNK chunk. Returns the bytes the chunk
// occupies.
uint32_t closeChunk(IoBuffer* buffer, RiffWriter& w, uint32_t start, bool align, uint32_t sector)
{
    w.end(start);
    if (align) {
        const uint32_t t = static_cast<uint32_t>(alignmentLength(w.tell(), sector));
        if (t)
            w.junk(t);
    }
    assert(!w.overflowed() && "every chunk is checked against the buffer first");
    buffer->fill = w.tell();
    return buffer->fill - start;
}

void releaseAudioHead()
{
    EnterCriticalSection(app->stateLock);
    captureBuffers.audio.Release(captureBuffers.audioQueue.PopFront());
    LeaveCriticalSection(app->stateLock);
}

// Copies `size` bytes of queued samples to `out`, silence where the queue
// runs dry; fully read blocks go back to the pool.
void takeAudio(uint8_t* out, uint32_t size)
{
    const WAVEFORMATEX* wave = app->waveFormat;
    const int silence = wave && wave->wBitsPerSample == 8 ? 128 : 0;
    while (size > 0) {
        AudioBlock* block = captureBuffers.audioQueue.Front();
        if (!block) {
            std::memset(out, silence, size);
            return;
        }
        const uint32_t held = std::min(block->size, block->capacity);
        const uint32_t available = held > block->copied ? held - block->copied : 0;
        const uint32_t n = std::min(available, size);
        std::memcpy(out, block->data + block->copied, n);
        block->copied += n;
        out += n;
        size -= n;
        if (block->copied >= held)
            releaseAudioHead();
    }
}

int appendAudioPiece(int segment, uint32_t size, bool align, uint32_t sector)
{
    if (bufferFor(segment, size, align, sector) != 0)
        return -1;
    IoBuffer* buffer = captureBuffers.current;
    RiffWriter w = chunkWriter(buffer);
    const uint32_t start = w.begin(FourCC("01wb"));
    if (uint8_t* payload = w.claim(size))
        takeAudio(payload, size);
    const uint32_t occupied = closeChunk(buffer, w, start, align, sector);
    SegmentSlot& slot = app->segmentTable[segment];
    account(slot, INDEX_AUDIO, size, occupied);
    slot.audioChunks += 1;
    slot.audioBytes += size;
    HandOverIoBuffer();
    return 0;
}

} // namespace

void HandOverIoBuffer()
{
    IoBuffer* buffer = captureBuffers.current;
    if (!buffer)
        return;
    if (app->stateFlags.Test(SF_SECTOR_ALIGN))
        padToSector(buffer);
    EnterCriticalSection(app->stateLock);
    // From here on it holds only what its chunks took.
    captureBuffers.io.Shrink(buffer, static_cast<uint64_t>(buffer->data - buffer->memory) + buffer->fill);
    buffer->capacity = buffer->fill;
    captureBuffers.writerQueue.PushBack(buffer);
    captureBuffers.current = nullptr;
    LeaveCriticalSection(app->stateLock);
    if (app->writerWake)
        app->writerWake->Release();
}

int AppendVideoChunk(const void* data, uint32_t size, uint32_t flags, double time)
{
    const int segment = app->currentSegment;
    if (!segmentUsable(segment) || (size > 0 && !data))
        return -1;
    const bool align = app->stateFlags.Test(SF_SECTOR_ALIGN);
    const uint32_t sector = sectorSizeOf(segment);
    SegmentSlot& slot = app->segmentTable[segment];
    if (chunkEnd(0, size, align, sector) > captureBuffers.ioBufferSize)
        return captureBuffers.io.First()
                   ? fail("Sorry, a video frame is larger than the I/O buffers, the capture stops here!")
                   : noBuffer();
    if (checkRoom(slot, 1, worstOccupancy(size, align, sector)) != 0 || bufferFor(segment, size, align, sector) != 0)
        return -1;

    IoBuffer* buffer = captureBuffers.current;
    RiffWriter w = chunkWriter(buffer);
    const uint32_t start = w.begin(FourCC("00db"));
    uint8_t* payload = w.claim(size);
    if (payload && size > 0)
        CopyFrame(payload, data, size, StreamToIoBufferBytes);
    // Empty chunks (dropped frames) get no alignment chunk of their own.
    const uint32_t occupied = closeChunk(buffer, w, start, align && size > 0, sector);

    accountVideo(slot, flags, size, occupied, time);

    if (size > 0 || buffer->fill > sector)
        HandOverIoBuffer();
    return 0;
}

uint8_t* PlaceQueuedFrame(VideoBlock* block, uint32_t size)
{
    block->ioBuffer = nullptr;
    const int segment = app->currentSegment;
    if (size == 0 || app->stateFlags.Test(SF_SECTOR_ALIGN) || !segmentUsable(segment) ||
        captureBuffers.placedFrames >= MaxPlacedFrames || IoPoolFullness() + 2 + IoBufferCount / 4 > IoBufferCount)
        return nullptr;
    const uint32_t sector = sectorSizeOf(segment);
    if (chunkEnd(0, size, false, sector) > captureBuffers.ioBufferSize)
        return nullptr; // AppendVideoChunk refuses it with its message
    // Where a chunk appended now would start: the likeliest place.
    const uint32_t offset = app->segmentTable[segment].filePos % WriterBlockSize + 8;
    for (IoBuffer* b = captureBuffers.io.First(); b; b = b->nextInPool) {
        if (b->inUse.load(std::memory_order_acquire) != 0)
            continue;
        EnterCriticalSection(app->stateLock);
        // Room for the chunk's header before the frame and its pad byte;
        // two buffers of the largest size are left for the chunks to come.
        const bool room = captureBuffers.io.HasRoom(IoPoolLargestTake(), 2) &&
                          captureBuffers.io.Take(b, uint64_t{offset} + size + 1);
        LeaveCriticalSection(app->stateLock);
        if (!room)
            return nullptr;
        b->inUse.store(1, std::memory_order_relaxed);
        b->fill = 0;
        b->chunks = 0;
        b->capacity = static_cast<uint32_t>(ChunkSpan(size));
        b->nextInQueue = nullptr;
        captureBuffers.io.CountTaken();
        captureBuffers.placedFrames += 1;
        block->ioBuffer = b;
        block->ioOffset = offset;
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
    EnterCriticalSection(app->stateLock);
    captureBuffers.io.GiveBack(b);
    LeaveCriticalSection(app->stateLock);
    b->inUse.store(0, std::memory_order_release);
    captureBuffers.io.CountReturned();
    captureBuffers.placedFrames -= 1;
}

void ReleasePlacedFrames()
{
    EnterCriticalSection(app->stateLock);
    for (VideoBlock* b = captureBuffers.videoQueue.Front(); b; b = b->nextInQueue)
        ReleasePlacedFrame(b);
    LeaveCriticalSection(app->stateLock);
}

int AppendQueuedVideoChunk(VideoBlock* block)
{
    IoBuffer* placed = block->ioBuffer;
    const uint32_t size = block->size;
    const int segment = app->currentSegment;
    const uint32_t sector = sectorSizeOf(segment);
    if (!placed || captureBuffers.current || app->stateFlags.Test(SF_SECTOR_ALIGN) || !segmentUsable(segment) ||
        chunkEnd(0, size, false, sector) > captureBuffers.ioBufferSize) {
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
    captureBuffers.placedFrames -= 1;
    placed->segment = segment;
    placed->data = placed->memory + (block->ioOffset - 8);
    placed->capacity = static_cast<uint32_t>(ChunkSpan(size));
    placed->fill = 0;
    placed->chunks = 0;
    placed->nextInQueue = nullptr;
    captureBuffers.current = placed;
    RiffWriter w = chunkWriter(placed);
    const uint32_t start = w.begin(FourCC("00db"));
    w.claim(size); // the frame is there already
    const uint32_t occupied = closeChunk(placed, w, start, false, sector);
    accountVideo(slot, block->flags, size, occupied, block->time);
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
    const uint32_t blockAlign = WaveBlockAlign();

    // The largest whole number of sample blocks a fresh buffer takes with
    // its header, pad byte and any alignment chunk.
    uint32_t piece = size;
    if (chunkEnd(0, size, align, sector) > captureBuffers.ioBufferSize) {
        const uint64_t overhead = worstOccupancy(0, align, sector);
        const uint64_t room = captureBuffers.ioBufferSize > overhead ? captureBuffers.ioBufferSize - overhead : 0;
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
