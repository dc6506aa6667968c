#pragma once
// The capture library's stream callbacks: every frame and every audio
// buffer of a running capture arrives here, on the user-interface thread,
// and becomes chunks of the segment files, directly (without audio) or
// through the video and audio queues and the interleaver, which keeps the
// two streams on one time base by inserting and removing frames.
//
// Threads: all of it runs on the user-interface thread, inside the capture
// library's sequence loop, one call at a time; only the WriterThread runs
// beside it, reached through the buffer pool.

#include <cstdint>

#include "platform/capture/capture.h"

long VideoStreamCallback(HWND window, VIDEOHDR* header);
long WaveStreamCallback(HWND window, WAVEHDR* header);
// Status texts of the library go to the status line.
long StatusCallback(HWND window, int id, const char* text);
// Asks the library to go on, unless a write failed: nothing more can reach
// the files then, so the sequence ends and what was written is finalised.
long CaptureControlCallback(HWND window, int state);

// Sets the capture engine's state a capture starts from (clocks, counters,
// cycle).
void ResetCaptureEngine();
// Before the sequence runs again after a pause: its picture and sound start
// together, so the video clock is brought to the audio clock first.
void AlignVideoForRestart();

// The status line's notice once the plan has no segment left.
inline constexpr const char* DiscsFullText = "The discs are full! - press ESC to stop";
// ... when all its segment files are used: the capture ends by itself.
inline constexpr const char* SegmentsUsedUpText = "All 100 capture files are full! - the capture stops";
// Told when the capture has ended so.
inline constexpr const char* SegmentsUsedUpMessage =
    "The capture has filled all 100 of its files and was stopped there. Every file is finished.";
inline constexpr const char* FatalErrorText = "A fatal error occurred! - press ESC to stop";
