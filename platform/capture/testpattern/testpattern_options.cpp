// Presets of the test pattern generator from a line of key=value words, so
// a scripted capture (and a user reproducing a fault) can set the device up
// without opening its Source dialog.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/capture/testpattern/testpattern_driver.h"

namespace capture {

namespace {

// Splits a line of text into words, checks each word and writes what it accepts straight into the
// settings that TestPatternConfig() returns by reference, or passes a time span to
// SetNoSignalSpan(). The environment entry point feeds its variable through the same splitter that
// takes a caller's own text. Words are applied left to right and independently: a refused word
// yields a complaint and changes nothing, while its neighbours still count. A key given twice
// therefore ends with its last valid value.
constexpr const char* EnvironmentName = "KELDAR_TESTPATTERN";

// Digits only, with an optional sign when allowed; nothing else, so "5x"
// or "1e3" is refused rather than read as 5 or 1.
std::optional<int64_t> parseWhole(std::string_view text, bool signedOk, int64_t low, int64_t high)
{
    bool negative = false;
    if (signedOk && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A lone sign is empty by now and is refused. Twelve digits at most keep the sum below 10^12,
    // so the loop cannot overflow 64 bits; leading zeros count towards the twelve.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    // The range is checked after the sign is applied, so low may be negative.
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Seconds with up to six decimals, as microseconds.
std::optional<uint64_t> parseSeconds(std::string_view text)
{
    // Without a point, find gives npos and substr takes the whole text. Digits are needed on both
    // sides of a point: ".5" and "5." are both refused.
    const size_t point = text.find('.');
    const auto whole = parseWhole(text.substr(0, point), false, 0, static_cast<int64_t>(MaxNoSignalSeconds));
    if (!whole)
        return std::nullopt;
    uint64_t us = static_cast<uint64_t>(*whole) * 1000000u;
    if (point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        if (decimals.empty() || decimals.size() > 6)
            return std::nullopt;
        // Each decimal is worth a tenth of the one before, starting at 100000 us, so no floating
        // point rounding comes in: "1.25" gives 1000000 + 200000 + 50000 = 1250000.
        uint64_t fraction = 0, scale = 100000;
        for (char c : decimals) {
            if (c < '0' || c > '9')
                return std::nullopt;
            fraction += static_cast<uint64_t>(c - '0') * scale;
            scale /= 10;
        }
        us += fraction;
    }
    // The whole part alone may sit exactly at the maximum, so a fraction can still push the sum
    // past it.
    if (us > MaxNoSignalSeconds * 1000000u)
        return std::nullopt;
    return us;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One word; empty when it was taken, else the complaint.
std::string applyWord(std::string_view word)
{
    const std::string prefix = std::string(EnvironmentName) + ": ";
    // The first '=' splits the word, so any later one belongs to the value. An empty value gets
    // through here and is refused by its key's own check.
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return prefix + quoted(word) + " is not of the form key=value; ignored";
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);
    auto bad = [&](const char* expected) {
        return prefix + "bad value " + quoted(value) + " for " + std::string(key) + " (expected " + expected +
               "); ignored";
    };
    // A reference, so assignments take effect at once; each branch below assigns only after its
    // value has passed.
    TestPatternSettings& s = TestPatternConfig();

    if (key == "speed") {
        if (value == "fast")
            s.speed = static_cast<int>(PatternSpeed::AsFastAsPossible);
        else if (value == "realtime")
            s.speed = static_cast<int>(PatternSpeed::RealTime);
        else
            return bad("fast or realtime");
    } else if (key == "ppm") {
        // The limits come from the constants, but the complaint spells them out as digits: change
        // both together, here and in the branches below.
        const auto v = parseWhole(value, true, -MaxPpmOffset, MaxPpmOffset);
        if (!v)
            return bad("a whole number from -5000 to 5000");
        s.ppmOffset = static_cast<int>(*v);
    } else if (key == "jitter") {
        const auto v = parseWhole(value, false, 0, MaxJitterUs);
        if (!v)
            return bad("microseconds from 0 to 100000");
        s.jitterUs = static_cast<uint32_t>(*v);
    } else if (key == "loss") {
        const auto v = parseWhole(value, false, 0, 100);
        if (!v)
            return bad("a percentage from 0 to 100");
        s.frameLossPercent = static_cast<uint32_t>(*v);
    } else if (key == "soundloss") {
        const auto v = parseWhole(value, false, 0, 100);
        if (!v)
            return bad("a percentage from 0 to 100");
        s.soundLossPercent = static_cast<uint32_t>(*v);
    } else if (key == "signal") {
        if (value == "on")
            s.signalPresent = true;
        else if (value == "off")
            s.signalPresent = false;
        else
            return bad("on or off");
    } else if (key == "audiodelay") {
        const auto v = parseWhole(value, false, 0, MaxAudioDelayMs);
        if (!v)
            return bad("milliseconds from 0 to 10000");
        s.audioDelayMs = static_cast<uint32_t>(*v);
    } else if (key == "order") {
        if (value == "frames")
            s.framesAfterSound = false;
        else if (value == "sound")
            s.framesAfterSound = true;
        else
            return bad("frames or sound");
    } else if (key == "nosignal") {
        // Splits at the first dash: "2-5.5" becomes 2000000 and 5500000 us. Without a dash both
        // ends stay empty and the check below refuses the word; a leading dash leaves FROM empty,
        // with the same result.
        const size_t dash = value.find('-');
        std::optional<uint64_t> from, to;
        if (dash != std::string_view::npos) {
            from = parseSeconds(value.substr(0, dash));
            to = parseSeconds(value.substr(dash + 1));
        }
        if (!from || !to || *from >= *to)
            return bad("FROM-TO in seconds of stream time, FROM before TO, up to 64800");
        SetNoSignalSpan(*from, *to);
    } else {
        // A new key needs its branch above and its name in this list.
        return prefix + "unknown key " + quoted(key) +
               " (known: speed, ppm, jitter, loss, soundloss, signal, audiodelay, order, nosignal); ignored";
    }
    return {};
}

} // namespace

// Appends to complaints without clearing it, in the order of the words. Null text, which getenv
// returns for an unset variable, does nothing.
void ApplyTestPatternOptions(const char* text, std::vector<std::string>& complaints)
{
    if (!text)
        return;
    const std::string_view all(text);
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find_first_of(" \t\n\r,", at);
        const std::string_view word = all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Neighbouring separators, as in "speed=fast, ppm=50", leave an empty word between them,
        // which is skipped without complaint.
        if (!word.empty())
            if (std::string complaint = applyWord(word); !complaint.empty())
                complaints.push_back(std::move(complaint));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
}

void ApplyTestPatternEnvironment()
{
    // Only the first call reads the variable, so later calls cannot overwrite settings changed
    // since. Callers arriving meanwhile on other threads wait until the presets are in.
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> complaints;
        ApplyTestPatternOptions(std::getenv(EnvironmentName), complaints);
        for (const std::string& line : complaints)
            std::fprintf(stderr, "%s\n", line.c_str());
    });
}

} // namespace capture
