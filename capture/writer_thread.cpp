// The writer holds stateLock only to unlink the queue and to give buffers
// back, never while writing, so the capture (on the user-interface thread)
// is never held up by the disc.
//
// Unbuffered files are written in whole 4096-byte blocks at block
// boundaries. Sector-aligned buffers are whole 512-byte sectors, but the
// 2048-byte header and 512-byte alignment leave their file offsets anywhere
// inside a block; discs with 4096-byte physical blocks and the file system
// then turn every transfer into read-modify-write cycles and run at a
// fraction of their speed. So the writer carries the partial block at the
// end of what it wrote (the "tail") in memory and completes it with the
// start of the next buffer. Since a buffer's memory lies at the same offset
// inside a block as its data in the file (GetIoBuffer sees to that), the
// rest of each buffer goes to the device straight from the buffer. When a
// pass ends the tail is written as it stands, so the file is complete
// whenever the writer is idle; the next pass reads that block back and
// writes it again, completed.
#include "capture/writer_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/app_state.h"
#include "app/trace.h"
#include "capture/io_buffers.h"
#include "capture/readback.h"
#include "capture/segment_finish.h"

namespace {

constexpr uint32_t Block = WriterBlockSize;
constexpr uint32_t Sector = 512; // what unbuffered transfers need at least
constexpr uint32_t MaxRunBuffers = 64;
constexpr uint64_t MaxRunBytes = 8u << 20;

std::mutex observerMutex;
WriteObserver observer;

std::mutex failureMutex;
WriterFailure failure; // the first one
std::atomic<bool> failed{false};
// Per segment: where its data that reached the disc ends; NotFailed when no
// write of it failed. A segment whose write failed gets nothing more, so
// what is on disc stays whole; the others go on.
constexpr int64_t NotFailed = -2;
std::atomic<int64_t> goodEnds[SegmentCapacity + 2];
struct GoodEndsInit {
    GoodEndsInit()
    {
        for (auto& g : goodEnds)
            g = NotFailed;
    }
} goodEndsInit;

// Per segment: the disc space taken for it so far, and the chunks it was
// given, whose index needs room. The writer's while it writes;
// ResetWriterFailure clears them on the user-interface thread while the
// writer is idle.
struct Room {
    int64_t reservedTo = 0;
    uint64_t chunks = 0;
    bool unsupported = false; // the file system cannot reserve
};
Room rooms[SegmentCapacity + 1];

std::atomic<int64_t>& goodEndOf(int segment)
{
    return goodEnds[segment >= 0 && segment <= SegmentCapacity ? segment : SegmentCapacity + 1];
}

void noteFailure(int segment, uint32_t error, int64_t goodEnd = -1)
{
    app->stateFlags.Set(SF_ERROR);
    std::lock_guard<std::mutex> lock(failureMutex);
    std::atomic<int64_t>& g = goodEndOf(segment);
    if (g.load() == NotFailed)
        g = goodEnd;
    if (failed)
        return;
    failure.segment = segment;
    failure.error = error ? error : EIO;
    failure.goodEnd = goodEnd;
    failed = true;
}

struct alignas(Block) Page {
    uint8_t bytes[Block];
};
// A run of buffers completes at most one staged block per buffer, and one
// more is left over as the tail. Used by the writer thread only.
Page pages[MaxRunBuffers + 1];

struct Tail {
    bool active = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    int segment = -1;
    int64_t start = 0;  // file offset of the block, a multiple of Block
    uint32_t bytes = 0; // its data held in pages[page]
    uint32_t page = 0;
    bool dirty = false; // not yet on disc
    int64_t end() const { return start + bytes; }
};
Tail tail;

bool writeAt(int segment, HANDLE file, int64_t offset, const WriteBlock* blocks, uint32_t count)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += blocks[i].size;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        if (observer)
            observer(segment, offset, static_cast<uint32_t>(total));
    }
    uint64_t written = 0;
    if (SetFilePointer(file, offset, FILE_BEGIN) == offset && WriteFileGather(file, blocks, count, &written) &&
        written == total)
        return true;
    // Everything before this write, and what of it did reach the file, is
    // on disc: the capture keeps that much of the segment.
    noteFailure(segment, GetLastError(), offset + static_cast<int64_t>(written));
    return false;
}

// Puts the tail on disc as it stands and forgets it; the file position is
// then the end of the data.
bool dropTail()
{
    bool ok = true;
    if (tail.active && tail.dirty && tail.bytes > 0) {
        const WriteBlock b{pages[tail.page].bytes, tail.bytes};
        ok = writeAt(tail.segment, tail.file, tail.start, &b, 1);
    }
    tail.active = false;
    return ok;
}

