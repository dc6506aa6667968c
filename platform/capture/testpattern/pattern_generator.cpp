/*
 * Makes a test picture and a matching sound whose timing can be checked against each other.
 * PatternGenerator draws the fixed colour bars once in configure(); render() copies them, or fills
 * the frame white for a flash, and adds a moving marker, the frame number and the time.
 * PatternClock turns frame numbers into microseconds and picks one flash frame for each full
 * second. ToneGenerator uses the same clock to start a beep at the first sample at or after that
 * frame's start. Both render() methods are const and work from their arguments and the configured
 * state, so frames and sound blocks can be made in any order.
 */
#include "platform/capture/testpattern/pattern_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/capture/capture_driver.h"
#include "platform/codec/picture.h"

namespace capture {

namespace {

// 5x7 glyphs, one byte per row, bit 4 is the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Holds just the characters that render() prints. Any other character needs a glyph here or it
// appears as a gap.
constexpr Glyph Font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const uint8_t* glyphRows(char c)
{
    for (const Glyph& g : Font)
        if (g.c == c)
            return g.rows;
    return nullptr;
}

// BT.601, studio range: what capture cards deliver.
void toYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v)
{
    // The weights add up to 220, so white gives 16 + 219 = 235 and black gives 16. For greys the
    // weights of u and v cancel out and leave 128.
    y = static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    u = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    v = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

} // namespace

bool PatternGenerator::configure(uint32_t compression, int width, int height)
{
    // Two neighbouring pixels share their colour values in YUY2 and UYVY, so the width must be
    // even. The minimum of 16 also keeps the marker narrower than the picture.
    if (width < 16 || height < 16 || (width & 1) || (height & 1))
        return false;
    if (compression == BI_RGB)
        rowBytes_ = codec::DibRowBytes(width, 24);
    else if (compression == FCC_YUY2 || compression == FCC_UYVY)
        rowBytes_ = static_cast<uint32_t>(width) * 2;
    else
        return false;
    compression_ = compression;
    width_ = width;
    height_ = height;
    frameBytes_ = rowBytes_ * static_cast<uint32_t>(height);
    // The size of one glyph dot in pixels: 2 up to 479 lines, 4 at 480, 8 at 1080. It is even so
    // that dots start on a pixel pair, where fill() would otherwise move them.
    scale_ = std::max(2, (height / 240) * 2);
    bandTop_ = height * 2 / 3;

    base_.assign(frameBytes_, 0);
    // 100/75 bars: full white, then yellow, cyan, green, magenta, red and
    // blue at 75%.
    constexpr Colour bars[7] = {{255, 255, 255}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    for (int i = 0; i < 7; ++i) {
        // Rounded down to a pixel pair. Each bar starts where the last one ended: at a width of
        // 640 the first ends at 90 and the second starts there.
        int x0 = (width * i / 7) & ~1;
        int x1 = (width * (i + 1) / 7) & ~1;
        if (i == 6)
            x1 = width;
        fill(base_.data(), x0, 0, x1, bandTop_, bars[i]);
    }
    // Needed although the image was zeroed: black in the YUV formats is 16, 128, 128, not zero
    // bytes.
    fill(base_.data(), 0, bandTop_, width, height, {0, 0, 0});
    return true;
}

// The right and bottom edges are exclusive. Everything is clipped to the picture, so callers may
// pass rectangles that reach beyond it or lie outside.
void PatternGenerator::fill(uint8_t* image, int x0, int y0, int x1, int y1, Colour c) const
{
    x0 = std::clamp(x0, 0, width_) & ~1;
    x1 = std::clamp(x1, 0, width_);
    y0 = std::clamp(y0, 0, height_);
    y1 = std::clamp(y1, 0, height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    if (compression_ == BI_RGB) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = image + static_cast<size_t>(height_ - 1 - y) * rowBytes_ + static_cast<size_t>(x0) * 3;
            for (int x = x0; x < x1; ++x) {
                *p++ = c.b;
                *p++ = c.g;
                *p++ = c.r;
            }
        }
        return;
    }
    uint8_t yy, u, v;
    toYuv(c.r, c.g, c.b, yy, u, v);
    // Four bytes hold two pixels, as Y U Y V for YUY2 and U Y V Y for UYVY.
    const uint8_t quad[4] = {compression_ == FCC_YUY2 ? yy : u, compression_ == FCC_YUY2 ? u : yy,
                             compression_ == FCC_YUY2 ? yy : v, compression_ == FCC_YUY2 ? v : yy};
    uint32_t pattern;
    std::memcpy(&pattern, quad, 4);
    // An odd right edge is rounded up to a whole pair: from 2 to 5 gives two pairs, columns 2 to
    // 5. This stays inside the row because the width is even.
    const int pairs = (x1 - x0 + 1) / 2;
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = image + static_cast<size_t>(y) * rowBytes_ + static_cast<size_t>(x0) * 2;
        for (int i = 0; i < pairs; ++i, p += 4)
            std::memcpy(p, &pattern, 4);
    }
}

