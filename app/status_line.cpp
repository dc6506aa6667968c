#include "app/status_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "display/layout.h"
#include "player/player_layout.h"
#include "state/app_state.h"

static_assert(StatusTextBytes == StatusLineBytes, "the status line keeps a whole line");

namespace {

// Where the strip lies: false in full-screen playback, where none is drawn.
struct StripPlace {
    int stripStart, textStart, areaWidth, y;
};
bool placeStrip(StripPlace& p)
{
    LayoutState& l = app->layout;
    l.menuHeight = GetSystemMetrics(SM_CYMENU);
    const bool vu = app->stateFlags.Test(SF_VU_METER);
    p.stripStart = vu ? l.menuHeight : 0;
    p.textStart = vu ? l.menuHeight : l.borderWidth;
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
        p.areaWidth = static_cast<int>(VideoAreaWidth(app->device.status.uiImageWidth));
        ah = static_cast<int>(VideoAreaHeight(app->device.status.uiImageHeight));
    }
    p.y = app->stateFlags.Test(SF_STATUS_TOP) ? 0 : ah;
    return true;
}

// The text may take the width of the video area, less a border's room at
// its end.
int textRoom(const StripPlace& p) { return p.areaWidth - std::max(2, app->layout.borderWidth); }

bool showsCountdown() { return std::strncmp(app->layout.statusText, CountdownPrefix, sizeof CountdownPrefix - 1) == 0; }

} // namespace

namespace shell {

int StatusTextRoom()
{
    StripPlace p;
    return placeStrip(p) ? textRoom(p) : 0;
}

int SetStatusText(const char* text)
{
    LayoutState& l = app->layout;
    if (!text)
        text = "";
    if (!app->mainWindow) {
        CopyField(l.statusText, text);
        return 0;
    }
    StripPlace p;
    if (!placeStrip(p))
        return 0;
    RECT strip{p.stripStart, p.y, MainWindowWidth(p.areaWidth, MainWindowFrame()), p.y + l.menuHeight};

    // The stored text may be the one being drawn again (WM_PAINT). The
    // whole text is kept; the strip shows what fits of it.
    StatusLineText copy;
    CopyField(copy, text);
    StatusLineText shown;
    CopyField(shown, copy);
    FitStatusLine(shown, textRoom(p));
    const int length = static_cast<int>(std::strlen(shown));
    if (length != l.statusTextLength) {
        FillRect(app->mainWindow, strip, GetSysColor(COLOR_BTNFACE));
        l.statusTextLength = length;
    }
    TextOut(app->mainWindow, p.textStart, p.y + l.borderHeight, shown, GetSysColor(COLOR_BTNFACE));
    CopyField(l.statusText, copy);
    return 0;
}

} // namespace shell

int ShowScheduledStart()
{
    if (!showsCountdown())
        CopyField(app->layout.textBeforeCountdown, app->layout.statusText);
    return SetStatusText(FormatScheduledStart(app->settings.startTime));
}

int EndScheduledStart()
{
    if (!showsCountdown())
        return 0;
    StatusLineText text;
    CopyField(text, app->layout.textBeforeCountdown);
    return SetStatusText(text);
}
