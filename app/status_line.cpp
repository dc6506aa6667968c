#include "app/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "capture/io_buffers.h"
#include "capture/readback.h"
#include "app/device.h"
#include "player/player_buffers.h"

namespace {

void splitTime(double t, int* h, int* m, int* s)
{
    *h = static_cast<int>(t / 3600000000.0);
    *m = static_cast<int>(static_cast<long long>(t / 60000000.0) % 60);
    *s = static_cast<int>(static_cast<long long>(t / 1000000.0) % 60);
}

} // namespace

namespace {

// Into a line of 200 bytes: the capture formats it after every frame and
// audio buffer, and allocates nothing for it.
void formatCaptureStatus(char (&line)[200], StatusKind kind, uint32_t frames, uint32_t drops, double t,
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

// `line` with the lost samples told after its time, in place, cut to 199
// characters.
void insertSamplesLost(char (&line)[200], uint32_t samplesLost)
{
    if (samplesLost == 0)
        return;
    const char* time = std::strstr(line, "time: ");
    if (!time)
        return;
    size_t at = static_cast<size_t>(time - line) + 6;
    const size_t length = std::strlen(line);
    while (at < length && ((line[at] >= '0' && line[at] <= '9') || line[at] == ':'))
        ++at;
    char lost[48];
    const int n = std::snprintf(lost, sizeof lost, ", %u audio samples lost", samplesLost);
    char rest[200];
    std::memcpy(rest, line + at, length - at + 1);
    std::snprintf(line + at, sizeof line - at, "%.*s%s", n, lost, rest);
}

} // namespace

std::string FormatCaptureStatus(StatusKind kind, uint32_t frames, uint32_t drops, double t, const char* playPath,
                                uint32_t first, uint32_t second)
{
    char line[200];
    formatCaptureStatus(line, kind, frames, drops, t, playPath, first, second);
    return line;
}

std::string WithSamplesLost(const std::string& line, uint32_t samplesLost)
{
    char text[200];
    CopyField(text, line.c_str());
    insertSamplesLost(text, samplesLost);
    return text;
}

uint32_t CaptureSamplesLost()
{
    if (!app->captureWindow)
        return 0;
    CAPSTATUS status;
    capGetStatus(app->captureWindow, &status, sizeof status);
    return status.dwCurrentWaveSamplesLost;
}

std::string FormatScheduledStart(int32_t startTime)
{
    const uint32_t t = static_cast<uint32_t>(startTime);
    char line[200];
    std::snprintf(line, sizeof line, "Capture starts at %u:%u:%u", t / 3600, (t / 60) % 60, t % 60);
    return line;
}

namespace {

// Where the strip lies: false in full-screen playback, where none is drawn.
struct StripPlace {
    int stripStart, textStart, areaWidth, y;
};
bool placeStrip(StripPlace& p)
{
    app->menuHeight = GetSystemMetrics(SM_CYMENU);
    const bool vu = app->stateFlags.Test(SF_VU_METER);
    p.stripStart = vu ? app->menuHeight : 0;
    p.textStart = vu ? app->menuHeight : app->borderWidth;
    int ah;
    if (app->stateFlags.Test(SF_PLAYING)) {
        const unsigned z = app->playerFlags & PF_ZOOM;
        if (z == PF_ZOOM_FULL)
            return false;
        int w, h;
        ZoomedPlayerFrame(&w, &h);
        p.areaWidth = VideoAreaWidth(w);
        ah = VideoAreaHeight(h);
    } else {
        p.areaWidth = static_cast<int>(VideoAreaWidth(app->captureStatus.uiImageWidth));
        ah = static_cast<int>(VideoAreaHeight(app->captureStatus.uiImageHeight));
    }
    p.y = app->stateFlags.Test(SF_STATUS_TOP) ? 0 : ah;
    return true;
}

// The text may take the width of the video area, less a border's room at
// its end.
int textRoom(const StripPlace& p) { return p.areaWidth - std::max(2, app->borderWidth); }

// Shorter forms of the counter lines, tried in turn until the line fits:
// first the words, then the labels; the counters themselves and what to do
// (press ESC) stay.
struct Shortening {
    const char* from;
    const char* to;
};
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
bool shorten(char (&text)[200], const Shortening& s)
{
    char* at = std::strstr(text, s.from);
    if (!at)
        return false;
    const size_t from = std::strlen(s.from), to = std::strlen(s.to);
    std::memmove(at + to, at + from, std::strlen(at + from) + 1);
    std::memcpy(at, s.to, to);
    return true;
}

// The text in a shorter form where the strip is too narrow for it, and
// as a last resort cut after the last character that fits whole.
void fitText(char (&text)[200], int room)
{
    for (const Shortening& s : Shortenings) {
        if (TextWidth(text) <= room)
            return;
        shorten(text, s);
    }
    size_t n = std::strlen(text);
    while (n > 0 && TextWidth(std::string_view(text, n)) > room)
        --n;
    text[n] = 0;
}

} // namespace

std::string FitStatusText(const std::string& text, int room)
{
    char shown[sizeof app->statusText];
    CopyField(shown, text.c_str());
    fitText(shown, room);
    return shown;
}

int StatusTextRoom()
{
    StripPlace p;
    return placeStrip(p) ? textRoom(p) : 0;
}

int SetStatusText(const char* text)
{
    if (!text)
        text = "";
    if (!app->mainWindow) {
        CopyField(app->statusText, text);
        return 0;
    }
    StripPlace p;
    if (!placeStrip(p))
        return 0;
    RECT strip{p.stripStart, p.y, MainWindowWidth(p.areaWidth), p.y + app->menuHeight};

    // The stored text may be the one being drawn again (WM_PAINT). The
    // whole text is kept; the strip shows what fits of it.
    char copy[sizeof app->statusText];
    CopyField(copy, text);
    char shown[sizeof app->statusText];
    CopyField(shown, copy);
    fitText(shown, textRoom(p));
    const int length = static_cast<int>(std::strlen(shown));
    if (length != app->statusTextLength) {
        FillRect(app->mainWindow, strip, GetSysColor(COLOR_BTNFACE));
        app->statusTextLength = length;
    }
    TextOut(app->mainWindow, p.textStart, p.y + app->borderHeight, shown, GetSysColor(COLOR_BTNFACE));
    CopyField(app->statusText, copy);
    return 0;
}

namespace {
constexpr char CountdownPrefix[] = "Capture starts at ";
bool showsCountdown() { return std::strncmp(app->statusText, CountdownPrefix, sizeof CountdownPrefix - 1) == 0; }
} // namespace

int ShowScheduledStart()
{
    if (!showsCountdown())
        CopyField(app->textBeforeCountdown, app->statusText);
    return SetStatusText(FormatScheduledStart(app->startTime));
}

int EndScheduledStart()
{
    if (!showsCountdown())
        return 0;
    char text[sizeof app->textBeforeCountdown];
    CopyField(text, app->textBeforeCountdown);
    return SetStatusText(text);
}

int ShowCaptureStatus(StatusKind kind)
{
    if (app->currentSegment == -1)
        return 0;
    double t = app->clock;
    uint32_t first = 0, second = 0;
    const char* path = nullptr;
    if (kind == StatusKind::Playback) {
        const int place = app->currentSegment;
        path = place >= 0 && place < PlayListCapacity ? app->playList[place].path : "";
        first = playerBuffers.video.InUse();
        second = playerBuffers.audio.InUse();
    } else {
        int slot = app->lastPlannedSegment < app->currentSegment ? app->lastPlannedSegment : app->currentSegment;
        slot = slot < 0 ? 0 : slot > SegmentCapacity ? SegmentCapacity : slot;
        // A segment just switched to holds no frame until its first one is
        // written with its sound: the time is still that of the last frame
        // written, in the segment before, not 00:00:00.
        while (slot > 0 && app->segmentTable[slot].videoChunks == 0)
            --slot;
        t = app->segmentTable[slot].lastFrameTime;
        // How full the buffers' pool is, in hundredths.
        first = IoPoolFullness();
        second = IoBufferCount;
    }
    char line[200];
    formatCaptureStatus(line, kind, app->frameCount, app->dropCount, t, path, first, second);
    if (kind != StatusKind::Playback)
        insertSamplesLost(line, CaptureSamplesLost());
    if (kind != StatusKind::Playback)
        std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), "%s", ReadBackNotice().c_str());
    // A play file's folders matter less than the rest of the line: where
    // the strip is narrow only its name is shown.
    StripPlace p;
    if (path && app->mainWindow && placeStrip(p) && TextWidth(line) > textRoom(p)) {
        const char* slash = std::strrchr(path, '/');
        if (slash && slash[1])
            formatCaptureStatus(line, kind, app->frameCount, app->dropCount, t, slash + 1, first, second);
    }
    return SetStatusText(line);
}
