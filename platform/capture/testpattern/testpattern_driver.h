#pragma once
// The built-in test pattern generator: a real, deterministic capture device
// whose faults are settings, so users can check their set-up and tests can
// provoke lost signals, clock drift, jitter, lost frames and lost sound.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/capture_driver.h"

namespace capture {

enum class PatternSpeed : int { RealTime = 0, AsFastAsPossible = 1 };

// Shared by every connection of the device; the source dialog edits it and
// tests set it directly. Signal, jitter and frame and sound loss act at once, also
// during a sequence; the ppm offset and the speed at the next sequence.
struct TestPatternSettings {
    std::atomic<bool> signalPresent{true};
    std::atomic<int> ppmOffset{0};            // audio clock vs video clock, -5000..5000
    std::atomic<uint32_t> jitterUs{0};        // each frame's time moves by up to this much
    std::atomic<uint32_t> frameLossPercent{0}; // chance that a frame is lost, 0..100
    std::atomic<uint32_t> soundLossPercent{0}; // chance that a buffer of sound is lost, as in an overrun, 0..100
    std::atomic<int> speed{static_cast<int>(PatternSpeed::RealTime)};
};
TestPatternSettings& TestPatternConfig();
// Signal present, no offset, jitter or loss, real time.
void ResetTestPatternConfig();

inline constexpr int MaxPpmOffset = 5000;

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
