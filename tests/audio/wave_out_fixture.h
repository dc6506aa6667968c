/*
 * Opens a wave device whose callback counts the open and close messages and logs each returned
 * header in `done`. The fixture's own address travels as the callback's instance value, so it must
 * stay in place until the device is closed. The log is filled on whatever thread the device calls
 * from, and so is guarded by `mutex`.
 */
#pragma once
// Headers written to a wave-output device and the callbacks that give them
// back, as a player sees them.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/wave_out.h"
#include "platform/capture/capture_driver.h"

struct WaveOutFixture {
    struct Done {
        WAVEHDR* header;
        uint32_t flags; // as seen in the callback
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Done> done;
    std::atomic<int> opened{0}, closed{0};

    static void Callback(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t)
    {
        auto* self = reinterpret_cast<WaveOutFixture*>(instance);
        if (message == WOM_OPEN)
            ++self->opened;
        if (message == WOM_CLOSE)
            ++self->closed;
        if (message != WOM_DONE)
            return;
        auto* h = reinterpret_cast<WAVEHDR*>(p1);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The flags are copied now, since the header may be written again before a test looks at
        // it.
        self->done.push_back({h, h->dwFlags, std::this_thread::get_id()});
    }
    size_t doneCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done.size();
    }
    MMRESULT open(HWAVEOUT* device, const WAVEFORMATEX& format)
    {
        return waveOutOpen(device, WAVE_MAPPER, &format, Callback, reinterpret_cast<uintptr_t>(this),
                           CALLBACK_FUNCTION);
    }
};

inline WAVEFORMATEX Pcm(uint32_t rate, uint16_t bits, uint16_t channels)
{
    return capture::MakePcmFormat(rate, bits, channels);
}

// ~0 stands for a failed call or an answer in another unit, so a byte count is never mixed up with
// samples.
inline uint64_t PositionBytes(HWAVEOUT device)
{
    MMTIME t;
    t.wType = TIME_BYTES;
    if (waveOutGetPosition(device, &t, sizeof t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES)
        return ~0ull;
    return t.u.cb;
}
