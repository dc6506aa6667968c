#pragma once
// The background thread that writes handed-over I/O buffers to their
// segment files, each at the file's current position, in hand-over order.
// Woken by writerWake; takes the whole writerQueue each time. On SF_QUIT it
// writes what is queued, then ends, releasing threadExit once.

#include <cstdint>
#include <functional>

#include "capture/avi_segments.h"
#include "platform/kernel/kernel.h"

void WriterThread();

// Released by the writer each time it gives buffers back, after it has
// marked itself idle when nothing is left: what the capture waits on for a
// free buffer or for the writer to finish, instead of looking again and
// again.
Semaphore& BuffersReturned();

// Sees every write the writer makes (segment, file position, length), just
// before it is made, on the writer's thread. Tests use it to check sector
// alignment; an empty function removes it.
using WriteObserver = std::function<void(int segment, int64_t position, uint32_t length)>;
void SetWriteObserver(WriteObserver observer);

// The first write that failed since the last reset: the segment it was for
// and the system's error number (ENOSPC for a full disc). The writer goes
// on with the other segments but writes nothing more to one whose write
// failed; the capture reads this to stop, to finalise the files as far as
// they reached the disc, and to tell the user what went wrong.
struct WriterFailure {
    int segment = -1;
    uint32_t error = 0;
    int64_t goodEnd = -1; // the segment file's bytes before this offset are on disc; -1 unknown
};
bool WriterFailed(WriterFailure* failure);
// Forgets the failures and the disc space reserved per segment. Only while
// the writer is idle with nothing handed over (before a capture's files
// are made, and when it starts): the writer's own per-segment state is
// cleared here, and the next hand-over (stateLock, writerWake) orders that
// before the writer reads it again.
void ResetWriterFailure();
// True when a write of `segment` failed; *goodEnd is where its data that
// reached the disc ends (-1 unknown).
bool SegmentWriteFailed(int segment, int64_t* goodEnd);
// A fault found outside a write (a segment file deleted meanwhile): the
// capture stops as after a failed write, and nothing more goes to it.
void ReportSegmentFailure(int segment, uint32_t error);

// Before it writes a segment's data the writer makes sure the disc holds
// that data and the segment's index to come (ReserveFileSpace, ahead by
// this much), so a full disc stops the capture with room left to finish the
// segment. Where the file system cannot reserve, a full disc cuts chunks
// off the segment's end instead (segment_finish.h).
inline constexpr int64_t WriterReserveStep = 4 << 20;
