/*
 * Converts between text and numbers without consulting the locale: integers are accumulated digit
 * by digit, fractions go through from_chars and to_chars. Both integer parsers start from
 * firstDigit and differ out of range, where one clamps and the other refuses. The frame-rate pair
 * turns a period into text and back, with 0 for no usable rate.
 */
#include "display/number_text.h"

#include <charconv>
#include <cstdio>

#include "platform/kernel/kernel.h"

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Leading white space and a sign skipped: the first digit, or null when
// the text holds no number there.
const char* firstDigit(const char* text, bool* negative)
{
    const char* p = text;
    while (isSpace(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-')
        *negative = *p++ == '-';
    return IsDigit(*p) ? p : nullptr;
}

} // namespace

bool ParseInteger(const char* text, int32_t* value, const char** end)
{
    bool negative;
    const char* p = firstDigit(text, &negative);
    if (!p)
        return false;
    constexpr int64_t Highest = 0xFFFFFFFFll, Lowest = -0x80000000ll;
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        // Past Highest the value stops growing, so it cannot overflow 64 bits, but the remaining
        // digits are still consumed for *end.
        if (v <= Highest)
            v = v * 10 + (*p - '0');
    }
    // 4294967295 comes out as the bit pattern of -1, while -3000000000 is held at -2147483648.
    if (negative)
        v = -v < Lowest ? Lowest : -v;
    else if (v > Highest)
        v = Highest;
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    if (end)
        *end = p;
    return true;
}

bool ParseInt32(const char* text, int32_t* value)
{
    bool negative;
    const char* p = firstDigit(text, &negative);
    if (!p)
        return false;
    // The magnitude may be one larger below zero: -2147483648 passes, 2147483648 is refused.
    const int64_t limit = negative ? 0x80000000ll : 0x7FFFFFFFll;
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit)
            return false;
    }
    *value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

bool ParseFraction(const char* text, double* value)
{
    const char* p = text;
    while (isSpace(*p))
        ++p;
    if (*p == '+')
        ++p; // from_chars takes no plus sign
    const char* last = p;
    while (*last)
        ++last;
    auto result = std::from_chars(p, last, *value, std::chars_format::general);
    return result.ec == std::errc{};
}

std::string FramesPerSecondText(uint32_t microsecondsPerFrame)
{
    const double fps = microsecondsPerFrame ? 1000000.0 / microsecondsPerFrame : 0.0;
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, fps, std::chars_format::fixed, 3);
    return std::string(text, result.ptr);
}

uint32_t MicrosecondsPerFrame(const char* framesPerSecondText)
{
    double fps = 0;
    // The negated comparison also turns a NaN, which from_chars can read, into 0.
    if (!ParseFraction(framesPerSecondText, &fps) || !(fps >= 0.0001))
        return 0;
    const double us = 1000000.0 / fps + 0.5;
    // 29.97 gives 33367; 0.0001 would give 10^10, beyond 32 bits, and is held at the maximum.
    return us >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}
