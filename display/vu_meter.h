#pragma once
// The two-channel VU meter beside the video area: the level of a block of
// samples and the drawing of one bar.
//
// Threads: plain functions of their arguments; PaintVuBar draws, so it runs
// on the UI thread.

#include <cstdint>

#include "platform/riff.h"
#include "platform/ui/ui.h"

// Whole decibels below full scale, 0..96, from the largest magnitude.
int LevelFrom8Bit(unsigned magnitude);  // |sample - 128|, 0..128
int LevelFrom16Bit(unsigned magnitude); // |sample|, 0..32768

// The levels of the loudest sample of each channel in `byteCount` bytes of
// PCM samples of `format`; a mono block gives its level for both. False
// (nothing set) for a format that is not PCM.
bool BlockLevels(const void* samples, uint32_t byteCount, const WAVEFORMATEX* format, int* left, int* right);

// One bar, `barWidth` wide, of `height` pixels from `top`: the left bar at
// x 0, the right one beside the area at `x`; lit down to `level`, the held
// peak as a red line when it is above the level.
void PaintVuBar(HWND window, int x, int height, int top, int barWidth, int level, int peak);
