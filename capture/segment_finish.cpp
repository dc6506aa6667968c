// Each segment's index comes from the 9-byte records kept in memory while
// capturing; a segment's records follow those of the segments before it.
#include "capture/segment_finish.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "app/app_state.h"
#include "app/status_line.h"
#include "capture/readback.h"
#include "capture/writer_thread.h"
#include "platform/riff.h"

namespace {

// Rounds of giving up chunks for an index that will not fit; each round
// frees at least what the last attempt lacked, so few are ever needed.
constexpr int MaxIndexAttempts = 16;

int nextToFinish = 0;
SegmentOutcome outcomes[SegmentCapacity + 1];

IndexRecord recordAt(uint64_t i)
{
    IndexRecord r;
    std::memcpy(&r, app->indexBuffer + IndexRecordPlace(i), sizeof r);
    return r;
}

bool writeAt(HANDLE file, int64_t offset, const void* bytes, uint32_t count, uint32_t* written)
{
    *written = 0;
    return SetFilePointer(file, offset, FILE_BEGIN) == offset && WriteFile(file, bytes, count, written) &&
           *written == count;
}

bool cutAt(HANDLE file, int64_t size) { return SetFilePointer(file, size, FILE_BEGIN) == size && SetEndOfFile(file); }

// The chunks of a segment that lie whole before `limit`, and where the
// movi data then ends: after a kept chunk's alignment chunk when that is
// whole too, else right after the chunk.
MoviContents keptBefore(uint64_t first, uint32_t count, uint32_t dataEnd, uint64_t limit)
{
    MoviContents k;
    for (uint32_t i = 0; i < count; ++i) {
        const IndexRecord r = recordAt(first + i);
        const uint64_t chunkEnd = static_cast<uint64_t>(r.offset) + ChunkSpan(r.size);
        if (r.offset < k.end || chunkEnd > limit)
            break;
        const uint64_t extent = i + 1 < count ? recordAt(first + i + 1).offset : dataEnd;
        k.end = static_cast<uint32_t>(extent >= chunkEnd && extent <= limit ? extent : chunkEnd);
        k.count(r.kind, r.size);
    }
    return k;
}

// Writes the idx1 chunk of the first `count` records at `at`; *written is
// how much of it reached the file.
bool writeIndex(HANDLE file, uint64_t first, uint32_t count, uint32_t at, uint32_t* written)
{
    IndexChunkWriter index(file, at, count);
    for (uint32_t i = 0; i < count && index.ok(); ++i) {
        const IndexRecord r = recordAt(first + i);
        index.add(r.kind, r.offset, r.size);
    }
    const bool ok = index.finish();
    *written = static_cast<uint32_t>(index.written());
    return ok;
}

int fail(SegmentOutcome& o, const char* why, uint32_t error)
{
    o.why = why;
    o.error = error ? error : EIO;
    return -1;
}

} // namespace

void ResetSegmentFinishing()
{
    nextToFinish = 0;
    app->indexRecords = 0;
    app->indexRecordsDone = 0;
    for (SegmentOutcome& o : outcomes)
        o = SegmentOutcome{};
}

const SegmentOutcome& SegmentOutcomeOf(int n) { return outcomes[std::clamp(n, 0, SegmentCapacity)]; }

void FinishSegmentsBefore(int segment)
{
    const int last = std::min(segment, SegmentCapacity);
    while (nextToFinish < last) {
        const int n = nextToFinish;
        // A failure is kept in the segment's outcome, which the capture's
        // end tells the user.
        FinaliseSegment(n, PlannedSegmentName(n));
    }
}

