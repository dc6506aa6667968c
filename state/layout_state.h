#pragma once
// The main window's layout and what its strips show: where the window
// stands, the system metrics the layout was made with, the status line and
// the VU meter. app->layout.
//
// Threads: the UI thread only. The status line is drawn and the VU meter
// measured on the UI thread also while a capture or a playback runs (the
// capture callbacks and the playback loop run there); no other thread
// touches this part.

#include <cstdint>

// The status line keeps this many bytes of text, its NUL included.
inline constexpr int StatusTextBytes = 200;

struct LayoutState {
    int32_t windowLeft = 0, windowTop = 0;
    // The SF_STATUS_TOP and SF_VU_METER bits of the last capture layout.
    uint32_t layoutStripFlags = 0;
    // The system metrics as last read (display/layout.h sizes with them).
    int32_t borderWidth = 0, borderHeight = 0, captionHeight = 0, menuHeight = 0;

    // The status line's whole text, and the length of the form last drawn
    // (-1 before the first).
    char statusText[StatusTextBytes] = {};
    int32_t statusTextLength = -1;
    // What the status line showed before the countdown of a scheduled start.
    char textBeforeCountdown[StatusTextBytes] = {};

    // The VU meter: levels and held peaks in dB below full scale, and when
    // the last peak was taken (timeGetTime), 0 for none.
    int32_t vuLevelLeft = 0, vuLevelRight = 0;
    int32_t vuPeakLeft = 0, vuPeakRight = 0;
    uint32_t vuPeakTime = 0;
};

// Reads the four system metrics into app->layout again (at every layout).
void ReadSystemMetrics();
// The main window at a new size where it stands, its position noted in
// app->layout.
void ResizeMainWindow(int width, int height);
