#pragma once
// Wave output: PCM blocks written to a sound device in order, each handed
// back through a callback once the device has taken all its samples, and
// the device's playing position, which follows the sound card's own clock.
//
// Contract:
// - waveOut* calls are made from one thread (the user-interface thread);
//   the callback runs on the device's own thread, one call at a time, and
//   must not call back into these functions.
// - A written header and its data belong to the device until its WOM_DONE:
//   WHDR_DONE is set and WHDR_INQUEUE cleared before the callback runs.
//   waveOutReset returns only when every written header has come back.
// - The backend is chosen at every open by KELDAR_AUDIO_OUT: "alsa" (the
//   default: ALSA's "default" device), "alsa:DEVICE", or "null[:OPTIONS]"
//   (see wave_out_backend.h).

#include <cstdint>

#include "platform/audio/acm.h"
#include "platform/audio/wave.h"
#include "platform/riff.h"

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;
using MMRESULT = uint32_t;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;

enum : uint32_t {
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_ALLOCATED = 4,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    WAVERR_BADFORMAT = 32,
    WAVERR_STILLPLAYING = 33,
    WAVERR_UNPREPARED = 34,
};

enum : uint32_t {
    CALLBACK_NULL = 0x00000000,
    CALLBACK_FUNCTION = 0x00030000,
};

enum : uint32_t {
    WOM_OPEN = 0x3BB,
    WOM_CLOSE = 0x3BC,
    WOM_DONE = 0x3BD,
};

enum : uint32_t {
    TIME_MS = 0x0001,
    TIME_SAMPLES = 0x0002,
    TIME_BYTES = 0x0004,
    TIME_SMPTE = 0x0008,
};

struct MMTIME {
    uint32_t wType = TIME_BYTES;
    union {
        uint32_t ms;
        uint32_t sample;
        uint32_t cb;
        uint32_t ticks;
        uint8_t smpte[8];
    } u{};
};

// (device, message, instance, param1 = the WAVEHDR* for WOM_DONE, param2)
using WaveOutProc = void (*)(HWAVEOUT, uint32_t, uintptr_t, uintptr_t, uintptr_t);

// deviceId: WAVE_MAPPER or 0, the one device KELDAR_AUDIO_OUT names.
// PCM formats only (WAVERR_BADFORMAT otherwise). MMSYSERR_ALLOCATED when
// the device is busy, MMSYSERR_BADDEVICEID when it does not exist.
MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Queues dwBufferLength bytes (whole sample blocks; a partial block at the
// end is not played). Playing starts with the first write.
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size);
// Stops at once, gives every written header back and sets the position to 0.
MMRESULT waveOutReset(HWAVEOUT device);
// The samples really played since the open or the last reset. The caller
// asks for a type; the device answers in that type or sets wType to the one
// it answers in.
MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

enum : uint32_t { SND_SYNC = 0x0000, SND_ASYNC = 0x0001 };
// Plays a system sound; sound null stops one that plays. No system sounds
// are played here, so this does nothing and succeeds.
bool sndPlaySound(const char* sound, uint32_t flags);
