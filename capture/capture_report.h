#pragma once
// The record kept beside every recording: NAME.report.txt in the first
// disc's folder for a capture file NAME.avi. One "key: value" line per fact
// of the capture (program, times, device, formats, discs, and at the end
// the outcome, every segment and the totals), then after an "events:" line
// one line per event, each with its stream time and frame number.
//
// It is written as the capture goes: the facts known at the start, then
// every event appended (by a thread of its own, so no callback waits for
// the disc); a crash leaves it complete up to the last event. The end of
// the capture, or the start-up repair of a capture cut short, rewrites it
// whole with the outcome and the figures read from the files themselves.
//
// Events of one kind that come in runs (a device that loses a frame every
// few seconds, sound lost buffer after buffer, a correction every few
// seconds) go into one line per run: a run ends when no event of its kind
// came for thirty seconds of stream time, and is written at the latest once it
// spans a minute. So a report stays small however long the capture: at
// most a line a minute per kind under continuous faults.
//
// Threads: ReportCaptureStart, ReportEvent and ReportCaptureEnd on the
// capture (user-interface) thread; ReportNote on any thread.

#include <cstdint>
#include <string>
#include <vector>

enum class ReportKind : int {
    FramesInserted, // empty frames the drift correction inserted (amount: frames)
    FramesRemoved,  // queued frames it removed (amount: frames)
    FramesLost,     // frames the device lost (amount: frames)
    SoundLost,      // sound the device lost (amount: samples)
    SignalLost,     // the signal is gone: the capture pauses
    Resumed,        // the capture goes on after a pause
    Count
};

// Opens the report of the capture about to run (its earlier one is
// replaced) and writes the facts known now.
void ReportCaptureStart();
// An event at `streamTime` microseconds and frame number `frame`; with a
// correction the sync error it saw (microseconds, positive when the sound
// is ahead of the picture).
void ReportEvent(ReportKind kind, uint64_t amount, double streamTime, uint32_t frame, double syncError = 0);
// The drift correction is about to insert (`frames` > 0) or remove (< 0)
// frames, with `slots` frames in the picture so far: the event with the
// sync error the correction saw.
void ReportDriftCorrection(int frames, uint64_t slots);
// A line of its own among the events, at the capture's current stream time
// (a segment finished, a read-back and what it found).
void ReportNote(const std::string& text);
// The capture is over: the report is completed (outcome, segments,
// totals) and closed. `notVerified` names the files whose read-back did
// not happen.
void ReportCaptureEnd(const std::vector<std::string>& notVerified);

// The report file of a capture file (the first disc's path).
std::string ReportPathOf(const std::string& captureFile);

// The start-up repair repaired files of the series the disc list names:
// its report, when a crash left it open, is completed as the end of the
// capture would have, with the figures of the repaired files.
void CompleteReportAfterRepair();
