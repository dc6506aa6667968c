#pragma once
// Finishing a segment file: its idx1 index appended after the last whole
// chunk and its header sizes patched, written through the handle the
// capture holds (never a reopen by name, which a file made read-only or
// moved would refuse). The WriterThread finishes a segment as soon as it
// has written the segment's last buffer (when the first buffer of a later
// segment comes); the end of the capture finishes the rest, once the writer
// is idle. Segments are finished strictly in order, since each one's index
// records follow those of the segments before it.
//
// After a failed write a segment keeps the chunks that lie whole on disc;
// a chunk cut by the failure is cut off the file. When the index does not
// fit behind them (a full disc, a file size limit), chunks at the end are
// given up until it does.
//
// Threads: the writer thread while a capture runs, the user-interface
// thread once the writer is idle. The writer then reads what the
// user-interface thread owns, without a lock of its own: segment n's slot
// and its records in indexBuffer, the header image (aviHeader and the
// stream header offsets), waveFormat, and the disc paths that name the
// file. That is safe by the order of the hand-over alone: the writer
// finishes segment n when it takes the first buffer of a later segment,
// and by then the capture has switched segments and changes nothing of
// segment n any more; the header image, the formats, the file handles and
// the disc paths stay as the preparation left them until the capture ends
// (no command runs during it). The hand-over under stateLock (writerQueue,
// writerWake) puts the capture's writes before the writer's reads, and
// indexRecordsDone (release, acquire) gives finished records' room back to
// the capture. The outcomes and nextToFinish are the writer's while a
// capture runs; the user-interface thread reads them once SF_WRITER_IDLE
// is set. This header is included by app/app_state.h's users only; it
// does not include it.

#include <cstdint>
#include <string>

// What finishing did to one segment.
struct SegmentOutcome {
    bool done = false;        // finishing was tried
    bool finished = false;    // index and header are in the file
    uint32_t error = 0;       // errno of the step that failed, or of the write that cut the file
    const char* why = "";     // what failed, for the user: empty when finished whole
    uint32_t videoChunks = 0; // what the finished file holds
    uint32_t audioChunks = 0;
    uint32_t audioBytes = 0;
    uint32_t fileSize = 0;
    uint32_t chunksGivenUp = 0; // accounted but not in the file (cut by a failed write or for the index)
};

// Forgets every outcome; the next segment to finish is 0 and its records
// start at the beginning of indexBuffer. CreateSegmentFiles calls it.
void ResetSegmentFinishing();

// Finishes, in order, every segment below `segment` not finished yet. The
// caller has written all their buffers.
void FinishSegmentsBefore(int segment);

// The outcome of segment n (0..SegmentCapacity-1).
const SegmentOutcome& SegmentOutcomeOf(int n);

// Writes segment n's index and patched header through its open handle; -1
// when a step failed (the outcome says which). `name` is the file's name,
// used only to see that the file is still there.
int FinaliseSegment(int n, const std::string& name);

// Completes segments 0..currentSegment not finished yet, closes them,
// deletes the planned files above them, and with a current segment shows
// the "capture finished" status line. The slots then tell what each file
// holds. With currentSegment -1 it closes and deletes every planned file.
// Shows no message: the outcomes say what became of each file, for the
// caller to tell. Only once the writer is idle.
void FinaliseSegments();
