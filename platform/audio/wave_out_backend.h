#pragma once
// The one interface a wave-output backend offers the device layer
// (wave_out.cpp), which owns the headers, their order, the callback and its
// thread. A backend only moves samples into a sound device and tells how
// many of them have been played.
//
// Contract:
// - open() runs on the caller's thread; write() and discard() only on the
//   device's thread, one call at a time; played() and answerType() on any
//   thread, also while write() waits.
// - write() never waits longer than about 10 ms, so a reset is seen at once.
//
// Backends are listed in wave_out.cpp's table; KELDAR_AUDIO_OUT picks one by
// the name before the first ':' and passes the rest as options:
//   alsa[:DEVICE]       ALSA's "default" or the named PCM device
//   null[:OPTIONS]      a device without sound paced by the monotonic clock,
//                       OPTIONS a comma list of
//                         ppm=N      clock N parts per million fast (negative: slow)
//                         busy=N     of every N+1 opens in a row the first N fail
//                                    as busy (busy=-1: always busy)
//                         missing=1  every open fails: no such device
//                         rate=N     plays N samples per second only; any other
//                                    rate is a format refused
//                         time=ms|samples|bytes|smpte  the position type it answers in
//                         keep=1     keeps every byte written, for TakeNullDelivered()
//                         start=N    the position counts from N bytes (whole sample
//                                    blocks) at open and after a reset, so the
//                                    32-bit counts wrap soon

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/riff.h"

namespace waveout {

class Sink {
public:
    virtual ~Sink() = default;
    // Takes up to `frames` sample blocks into the device's buffer, waiting a
    // little for room; returns the blocks taken (0 when still full) or -1
    // when the device failed.
    virtual long write(const uint8_t* data, uint32_t frames) = 0;
    // Ends a write() that waits for room.
    virtual void wake() = 0;
    // Sample blocks played since the open or the last discard (from an
    // origin of the backend's choosing, 0 for a real device).
    virtual uint64_t played() = 0;
    // Drops everything not yet played; played() starts again from 0.
    virtual void discard() = 0;
    // The MMTIME type the device answers positions in; 0: as asked.
    virtual uint32_t answerType() const { return 0; }
};

struct Backend {
    const char* name;
    // Opens the device for a PCM format; on failure returns nullptr with an
    // MMRESULT in *result and the reason in *why.
    std::unique_ptr<Sink> (*open)(const std::string& options, const WAVEFORMATEX& format, uint32_t* result,
                                  std::string* why);
};

const Backend& AlsaBackend();
const Backend& NullBackend();

// The backend KELDAR_AUDIO_OUT names and its options; the ALSA backend
// when the variable is unset or names none.
const Backend& ChosenBackend(std::string* options);

// The bytes written to null devices opened with keep=1 since the last call.
std::vector<uint8_t> TakeNullDelivered();

// Why the last waveOutOpen failed, for messages and tests.
std::string LastOpenError();

} // namespace waveout
