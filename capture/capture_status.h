#pragma once
// The capture's counter line in the status strip: frames, drops, the time
// of the last frame written, how full the buffer pool is, the sound lost
// and the read-back notice.
//
// Threads: the UI thread (the capture callbacks run there).

#include <cstdint>

#include "display/status_text.h"

// Shows the line of a capture kind (running, finished, paused); nothing
// before the capture's first segment.
int ShowCaptureStatus(StatusKind kind);
// The samples the sound input of the connected device lost in the running
// or last capture (the capture window's status).
uint32_t CaptureSamplesLost();