// Buffers whose data is whole sectors, lying in memory where they land in
// the file modulo Block, on an unbuffered file: these are re-blocked.
bool canReblock(HANDLE file, int64_t position, IoBuffer* const* run, uint32_t count)
{
    if (!FileIsUnbuffered(file) || position < 0 || position % Sector != 0)
        return false;
    int64_t p = position;
    for (uint32_t i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<uintptr_t>(run[i]->data);
        if (run[i]->fill % Sector != 0 || (address - static_cast<uintptr_t>(p)) % Block != 0)
            return false;
        p += run[i]->fill;
    }
    return true;
}

// The tail for data that continues at `position`: the one in memory, or
// the block's beginning read back from the file.
bool takeUpTail(int segment, HANDLE file, int64_t position)
{
    if (tail.active && tail.file == file && tail.end() == position)
        return true;
    if (!dropTail())
        return false;
    tail = Tail{true, file, segment, position - position % Block, 0, 0, false};
    const uint32_t need = static_cast<uint32_t>(position - tail.start);
    if (need > 0) {
        uint32_t got = 0;
        if (SetFilePointer(file, tail.start, FILE_BEGIN) != tail.start ||
            !ReadFile(file, pages[0].bytes, Block, &got) || got < need) {
            tail.active = false;
            // Left elsewhere, the file would take the run over data it
            // holds: the segment ends where its data ended.
            if (SetFilePointer(file, position, FILE_BEGIN) != position)
                noteFailure(segment, GetLastError(), position);
            return false;
        }
        tail.bytes = need;
    }
    return true;
}

bool writeReblocked(int segment, HANDLE file, IoBuffer* const* run, uint32_t count)
{
    // The tail's block goes first, completed by the start of the run.
    if (tail.page != 0) {
        std::memcpy(pages[0].bytes, pages[tail.page].bytes, tail.bytes);
        tail.page = 0;
    }
    WriteBlock blocks[2 * MaxRunBuffers];
    uint32_t n = 0;
    const int64_t writeStart = tail.start;
    int64_t written = 0;
    uint32_t page = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const IoBuffer* b = run[i];
        uint32_t used = 0;
        if (tail.bytes > 0) {
            used = std::min(b->fill, Block - tail.bytes);
            std::memcpy(pages[page].bytes + tail.bytes, b->data, used);
            tail.bytes += used;
            if (tail.bytes < Block)
                continue; // the whole buffer went into the block
            blocks[n++] = {pages[page].bytes, Block};
            written += Block;
            ++page;
            tail.bytes = 0;
        }
        const uint32_t rest = b->fill - used;
        const uint32_t whole = rest / Block * Block;
        if (whole > 0) {
            blocks[n++] = {b->data + used, whole};
            written += whole;
        }
        std::memcpy(pages[page].bytes, b->data + used + whole, rest - whole);
        tail.bytes = rest - whole;
    }
    tail.page = page;
    tail.start = writeStart + written;
    tail.dirty = tail.bytes > 0;
    bool ok = n == 0 || writeAt(segment, file, writeStart, blocks, n);
    return SetFilePointer(file, tail.end(), FILE_BEGIN) == tail.end() && ok;
}

bool writePlain(int segment, HANDLE file, int64_t position, IoBuffer* const* run, uint32_t count)
{
    WriteBlock blocks[MaxRunBuffers];
    for (uint32_t i = 0; i < count; ++i)
        blocks[i] = {run[i]->data, run[i]->fill};
    return writeAt(segment, file, position, blocks, count);
}

// Makes sure the disc holds the run and the segment's whole index after
// it; false when it cannot (the disc is full).
bool keepRoom(int segment, HANDLE file, int64_t position, IoBuffer* const* run, uint32_t count)
{
    Room& room = rooms[segment];
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        bytes += run[i]->fill;
        room.chunks += run[i]->chunks;
    }
    const int64_t need = position + static_cast<int64_t>(bytes + IndexChunkBytes(room.chunks));
    if (room.unsupported || need <= room.reservedTo)
        return true;
    const int64_t from = position - position % Block;
    for (const int64_t to : {need + WriterReserveStep, need}) {
        if (ReserveFileSpace(file, from, to - from)) {
            room.reservedTo = to;
            return true;
        }
        const uint32_t error = GetLastError();
        if (error != ENOSPC && error != EDQUOT) {
            room.unsupported = true; // a full disc then shows as a failed write
            return true;
        }
    }
    return false;
}

