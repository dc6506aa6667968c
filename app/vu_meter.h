#pragma once
// The two-channel VU meter beside the video area.

#include <cstdint>

#include "platform/riff.h"

// Whole decibels below full scale, 0..96, from the largest magnitude.
int LevelFrom8Bit(unsigned magnitude);  // |sample - 128|, 0..128
int LevelFrom16Bit(unsigned magnitude); // |sample|, 0..32768

int UpdateVuMeter(const void* samples, uint32_t byteCount, int rightBarX, int height, const WAVEFORMATEX* format);
int DrawVuBar(int x, int height, int level, int peak);
// Levels 96, peaks 97, no peak time.
void ResetVuMeter();
