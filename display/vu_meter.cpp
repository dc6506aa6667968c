/*
 * Turns a block of PCM samples into one decibel level per channel and paints a bar from such a
 * level. BlockLevels finds each channel's largest magnitude, which the level functions map through
 * precomputed thresholds instead of a logarithm. Levels count downwards from full scale, so 0 is
 * the loudest, 96 is silence, and a smaller number reaches higher up the bar.
 */
#include "display/vu_meter.h"

#include <cstring>

namespace {

struct Segment {
    int boundary; // upper end of the segment, in dB below full scale
    COLORREF lit, unlit;
};
// Ordered from the bottom of the bar upwards, as PaintVuBar walks it. Each segment starts at the
// boundary before it, the first at 96, so the green one covers 48 to 12.
constexpr Segment segments[5] = {
    {60, RGB(0, 0, 200), RGB(0, 0, 55)},     {48, RGB(0, 0, 255), RGB(0, 0, 155)}, {12, RGB(0, 255, 0), RGB(0, 155, 0)},
    {4, RGB(255, 255, 0), RGB(155, 155, 0)}, {0, RGB(255, 0, 0), RGB(155, 0, 0)},
};

// Lower bounds of the magnitude for levels 0, 1, 2, ... of 8-bit samples.
constexpr unsigned from8[] = {114, 101, 90, 81, 72, 64, 57, 51, 46, 41, 36, 32,
                              29,  26,  23, 21, 18, 16, 15, 13, 12, 11, 9};
constexpr unsigned levels8Small[] = {96, 42, 36, 32, 30, 28, 26, 25, 24}; // m = 0..8

constexpr int small16[13] = {96, 90, 84, 80, 78, 76, 74, 73, 72, 71, 70, 69, 68};
constexpr unsigned mid16[31] = {413, 368, 328, 293, 261, 232, 207, 185, 165, 147, 131, 117, 104, 93, 83, 74,
                                66,  59,  52,  47,  42,  37,  33,  30,  27,  24,  21,  19,  17,  15, 14};
constexpr unsigned high16[36] = {29204, 26028, 23198, 20675, 18427, 16423, 14637, 13045, 11627, 10362, 9235, 8231,
                                 7336,  6538,  5827,  5194,  4629,  4126,  3677,  3277,  2921,  2603,  2320, 2068,
                                 1843,  1643,  1464,  1305,  1163,  1037,  924,   824,   734,   654,   583,  520};

// On a list of descending bounds this count is the number of level steps that m falls short of.
template <size_t N>
int countGreater(const unsigned (&list)[N], unsigned m)
{
    int n = 0;
    for (unsigned v : list)
        if (v > m)
            ++n;
    return n;
}

// 8-bit PCM is unsigned around 128, so byte 0 has magnitude 128 and byte 255 has 127.
unsigned sample8(const uint8_t* p)
{
    int s = static_cast<int>(*p) - 128;
    return static_cast<unsigned>(s < 0 ? -s : s);
}

unsigned sample16(const uint8_t* p)
{
    // Copied bytewise because the sample may be unaligned, and widened before negation so that
    // -32768 gives 32768.
    int16_t s;
    std::memcpy(&s, p, 2);
    int v = s;
    return static_cast<unsigned>(v < 0 ? -v : v);
}

} // namespace

int LevelFrom8Bit(unsigned m)
{
    if (m <= 8)
        return static_cast<int>(levels8Small[m]);
    // The first bound not above m decides: 100 misses 114 and 101, meets 90 and gives 2. The last
    // bound, 9, continues directly from the small table.
    for (size_t level = 0; level < sizeof from8 / sizeof from8[0]; ++level)
        if (m >= from8[level])
            return static_cast<int>(level);
    return 22;
}

int LevelFrom16Bit(unsigned m)
{
    if (m <= 12)
        return small16[m];
    // The lists join without a gap: 462 exceeds all of mid16 and gives 37, while 463 is below all
    // of high16 and gives 36.
    if (m <= 462)
        return 37 + countGreater(mid16, m);
    return countGreater(high16, m);
}

bool BlockLevels(const void* samples, uint32_t byteCount, const WAVEFORMATEX* format, int* left, int* right)
{
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM)
        return false;
    const auto* data = static_cast<const uint8_t*>(samples);
    // A block size of 0 would keep the loops below from advancing.
    const uint32_t step = format->nBlockAlign ? format->nBlockAlign : 1;
    const bool bits8 = format->wBitsPerSample == 8;
    const uint32_t sampleBytes = bits8 ? 1 : 2;
    auto level = [bits8](unsigned m) { return bits8 ? LevelFrom8Bit(m) : LevelFrom16Bit(m); };
    auto magnitude = [bits8](const uint8_t* p) { return bits8 ? sample8(p) : sample16(p); };

    if (format->nChannels == 1) {
        unsigned m = 0;
        // Null data leaves the magnitude at 0, which reads as level 96; a partial sample at the
        // end is not read.
        for (uint32_t off = 0; data && off + sampleBytes <= byteCount; off += step)
            if (unsigned v = magnitude(data + off); v > m)
                m = v;
        *left = *right = level(m);
        return true;
    }
    unsigned ml = 0, mr = 0;
    // Only the first two channels are measured; the step passes over further ones.
    for (uint32_t off = 0; data && off + 2 * sampleBytes <= byteCount; off += step) {
        if (unsigned v = magnitude(data + off); v > ml)
            ml = v;
        if (unsigned v = magnitude(data + off + sampleBytes); v > mr)
            mr = v;
    }
    *left = level(ml);
    *right = level(mr);
    return true;
}

void PaintVuBar(HWND window, int x, int height, int top, int barWidth, int level, int peak)
{
    const int w = barWidth;
    // A bar is inset by 2 pixels on both sides. The right one lies a bar width beyond x: x 384 and
    // width 20 give 406 to 422.
    const int left = x == 0 ? 2 : x + w + 2;
    const int right = left + w - 4;
    auto y = [&](int d) { return height * d / 96 + top; };
    auto fill = [&](int from, int to, COLORREF c) { FillRect(window, RECT{left, y(from), right, y(to)}, c); };

    int d = 96, i = 0;
    // Paints the lit part upwards from 96. Level 20 lights 96 to 60, 60 to 48 and 48 to 20, then
    // breaks with i still on the green segment, so the next loop paints its rest, 20 to 12, unlit.
    while (d > level && i < 5) {
        const int next = segments[i].boundary > level ? segments[i].boundary : level;
        fill(next, d, segments[i].lit);
        d = next;
        if (d == level && d != segments[i].boundary)
            break;
        ++i;
    }
    while (d > 0 && i < 5) {
        fill(segments[i].boundary, d, segments[i].unlit);
        d = segments[i].boundary;
        ++i;
    }
    // Drawn last, so that the unlit fill does not cover the line.
    if (peak < level)
        FillRect(window, RECT{left, y(peak), right, y(peak) + 2}, RGB(255, 0, 0));
}
