#pragma once
// The one-line status strip of the main window.

#include <cstdint>
#include <string>

// Draws what fits of the text in the strip (a shorter form where the
// strip is narrow) and keeps the whole text.
int SetStatusText(const char* text);
inline int SetStatusText(const std::string& text) { return SetStatusText(text.c_str()); }
// The counter line a capture or a playback shows; any other value is told
// as a paused capture.
enum class StatusKind : int { CaptureRunning = 0, CaptureFinished = 1, CapturePaused = 2, Playback = 3 };
int ShowCaptureStatus(StatusKind kind);
int ShowScheduledStart();
// The scheduled start is off: a countdown still shown gives way to the text
// it covered.
int EndScheduledStart();

// The counter line of a kind for a stream time of `microseconds`, at most
// 199 characters.
std::string FormatCaptureStatus(StatusKind kind, uint32_t frames, uint32_t drops, double microseconds,
                                const char* playPath, uint32_t first, uint32_t second);
std::string FormatScheduledStart(int32_t startTime);
// A capture counter line with the sound the device lost, right after the
// time, where the line is seen even when the strip cuts its end: ", %u
// audio samples lost". Unchanged when nothing was lost.
std::string WithSamplesLost(const std::string& line, uint32_t samplesLost);
// The samples the sound input of the connected device lost in the running
// or last capture (the capture window's status).
uint32_t CaptureSamplesLost();
// The form of `text` the strip shows where it has `room` pixels, and the
// room the strip has now.
std::string FitStatusText(const std::string& text, int room);
int StatusTextRoom();