void PatternGenerator::drawText(uint8_t* image, int x, int y, const char* text, Colour c) const
{
    // Five columns and one of space. The step is in the loop header, so a character without a
    // glyph still takes up its place.
    for (; *text; ++text, x += 6 * scale_) {
        const uint8_t* rows = glyphRows(*text);
        if (!rows)
            continue;
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (rows[r] & (0x10 >> col))
                    fill(image, x + col * scale_, y + r * scale_, x + (col + 1) * scale_, y + (r + 1) * scale_, c);
    }
}

// `out` must have room for a whole frame as set by configure(). Before a successful configure()
// nothing is drawn.
void PatternGenerator::render(uint8_t* out, uint64_t frameNumber, uint64_t timeUs, bool flash) const
{
    if (!out || base_.empty())
        return;
    const Colour white{255, 255, 255}, black{0, 0, 0};
    // The text and marker turn black on a flash, so the frame number stays readable on the white.
    if (flash)
        fill(out, 0, 0, width_, height_, white);
    else
        std::memcpy(out, base_.data(), frameBytes_);
    const Colour ink = flash ? black : white;

    const int band = height_ - bandTop_;
    const int gap = std::max(1, band / 20);
    const int markerW = std::max(4, (width_ / 16) & ~1);
    const int markerH = std::max(4, band / 5);
    const int step = std::max(2, (width_ / 64) & ~1);
    const int travel = width_ - markerW;
    // At a width of 640 the marker is 40 wide, moves 10 pixels a frame and starts again after 600,
    // so frame 61 is at 10. The remainder stays below `travel`, so the marker does not run over
    // the right edge.
    const int mx = static_cast<int>((frameNumber * static_cast<uint64_t>(step)) % static_cast<uint64_t>(travel)) & ~1;
    int y = bandTop_ + gap;
    fill(out, mx, y, mx + markerW, y + markerH, ink);
    y += markerH + gap;

    char line[32];
    // Starts again at 0 after 999999 to keep to six digits.
    std::snprintf(line, sizeof line, "#%06llu", static_cast<unsigned long long>(frameNumber % 1000000));
    drawText(out, 2 * scale_, y, line, ink);
    y += 7 * scale_ + gap;
    const uint64_t ms = timeUs / 1000;
    // 3723004 ms is printed as 01:02:03.004. The hours are not wrapped and take a third digit from
    // 100 on.
    std::snprintf(line, sizeof line, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    drawText(out, 2 * scale_, y, line, ink);
}

// ---------------------------------------------------------------- audio

uint64_t SamplesAt(uint64_t timeUs, uint32_t rate, int ppm)
{
    // The divisor is a million microseconds times a million parts. At 48 kHz the product would
    // overflow 64 bits after about six and a half minutes. One second at +100 ppm gives 48004.8,
    // rounded down to 48004.
    const unsigned __int128 n = static_cast<unsigned __int128>(timeUs) * rate * static_cast<uint64_t>(1000000 + ppm);
    return static_cast<uint64_t>(n / 1000000000000ull);
}

// `ppm` must be above -1000000 and `rate` above 0, or the divisor is not positive.
uint64_t TimeOfSamples(uint64_t samples, uint32_t rate, int ppm)
{
    // Smallest t with SamplesAt(t) >= samples.
    const unsigned __int128 den = static_cast<unsigned __int128>(rate) * static_cast<uint64_t>(1000000 + ppm);
    const unsigned __int128 num = static_cast<unsigned __int128>(samples) * 1000000000000ull;
    // Rounded up: at 48 kHz sample 1 lies at 20.83 µs, so the result is 21; at 20 SamplesAt()
    // still gives 0.
    return static_cast<uint64_t>((num + den - 1) / den);
}

PatternClock PatternClock::forPeriod(uint32_t periodUs)
{
    // 33367 is the rounded period of 29.97 frames a second. The fraction gives exactly 2997 frames
    // in 100 s, where the whole number would run about 0.9 ms late over that time.
    if (periodUs == 33367)
        return {100000000, 2997};
    return {std::max<uint32_t>(periodUs, 1), 1};
}

uint64_t PatternClock::frameStart(uint64_t frame) const
{
    // Worked out from the frame number, not by adding up periods, so the rounding does not
    // accumulate.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(frame) * num / den);
}

// The last frame that starts at or before the full second. At 29.97 frames a second, second 1
// gives frame 29, which starts at 967634 µs, as frame 30 starts at 1001001.
uint64_t PatternClock::flashFrameOf(uint64_t second) const
{
    const uint64_t at = second * 1000000;
    uint64_t k = static_cast<uint64_t>(static_cast<unsigned __int128>(at) * den / num);
    while (k > 0 && frameStart(k) > at)
        --k;
    // frameStart() rounds down, so the next frame may start exactly on the second although the
    // estimate stops one short of it.
    while (frameStart(k + 1) <= at)
        ++k;
    return k;
}

bool PatternClock::isFlash(uint64_t frame) const
{
    const uint64_t start = frameStart(frame);
    // The start rounded up to a full second; a start right on one stays. The frame flashes if that
    // second comes before the next frame, which agrees with flashFrameOf(). Frame 0 flashes too.
    const uint64_t nextSecond = (start + 999999) / 1000000 * 1000000;
    return nextSecond < frameStart(frame + 1);
}

bool ToneGenerator::configure(const WAVEFORMATEX& format, int ppm, uint64_t startUs, uint32_t periodUs)
{
    if (!ValidPcmFormat(format) || ppm <= -1000000)
        return false;
    format_ = format;
    ppm_ = ppm;
    startUs_ = startUs;
    clock_ = PatternClock::forPeriod(periodUs);
    firstSecond_ = startUs / 1000000;
    // A flash frame can begin before its second and so before the stream. Skipping those keeps the
    // subtraction in beepAt() from going below zero.
    while (clock_.frameStart(clock_.flashFrameOf(firstSecond_)) < startUs)
        ++firstSecond_;
    // 50 ms of 1 kHz at half scale: short enough to mark an instant.
    const uint32_t n = format.nSamplesPerSec / 20;
    beep_.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        beep_[i] = static_cast<int16_t>(
            std::lround(16383.0 * std::sin(2.0 * M_PI * 1000.0 * i / static_cast<double>(format.nSamplesPerSec))));
    return true;
}

// Counted from the start of the stream, and valid from firstSecond_ on. A flash 967634 µs into the
// stream falls at 46446.4 samples at 48 kHz, so the beep starts at 46447.
uint64_t ToneGenerator::beepAt(uint64_t second) const
{
    // The first sample at or after the flash frame's start.
    const uint64_t at = clock_.frameStart(clock_.flashFrameOf(second)) - startUs_;
    const unsigned __int128 n = static_cast<unsigned __int128>(at) * format_.nSamplesPerSec *
                                static_cast<uint64_t>(1000000 + ppm_);
    return static_cast<uint64_t>((n + 999999999999ull) / 1000000000000ull);
}

void ToneGenerator::render(uint8_t* out, uint64_t first, uint32_t count) const
{
    const uint32_t rate = format_.nSamplesPerSec;
    const int channels = format_.nChannels;
    const bool sixteen = format_.wBitsPerSample == 16;
    // The next beep after `first`; the one before it, if any, may cover it.
    uint64_t next = firstSecond_ + first / rate;
    while (next > firstSecond_ && beepAt(next - 1) > first)
        --next;
    while (beepAt(next) <= first)
        ++next;
    // Before the first beep there is none to continue, and beepStart is then not used for a value.
    bool inBeeps = next > firstSecond_;
    uint64_t beepStart = inBeeps ? beepAt(next - 1) : 0;
    uint64_t nextBeep = beepAt(next);

    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t s = first + i;
        // A beep may begin in the middle of a block, and one begun in an earlier block goes on
        // from its offset, so the sound does not depend on the block size.
        if (s >= nextBeep) {
            inBeeps = true;
            beepStart = nextBeep;
            nextBeep = beepAt(++next);
        }
        const uint64_t offset = s - beepStart;
        const int16_t value = inBeeps && offset < beep_.size() ? beep_[offset] : 0;
        for (int c = 0; c < channels; ++c) {
            // The 8-bit samples are unsigned with silence at 128: the peaks of 16383 and -16383
            // become 191 and 64.
            if (sixteen) {
                std::memcpy(out, &value, 2);
                out += 2;
            } else {
                *out++ = static_cast<uint8_t>(128 + (value >> 8));
            }
        }
    }
}

} // namespace capture
