#include "capture/capture_callbacks.h"

#include "app/status_line.h"

// Until the capture engine takes frames, a running sequence only previews.
long VideoStreamCallback(HWND, VIDEOHDR*) { return 0; }
long WaveStreamCallback(HWND, WAVEHDR*) { return 0; }

long StatusCallback(HWND, int, const char* text)
{
    SetStatusText(text ? text : "");
    return 0;
}

long CaptureControlCallback(HWND, int) { return 1; }
