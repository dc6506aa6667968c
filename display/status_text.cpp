/*
 * Builds the status lines in fixed buffers and shortens them to a pixel width. A counter line is
 * formatted first, the lost-samples note is spliced in after its time, and fitting has to come
 * last, because the splice searches for the "time: " label that shortening may remove.
 * FormatCaptureStatus, WithSamplesLost and FitStatusText run the in-place forms on a local buffer
 * and return a copy.
 */
#include "display/status_text.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/ui.h"

namespace {

// Fractions are dropped and hours do not wrap at a day: 3725000000 microseconds give 1, 2 and 5.
void splitTime(double t, int* h, int* m, int* s)
{
    *h = static_cast<int>(t / 3600000000.0);
    *m = static_cast<int>(static_cast<long long>(t / 60000000.0) % 60);
    *s = static_cast<int>(static_cast<long long>(t / 1000000.0) % 60);
}

// A null text becomes an empty line, and a longer one is cut to 199 characters.
void copyLine(StatusLineText& line, const char* text) { std::snprintf(line, sizeof line, "%s", text ? text : ""); }

// Shorter forms of the counter lines, tried in turn until the line fits:
// first the words, then the labels; the counters themselves and what to do
// (press ESC) stay.
struct Shortening {
    const char* from;
    const char* to;
};
// The order matters: " audio samples lost" first becomes " samples lost", which a later entry
// reduces to " lost". No replacement is longer than what it replaces, so shorten can work in place
// without outgrowing the line.
constexpr Shortening Shortenings[] = {
    {" audio samples lost", " samples lost"},
    {"   I/O buffers ", ", I/O "},
    {" - I/O buffers ", ", I/O "},
    {" - press ESC to stop", " - ESC stops"},
    {"time: ", ""},
    {" samples lost", " lost"},
    {"Frame: ", "Fr "},
    {"drops: ", "dr "},
    {" - capture finished", " - finished"},
    {" - capture paused", " - paused"},
};

// `text` replaced by `to` at its first `from`, in place.
bool shorten(StatusLineText& text, const Shortening& s)
{
    char* at = std::strstr(text, s.from);
    if (!at)
        return false;
    const size_t from = std::strlen(s.from), to = std::strlen(s.to);
    // The + 1 moves the terminator along with the tail; memmove is needed because the two ranges
    // can overlap.
    std::memmove(at + to, at + from, std::strlen(at + from) + 1);
    std::memcpy(at, s.to, to);
    return true;
}

// The text in a shorter form where the strip is too narrow for it, and
// as a last resort cut after the last character that fits whole.
void fitLine(StatusLineText& text, int room)
{
    for (const Shortening& s : Shortenings) {
        // Measuring before each replacement keeps the line from losing more wording than the room
        // requires.
        if (TextWidth(text) <= room)
            return;
        shorten(text, s);
    }
    size_t n = std::strlen(text);
    // The result of the last shortening has not been measured yet, so this loop checks it before
    // dropping anything. Where not even one character fits, the line ends up empty.
    while (n > 0 && TextWidth(std::string_view(text, n)) > room)
        --n;
    text[n] = 0;
}

} // namespace

void FormatStatusLine(StatusLineText& line, StatusKind kind, uint32_t frames, uint32_t drops, double t,
                      const char* playPath, uint32_t first, uint32_t second)
{
    int h, m, s;
    splitTime(t, &h, &m, &s);
    const long f = static_cast<long>(frames), d = static_cast<long>(drops);
    switch (kind) {
    case StatusKind::CaptureRunning:
        std::snprintf(line, sizeof line,
                      "Frame: %ld, drops: %ld, time: %02d:%02d:%02d   I/O buffers %d/%d - press ESC to stop", f, d, h,
                      m, s, static_cast<int>(first), static_cast<int>(second));
        break;
    case StatusKind::CaptureFinished:
        std::snprintf(line, sizeof line, "Frame: %ld, drops: %ld, time: %02d:%02d:%02d - capture finished", f, d, h, m,
                      s);
        break;
    case StatusKind::Playback:
        // A long path can fill the line before the buffer figures are reached; snprintf then cuts
        // the end and still terminates it.
        std::snprintf(line, sizeof line,
                      "Frame: %ld, drops: %ld, time: %02d:%02d:%02d, %s - I/O buffers %d/%d - press ESC to stop", f, d,
                      h, m, s, playPath ? playPath : "", static_cast<int>(first), static_cast<int>(second));
        break;
    default:
        std::snprintf(line, sizeof line, "Frame: %ld, drops: %ld, time: %02d:%02d:%02d - capture paused", f, d, h, m,
                      s);
        break;
    }
}

void InsertSamplesLost(StatusLineText& line, uint32_t samplesLost)
{
    if (samplesLost == 0)
        return;
    const char* time = std::strstr(line, "time: ");
    if (!time)
        return;
    // 6 is the length of "time: ", so the scan starts at the clock itself. It runs over digits and
    // colons instead of a fixed eight characters, because the hours can exceed two digits.
    size_t at = static_cast<size_t>(time - line) + 6;
    const size_t length = std::strlen(line);
    while (at < length && ((line[at] >= '0' && line[at] <= '9') || line[at] == ':'))
        ++at;
    char lost[48];
    const int n = std::snprintf(lost, sizeof lost, ", %u audio samples lost", samplesLost);
    // The tail is set aside because snprintf must not read from the buffer it is writing. It fits,
    // as the line holds at most 199 characters and its terminator.
    char rest[200];
    std::memcpy(rest, line + at, length - at + 1);
    // The tail goes last, so when the longer line overflows, the tail is cut before the note is.
    std::snprintf(line + at, sizeof line - at, "%.*s%s", n, lost, rest);
}

std::string FormatCaptureStatus(StatusKind kind, uint32_t frames, uint32_t drops, double t, const char* playPath,
                                uint32_t first, uint32_t second)
{
    StatusLineText line;
    FormatStatusLine(line, kind, frames, drops, t, playPath, first, second);
    return line;
}

std::string WithSamplesLost(const std::string& line, uint32_t samplesLost)
{
    StatusLineText text;
    copyLine(text, line.c_str());
    InsertSamplesLost(text, samplesLost);
    return text;
}

std::string FormatScheduledStart(int32_t startTime)
{
    const uint32_t t = static_cast<uint32_t>(startTime);
    StatusLineText line;
    // The parts are not zero-padded: 34205 is shown as 9:30:5.
    std::snprintf(line, sizeof line, "%s%u:%u:%u", CountdownPrefix, t / 3600, (t / 60) % 60, t % 60);
    return line;
}

void FitStatusLine(StatusLineText& text, int room) { fitLine(text, room); }

std::string FitStatusText(const std::string& text, int room)
{
    StatusLineText shown;
    copyLine(shown, text.c_str());
    FitStatusLine(shown, room);
    return shown;
}
