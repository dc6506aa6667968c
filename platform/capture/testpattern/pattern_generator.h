#pragma once
// The pictures and sounds of the test pattern generator, in the formats the
// device offers. Deterministic: the same frame number and time give the same
// bytes, so written files can be checked.

#include <cstdint>
#include <vector>

#include "platform/riff.h"

namespace capture {

// Colour bars over a black band in which a marker moves one step per frame,
// with the frame number and the stream time burned in. A flash frame is
// white with the same marker and text.
class PatternGenerator {
public:
    // RGB24 (BI_RGB, 24 bits, bottom-up rows padded to 4 bytes), YUY2 or
    // UYVY, any even width and height of at least 16. False otherwise.
    bool configure(uint32_t compression, int width, int height);
    uint32_t frameBytes() const { return frameBytes_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void render(uint8_t* out, uint64_t frameNumber, uint64_t timeUs, bool flash) const;

private:
    struct Colour {
        uint8_t r, g, b;
    };
    void fill(uint8_t* image, int x0, int y0, int x1, int y1, Colour c) const;
    void drawText(uint8_t* image, int x, int y, const char* text, Colour c) const;

    uint32_t compression_ = 0;
    int width_ = 0, height_ = 0;
    uint32_t rowBytes_ = 0, frameBytes_ = 0;
    int scale_ = 2, bandTop_ = 0;
    std::vector<uint8_t> base_;
};

// Microseconds of stream time <-> samples of an audio clock that runs
// `ppm` parts per million fast (negative: slow). Exact integer arithmetic,
// so hours of sound stay sample-exact.
uint64_t SamplesAt(uint64_t timeUs, uint32_t rate, int ppm);
// The earliest stream time at which `samples` samples have been taken.
uint64_t TimeOfSamples(uint64_t samples, uint32_t rate, int ppm);

// Silence with a 1 kHz beep starting at the first sample of every whole
// second of stream time (on the device's own clock, so the beep moves with
// the ppm offset as a real sound card's would). The first sample is taken at
// stream time startUs: the beep of second s starts at sample
// SamplesAt(s - startUs), and seconds before startUs are not heard.
class ToneGenerator {
public:
    bool configure(const WAVEFORMATEX& format, int ppm, uint64_t startUs = 0);
    // Writes `count` samples (blocks) starting at sample number `first`.
    void render(uint8_t* out, uint64_t first, uint32_t count) const;

private:
    WAVEFORMATEX format_{};
    uint64_t beepAt(uint64_t second) const;

    int ppm_ = 0;
    uint64_t startUs_ = 0;
    uint64_t firstSecond_ = 0; // the first whole second at or after startUs
    std::vector<int16_t> beep_;
};

} // namespace capture
