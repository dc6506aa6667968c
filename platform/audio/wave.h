#pragma once
// The buffer header that carries PCM samples between the capture library,
// the capture and playback engines and the wave output.

#include <cstdint>

struct WAVEHDR {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    uintptr_t reserved = 0;
    // Capture only: microseconds of stream time, on the clock of the
    // frames' times, at which the last sample was taken; -1 when unknown
    // (silence standing in for lost sound).
    int64_t timeCapturedUs = -1;
};

enum : uint32_t {
    WHDR_DONE = 0x01,
    WHDR_PREPARED = 0x02,
    WHDR_INQUEUE = 0x10,
};
