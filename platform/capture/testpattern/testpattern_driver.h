#pragma once
// The built-in test pattern generator: a real, deterministic capture device
// whose faults are settings, so users can check their set-up and tests can
// provoke lost signals, clock drift, jitter, lost frames and lost sound.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/capture_driver.h"

namespace capture {

enum class PatternSpeed : int { RealTime = 0, AsFastAsPossible = 1 };

// Shared by every connection of the device; the source dialog edits it,
// KELDAR_TESTPATTERN presets it and tests set it directly. Signal, jitter
// and frame and sound loss act at once, also during a sequence; the ppm
// offset, the speed and the sound delay at the next sequence.
struct TestPatternSettings {
    std::atomic<bool> signalPresent{true};
    std::atomic<int> ppmOffset{0};             // audio clock vs video clock, -5000..5000
    std::atomic<uint32_t> jitterUs{0};         // each frame's time moves by up to this much
    std::atomic<uint32_t> frameLossPercent{0}; // chance that a frame is lost, 0..100
    std::atomic<uint32_t> soundLossPercent{0}; // chance that a buffer of sound is lost, as in an overrun, 0..100
    std::atomic<int> speed{static_cast<int>(PatternSpeed::RealTime)};
    // The sound input starts this long after the first frame of every
    // sequence, as a sound server's can: its first sample is taken then.
    std::atomic<uint32_t> audioDelayMs{0};
    // Each frame is handed over only once the sound that covers its span
    // has been, as some V4L2 devices do; else as soon as it starts.
    std::atomic<bool> framesAfterSound{false};
    // The signal is lost while the device's running time lies in
    // [noSignalFromUs, noSignalToUs); empty when they are equal. The running
    // time is the stream time of the sequences since the span was set, end
    // to end, so a capture that restarts after the loss (as a tape goes on
    // playing) sees the picture come back at the end of the span.
    std::atomic<uint64_t> noSignalFromUs{0};
    std::atomic<uint64_t> noSignalToUs{0};
    std::atomic<uint64_t> runningTimeUs{0};
};
TestPatternSettings& TestPatternConfig();
// Signal present, no offset, jitter, loss, sound delay or signal-off span,
// real time.
void ResetTestPatternConfig();
// Sets the signal-off span (seconds of running time, from < to; both 0:
// none) and starts the running time afresh.
void SetNoSignalSpan(uint64_t fromUs, uint64_t toUs);

inline constexpr int MaxPpmOffset = 5000;
inline constexpr uint32_t MaxJitterUs = 100000;
inline constexpr uint32_t MaxAudioDelayMs = 10000;
// The longest capture the settings allow (17:59:59) bounds the span.
inline constexpr uint64_t MaxNoSignalSeconds = 18 * 3600;

// Presets the settings from a list of key=value words separated by blanks
// or commas, the form of KELDAR_TESTPATTERN:
//   speed=fast|realtime  ppm=-5000..5000  jitter=MICROSECONDS  loss=PERCENT
//   soundloss=PERCENT  signal=on|off  audiodelay=MILLISECONDS
//   order=frames|sound  nosignal=FROM-TO (seconds)
// A word with an unknown key or a bad value changes nothing; each such word
// adds one line, saying what was wrong, to `complaints`.
void ApplyTestPatternOptions(const char* text, std::vector<std::string>& complaints);
// Reads KELDAR_TESTPATTERN once per run of the program (later calls do
// nothing) and writes each complaint as one line on stderr.
void ApplyTestPatternEnvironment();

struct FrameSize {
    int width, height;
};
// The sizes the device offers, smallest first; 320x240 is the default.
const std::vector<FrameSize>& TestPatternSizes();
// RGB24 (BI_RGB), YUY2, UYVY.
const std::vector<uint32_t>& TestPatternCompressions();

std::unique_ptr<CaptureDriver> OpenTestPattern();

// The Qt dialogs (testpattern_dialogs.cpp).
bool RunTestPatternSourceDialog(QWidget* parent);
// Returns the chosen header, or false when cancelled.
bool RunTestPatternFormatDialog(QWidget* parent, const BITMAPINFOHEADER& current, BITMAPINFOHEADER* chosen);

} // namespace capture
