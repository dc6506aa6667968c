#pragma once
// The texts of the main window's status line: the counter lines of a
// capture and a playback, the scheduled start, and the shorter forms a
// narrow strip shows.
//
// Threads: plain functions of their arguments. The in-place forms write
// into the caller's line and allocate nothing (the capture formats its
// line after every frame and sound buffer).

#include <cstdint>
#include <string>

// Bytes of a status line, its NUL included.
inline constexpr int StatusLineBytes = 200;
using StatusLineText = char[StatusLineBytes];

// The counter line a capture or a playback shows; any other value is told
// as a paused capture.
enum class StatusKind : int { CaptureRunning = 0, CaptureFinished = 1, CapturePaused = 2, Playback = 3 };

// The counter line of a kind for a stream time of `microseconds`, at most
// 199 characters. `first` and `second` are the buffer figures the kind
// shows; `playPath` is the playback's file.
void FormatStatusLine(StatusLineText& line, StatusKind kind, uint32_t frames, uint32_t drops, double microseconds,
                      const char* playPath, uint32_t first, uint32_t second);
std::string FormatCaptureStatus(StatusKind kind, uint32_t frames, uint32_t drops, double microseconds,
                                const char* playPath, uint32_t first, uint32_t second);
std::string FormatScheduledStart(int32_t startTime);
// The prefix of the scheduled start's line.
inline constexpr char CountdownPrefix[] = "Capture starts at ";

// A capture counter line with the sound the device lost, right after the
// time, where the line is seen even when the strip cuts its end: ", %u
// audio samples lost". Unchanged when nothing was lost.
void InsertSamplesLost(StatusLineText& line, uint32_t samplesLost);
std::string WithSamplesLost(const std::string& line, uint32_t samplesLost);

// The form of `text` the strip shows where it has `room` pixels (of the
// user-interface font): shorter wordings first, then cut after the last
// character that fits whole.
void FitStatusLine(StatusLineText& text, int room);
std::string FitStatusText(const std::string& text, int room);
