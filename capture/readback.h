#pragma once
// Every finished segment is read back from the disc and its MD5 written to
// the checksum file of its disc's folder (NAME.md5 for a disc path
// NAME.avi, in the format `md5sum -c` reads), so the disc is known to give
// back what was written, and the files can be checked again in years.
//
// The reading runs on a thread of its own at the idle I/O class: the disc
// serves it only when the capture's writes leave it idle, so the capture
// never waits for it. Whatever is left unread when the capture ends is read
// then, with its progress on the status line; ESC stops that, and the
// report names the files that were not verified. A read error is named in
// the report and on the status line.
//
// Threads: ReadBackStart and EndArchivalRecord on the user-interface
// thread; ReadBackSegment on the thread that finished the segment (the
// writer thread, or the user-interface thread at the end);
// ReadBackWriterIdle on the writer thread; the notice on any thread. While
// the writer has buffers to write the reader waits for it: SF_WRITER_IDLE
// is the flag, set by the writer, and ReadBackWriterIdle the wake.

#include <atomic>
#include <string>
#include <vector>

// Off, finished segments are not read back (a benchmark compares the two).
extern std::atomic<bool> readBackOn;
// While set, the reader waits before each file and each block, so tests
// can act while a read-back is under way.
extern std::atomic<bool> holdReadBackForTesting;

// A capture starts: the checksum files of the discs are started afresh.
void ReadBackStart();
// Segment n was finished as `name`: it joins the files to read back.
void ReadBackSegment(int n, const std::string& name);
// The end of the capture: the files not read yet are read with their
// progress shown (ESC stops it), then the report is completed.
void EndArchivalRecord();
// The writer has written all it was handed (SF_WRITER_IDLE is set): a read
// giving way to it goes on. Called by the writer thread after setting it.
void ReadBackWriterIdle();
// What the status line adds while a read-back error is known: empty, or
// ", read-back error: FILE".
std::string ReadBackNotice();
// The files read back and not yet read (tests).
struct ReadBackState {
    int queued = 0;
    int done = 0;
    int failed = 0;
};
ReadBackState ReadBackProgress();
