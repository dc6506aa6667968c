#pragma once
// Running a recording: the checks, the plan of segments over the discs, the
// preparation (formats, lock cycle, pools, header, files), the streaming
// sequence with its restarts, and the finished files.
//
// Threads: everything here runs on the user-interface thread and returns
// only when the capture is over; the capture callbacks run on that thread
// too, inside the sequence. The WriterThread writes beside it.

#include <cstdint>

#include "platform/ui/ui.h"

// At the program's end: the capture's pools and the I/O memory go back.
void ReleaseCaptureMemory();

// Menu command 114 and the scheduled start. 0, or -1 when a check, the
// preparation or the compressor's start failed (the user was told).
int StartCapture();

// Checks every disc path and assigns each segment slot its disc by usable
// space; the slot after the last planned one holds the end marker. 0 or -1.
int PlanSegments(HWND window);

// Closes and deletes leftovers, sends the sequence setup, plans the lock
// cycle, fetches the capture format, sizes and allocates the pools, builds
// the header image and creates every planned segment file. 0 or -1.
int PrepareCapture();

// The lock cycle of whole frames and whole samples; -1 only when the user
// declines a cycle longer than five minutes, or, where every frame with
// its sound takes `frameBytes` in a file (0: not known beforehand), one
// larger than a segment.
int PlanCycle(uint32_t microsecondsPerFrame, uint32_t sampleRate, uint64_t frameBytes = 0);

// Reads the capture window's sequence setup, sets its audio fields and
// writes it back; *microsecondsPerFrame is the requested frame period.
void SetupSequence(uint32_t* microsecondsPerFrame);

// Runs the sequence, restarts it after a lost signal or on request, drains
// the writer and finalises the segment files. 0, or -1 when the compressor
// would not start.
int RunCapture();

// How long the end of a capture waits for late writes before it looks
// whether the writer is idle (it always waits for that). Tests shorten it.
extern uint32_t drainPauseMs;
