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

// When the device's frames start, in microseconds of stream time. A period
// of 33367 microseconds is NTSC's, which files store as 2997/100 frames a
// second: the device keeps that exact rate (frame k starts at the whole
// microsecond at or before k * 100000000 / 2997), so its pictures run at the
// rate a reader gives them. Any other period is whole microseconds.
struct PatternClock {
    uint64_t num = 1, den = 1; // microseconds per frame, as a fraction
    static PatternClock forPeriod(uint32_t periodUs);
    uint64_t frameStart(uint64_t frame) const;
    // The frame whose span holds the whole second `second` flashes.
    uint64_t flashFrameOf(uint64_t second) const;
    bool isFlash(uint64_t frame) const;
};

// Silence with a 1 kHz beep at every whole second of stream time. The beep
// of second s starts at the first sample taken at or after the start of
// that second's flash frame (on the device's own sound clock, so the beep
// moves with the ppm offset as a real sound card's would): a capture that
// keeps its sound and pictures together reads the same time for both, to
// within a sample, at every frame rate. The first sample is taken at stream
// time startUs; beeps before it are not heard.
class ToneGenerator {
public:
    bool configure(const WAVEFORMATEX& format, int ppm, uint64_t startUs = 0, uint32_t periodUs = 1000000);
    // Writes `count` samples (blocks) starting at sample number `first`.
    void render(uint8_t* out, uint64_t first, uint32_t count) const;

private:
    WAVEFORMATEX format_{};
    uint64_t beepAt(uint64_t second) const;

    int ppm_ = 0;
    uint64_t startUs_ = 0;
    PatternClock clock_;
    uint64_t firstSecond_ = 0; // the first second whose flash frame starts at or after startUs
    std::vector<int16_t> beep_;
};

} // namespace capture
