#pragma once
// The capture library's stream callbacks: every frame and every audio
// buffer of a running capture arrives here, on the user-interface thread.

#include "platform/capture/capture.h"

long VideoStreamCallback(HWND window, VIDEOHDR* header);
long WaveStreamCallback(HWND window, WAVEHDR* header);
// Status texts of the library go to the status line.
long StatusCallback(HWND window, int id, const char* text);
// Always asks the library to go on.
long CaptureControlCallback(HWND window, int state);