// Segment n's index from its records `first` to `first + count` and its
// patched header.
static int finishSegment(int n, const std::string& name, uint64_t first, uint64_t accounted)
{
    SegmentSlot& slot = app->segmentTable[n];
    SegmentOutcome& o = outcomes[n];
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(accounted, IndexRecordCapacity));
    const HANDLE file = slot.file;
    if (file == INVALID_HANDLE_VALUE || !app->indexBuffer)
        return fail(o, "the file was not open", EBADF);
    // A file deleted or moved away meanwhile would take everything written
    // to it with it: the user must hear of it, and the capture stop.
    if (name.empty() || !HandleStillNamed(file, name.c_str())) {
        ReportSegmentFailure(n, ENOENT);
        return fail(o, "it was deleted or moved while the capture was writing it", ENOENT);
    }

    int64_t goodEnd = -1;
    uint64_t limit = slot.filePos;
    if (SegmentWriteFailed(n, &goodEnd)) {
        limit = goodEnd < FirstChunkOffset ? FirstChunkOffset : static_cast<uint64_t>(goodEnd);
        WriterFailure failure;
        if (WriterFailed(&failure))
            o.error = failure.segment == n ? failure.error : EIO;
    }
    // The index and the header are no sector multiples.
    SetFileBuffered(file);
    MoviContents k = keptBefore(first, count, slot.filePos, limit);
    bool indexed = false;
    for (int attempt = 0; attempt < MaxIndexAttempts && !indexed; ++attempt) {
        uint32_t written = 0;
        if (writeIndex(file, first, static_cast<uint32_t>(k.chunks()), k.end, &written)) {
            indexed = true;
            break;
        }
        const uint32_t error = GetLastError();
        o.error = error;
        // What the disc or the size limit refused must come off the data.
        const uint32_t total = static_cast<uint32_t>(IndexChunkBytes(k.chunks()));
        const uint64_t lacking = total > written ? total - written : 1;
        cutAt(file, k.end);
        if (k.chunks() == 0 || (error != ENOSPC && error != EFBIG && error != EDQUOT))
            break;
        const uint64_t shorter = k.end > lacking + FirstChunkOffset ? k.end - lacking : FirstChunkOffset;
        k = keptBefore(first, count, slot.filePos, shorter);
    }
    if (!indexed)
        return fail(o, "its index could not be written", o.error);
    const uint32_t size = k.end + (k.chunks() ? static_cast<uint32_t>(IndexChunkBytes(k.chunks())) : 0);
    // Gives back what the failed write left and the space kept for the index.
    if (!cutAt(file, size))
        return fail(o, "its end could not be cut", GetLastError());

    uint8_t image[AviHeaderSize];
    std::memcpy(image, app->aviHeader, AviHeaderSize);
    PatchHeaderImage(image, HeaderOffsets{app->videoHeaderOffset, app->audioHeaderOffset}, k, size,
                     app->audioHeaderOffset ? WaveBlockAlign() : 1);
    uint32_t written = 0;
    if (!writeAt(file, 0, image, AviHeaderSize, &written))
        return fail(o, "its header could not be written", GetLastError());
    o.finished = true;
    o.videoChunks = k.video;
    o.audioChunks = k.audio;
    o.audioBytes = static_cast<uint32_t>(k.audioBytes);
    o.fileSize = size;
    o.chunksGivenUp = static_cast<uint32_t>(accounted - k.chunks());
    if (o.chunksGivenUp == 0 && goodEnd < 0)
        o.error = 0;
    ReadBackSegment(n, name);
    return 0;
}

int FinaliseSegment(int n, const std::string& name)
{
    if (n < 0 || n >= SegmentCapacity || n != nextToFinish)
        return -1;
    const SegmentSlot& slot = app->segmentTable[n];
    outcomes[n] = SegmentOutcome{};
    outcomes[n].done = true;
    const uint64_t first = app->indexRecordsDone.load(std::memory_order_relaxed);
    const uint64_t accounted = static_cast<uint64_t>(slot.videoChunks) + slot.audioChunks;
    nextToFinish = n + 1;
    const int result = finishSegment(n, name, first, accounted);
    // Whatever happened to this file, its records are done with: their
    // room takes the records of the segments after it.
    app->indexRecordsDone.store(first + accounted, std::memory_order_release);
    return result;
}

void FinaliseSegments()
{
    const int last = std::min(app->lastPlannedSegment, SegmentCapacity - 1);
    if (app->currentSegment >= 0) {
        FinishSegmentsBefore(std::min(app->currentSegment, last) + 1);
        // The read position of the index has passed every segment's records.
        app->indexLength = static_cast<uint32_t>(IndexRecordPlace(app->indexRecordsDone));
    }
    bool deleteFailed = false; // told once
    for (int n = 0; n <= last; ++n) {
        SegmentSlot& slot = app->segmentTable[n];
        if (n > app->currentSegment) {
            if (slot.file != INVALID_HANDLE_VALUE)
                CloseHandle(slot.file);
            slot.file = INVALID_HANDLE_VALUE;
            const std::string name = PlannedSegmentName(n);
            // Left behind, a file the recording never reached would join its
            // series as one without a frame.
            if (!name.empty() && !DeleteFile(name.c_str()) && GetLastError() != ENOENT && !deleteFailed) {
                deleteFailed = true;
                ShowMessage(app->mainWindow,
                            name + " <- KELDAR cannot delete this file: " +
                                std::strerror(static_cast<int>(GetLastError())) + "!",
                            "Error", MB_ICONERROR);
            }
            continue;
        }
        // The slot tells what the file holds now.
        const SegmentOutcome& o = outcomes[n];
        if (o.finished) {
            slot.videoChunks = o.videoChunks;
            slot.audioChunks = o.audioChunks;
            slot.audioBytes = o.audioBytes;
            slot.filePos = o.fileSize;
            slot.indexBytes = static_cast<uint32_t>(IndexChunkBytes(o.videoChunks + o.audioChunks));
        }
        if (slot.file != INVALID_HANDLE_VALUE)
            CloseHandle(slot.file);
        slot.file = INVALID_HANDLE_VALUE;
    }
    // A longer plan of an earlier preparation may have left files open.
    for (int n = std::max(last + 1, 0); n <= SegmentCapacity; ++n) {
        if (app->segmentTable[n].file != INVALID_HANDLE_VALUE)
            CloseHandle(app->segmentTable[n].file);
        app->segmentTable[n].file = INVALID_HANDLE_VALUE;
    }
    if (app->currentSegment != -1)
        ShowCaptureStatus(StatusKind::CaptureFinished);
}
