#pragma once
// The VU meter of the main window: the levels and held peaks of the sound
// being captured or played (app->layout), measured and drawn by
// display/vu_meter.h. The subsystems reach these through state/shell.h.
//
// Threads: the UI thread only.

#include <cstdint>

#include "platform/riff.h"
#include "state/shell.h"

namespace shell {
// Measures a block of samples, lets a held peak go after the peak delay,
// and draws both bars (the right one at `rightBarX`).
int UpdateVuMeter(const void* samples, uint32_t byteCount, int rightBarX, int height, const WAVEFORMATEX* format);
// Levels 96, peaks 97, no peak time.
void ResetVuMeter();
} // namespace shell

// One bar in the main window at its place beside the video area.
int DrawVuBar(int x, int height, int level, int peak);