// Writes a run of buffers of one segment, in order, where the file's data
// ends. A failed write sets SF_ERROR; the capture callbacks report it.
void writeRun(IoBuffer* const* run, uint32_t count)
{
    const int segment = run[0]->segment;
    // Every buffer of the segments before this one is written: they are
    // finished now, so that no later fault can touch them.
    if (segment > 0 && segment <= SegmentCapacity) {
        if (tail.active && tail.segment < segment)
            dropTail(); // a failure is noted by the write
        FinishSegmentsBefore(segment);
    }
    // After a failed write nothing more goes to that segment: it ends
    // where the disc refused, and the capture finalises it as it is.
    if (goodEndOf(segment).load() != NotFailed) {
        if (tail.active && tail.segment == segment)
            tail.active = false;
        return;
    }
    if (segment < 0 || segment > SegmentCapacity) {
        dropTail();
        noteFailure(segment, EINVAL);
        return;
    }
    const HANDLE file = app->segmentTable[segment].file;
    if (tail.active && tail.file != file && !dropTail())
        noteFailure(tail.segment, GetLastError());
    const int64_t position = tail.active ? tail.end() : SetFilePointer(file, 0, FILE_CURRENT);
    if (position >= 0 && !keepRoom(segment, file, position, run, count)) {
        // The segment ends with the data before this run, whole chunks all.
        if (tail.active && tail.segment == segment)
            dropTail();
        noteFailure(segment, ENOSPC, position);
        return;
    }
    bool ok;
    if (canReblock(file, position, run, count) && takeUpTail(segment, file, position)) {
        ok = writeReblocked(segment, file, run, count);
    } else {
        ok = dropTail();
        if (goodEndOf(segment).load() != NotFailed)
            return; // noted where it failed
        ok = writePlain(segment, file, SetFilePointer(file, 0, FILE_CURRENT), run, count) && ok;
    }
    if (!ok)
        noteFailure(segment, GetLastError());
}

} // namespace

void SetWriteObserver(WriteObserver o)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(o);
}

bool WriterFailed(WriterFailure* out)
{
    // Asked after every frame: no lock while nothing failed.
    if (!failed.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(failureMutex);
    if (failed && out)
        *out = failure;
    return failed;
}

void ResetWriterFailure()
{
    std::lock_guard<std::mutex> lock(failureMutex);
    failed = false;
    failure = WriterFailure{};
    for (auto& g : goodEnds)
        g = NotFailed;
    for (Room& r : rooms)
        r = Room{};
}

void ReportSegmentFailure(int segment, uint32_t error) { noteFailure(segment, error, -1); }

bool SegmentWriteFailed(int segment, int64_t* goodEnd)
{
    const int64_t g = goodEndOf(segment).load();
    if (g == NotFailed)
        return false;
    if (goodEnd)
        *goodEnd = g;
    return true;
}

Semaphore& BuffersReturned()
{
    static Semaphore returned;
    return returned;
}

void WriterThread()
{
    bool wait = true;
    for (;;) {
        if (wait)
            app->writerWake->Wait();

        EnterCriticalSection(app->stateLock);
        IoBuffer* taken = captureBuffers.writerQueue.TakeAll();
        // A wake-up may find the queue already written (several hand-overs
        // collapse into one wake-up, or none follows the last); the writer
        // stays idle then.
        if (taken)
            app->stateFlags.Clear(SF_WRITER_IDLE);
        LeaveCriticalSection(app->stateLock);

        while (taken) {
            // Consecutive buffers of one segment go out in one transfer.
            IoBuffer* run[MaxRunBuffers];
            uint32_t count = 0;
            uint64_t bytes = 0;
            do {
                bytes += taken->fill;
                run[count++] = taken;
                taken = taken->nextInQueue; // read before the buffer is given back
            } while (taken && taken->segment == run[0]->segment && count < MaxRunBuffers &&
                     bytes + taken->fill <= MaxRunBytes);
            writeRun(run, count);
            // Idle means on disc: the files may be finalised next.
            if (!taken) {
                const int at = tail.segment;
                if (!dropTail())
                    noteFailure(at, GetLastError());
            }

            EnterCriticalSection(app->stateLock);
            for (uint32_t i = 0; i < count; ++i) {
                captureBuffers.io.GiveBack(run[i]);
                run[i]->inUse.store(0, std::memory_order_release);
            }
            captureBuffers.io.CountReturned(count);
            if (!taken)
                app->stateFlags.Set(SF_WRITER_IDLE);
            LeaveCriticalSection(app->stateLock);
            BuffersReturned().Release();
            if (!taken)
                ReadBackWriterIdle();
        }

        if (app->stateFlags.Test(SF_QUIT)) {
            EnterCriticalSection(app->stateLock);
            const bool more = !captureBuffers.writerQueue.Empty();
            LeaveCriticalSection(app->stateLock);
            if (!more)
                break;
            wait = false;
        } else {
            wait = true;
        }
    }
    Trace("writer exits");
    app->threadExit->Release();
}
