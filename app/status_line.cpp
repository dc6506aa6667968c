#include "app/status_line.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/device.h"

namespace {

void splitTime(double t, int* h, int* m, int* s)
{
    *h = static_cast<int>(t / 3600000000.0);
    *m = static_cast<int>(static_cast<long long>(t / 60000000.0) % 60);
    *s = static_cast<int>(static_cast<long long>(t / 1000000.0) % 60);
}

} // namespace

namespace {

// Into a line of 200 bytes: the capture thread formats it after every frame
// and audio buffer, and allocates nothing for it.
void formatCaptureStatus(char (&line)[200], StatusKind kind, uint32_t frames, uint32_t drops, double t,
                         const char* playPath, uint32_t first, uint32_t second)
{
    int h, m, s;
    splitTime(t, &h, &m, &s);
    const long f = static_cast<long>(frames), d = static_cast<long>(drops);
    switch (kind) {
    case StatusKind::CaptureRunning:
        std::snprintf(line, sizeof line,
                      "Frame: %ld, drops: %ld, time: %02d:%02d:%02d   I/O Buff's %d/%d - press ESC to stop", f, d, h, m,
                      s, static_cast<int>(first), static_cast<int>(second));
        break;
    case StatusKind::CaptureFinished:
        std::snprintf(line, sizeof line, "Frame: %ld, drops: %ld, time: %02d:%02d:%02d - capture finished", f, d, h, m,
                      s);
        break;
    case StatusKind::Playback:
        std::snprintf(line, sizeof line,
                      "Frame: %ld, drops: %ld, time: %02d:%02d:%02d, %s - I/O Buff's %d/%d - press ESC to stop", f, d,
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

int SetStatusText(const char* text)
{
    if (!text)
        text = "";
    if (!app->mainWindow) {
        CopyField(app->statusText, text);
        return 0;
    }
    app->menuHeight = GetSystemMetrics(SM_CYMENU);
    const bool vu = app->stateFlags.Test(SF_VU_METER);
    const int stripStart = vu ? app->menuHeight : 0;
    const int textStart = vu ? app->menuHeight : app->borderWidth;

    int aw, ah;
    if (app->stateFlags.Test(SF_PLAYING)) {
        const unsigned z = app->playerFlags & PF_ZOOM;
        if (z == PF_ZOOM_FULL)
            return 0;
        int w, h;
        ZoomedPlayerFrame(&w, &h);
        aw = VideoAreaWidth(w);
        ah = VideoAreaHeight(h);
    } else {
        aw = static_cast<int>(VideoAreaWidth(app->captureStatus.uiImageWidth));
        ah = static_cast<int>(VideoAreaHeight(app->captureStatus.uiImageHeight));
    }
    const int y = app->stateFlags.Test(SF_STATUS_TOP) ? 0 : ah;
    RECT strip{stripStart, y, MainWindowWidth(aw), y + app->menuHeight};

    // The stored text may be the one being drawn again (WM_PAINT).
    char copy[sizeof app->statusText];
    CopyField(copy, text);
    const int length = static_cast<int>(std::strlen(copy));
    if (length != app->statusTextLength) {
        FillRect(app->mainWindow, strip, LTGRAY);
        app->statusTextLength = length;
    }
    TextOut(app->mainWindow, textStart, y + app->borderHeight, copy, RGB(192, 192, 192));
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
        first = app->videoBlocksInUse;
        second = app->audioBlocksInUse;
    } else {
        int slot = app->lastPlannedSegment < app->currentSegment ? app->lastPlannedSegment : app->currentSegment;
        slot = slot < 0 ? 0 : slot > SegmentCapacity ? SegmentCapacity : slot;
        // A segment just switched to holds no frame until its first one is
        // written with its sound: the time is still that of the last frame
        // written, in the segment before, not 00:00:00.
        while (slot > 0 && app->segmentTable[slot].videoChunks == 0)
            --slot;
        t = app->segmentTable[slot].lastFrameTime;
        first = app->ioBuffersInUse;
        second = IoBufferCount;
    }
    char line[200];
    formatCaptureStatus(line, kind, app->frameCount, app->dropCount, t, path, first, second);
    if (kind != StatusKind::Playback)
        insertSamplesLost(line, CaptureSamplesLost());
    return SetStatusText(line);
}
