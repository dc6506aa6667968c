// The wave-output device layer: written headers queue up in order, the
// device's own thread moves their samples into the backend and gives each
// header back with WOM_DONE once all of its samples are in the device.
#include "platform/audio/wave_out.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/audio/wave_out_backend.h"

// Plays caller-owned buffers through a Sink, with one thread per open device. waveOutOpen() gets
// the Sink from the chosen backend, registers the device in liveDevices and starts run();
// waveOutWrite() only queues a header, and run() feeds it to the Sink and reports it through the
// callback. The device's mutex guards the queue, the head's offset, the reset counters and the
// closing flag, while `changed` wakes both the thread and a waiting waveOutReset(). Headers must
// be prepared before they are written, and the queue must be empty, by playing out or by a reset,
// before waveOutClose() succeeds.
struct WaveOutDevice {
    WAVEFORMATEX format{};
    WaveOutProc callback = nullptr;
    uintptr_t instance = 0;
    std::unique_ptr<waveout::Sink> sink;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WAVEHDR*> queue; // written, not yet given back; the head is being played
    uint32_t headOffset = 0;    // bytes of the head already in the device
    uint64_t resetsAsked = 0;
    uint64_t resetsDone = 0;
    bool closing = false;
    std::thread thread;
};

namespace {

std::mutex liveMutex;
std::set<const WaveOutDevice*> liveDevices;
std::mutex errorMutex;
std::string lastError;

// Looks the pointer up without following it, so a null or already closed handle is turned away
// before its memory is touched.
bool isLive(HWAVEOUT device)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    return device && liveDevices.count(device) != 0;
}

void notify(WaveOutDevice* d, uint32_t message, uintptr_t param)
{
    if (d->callback)
        d->callback(d, message, d->instance, param, 0);
}

void giveBack(WaveOutDevice* d, WAVEHDR* h)
{
    // The flags change before the callback runs, so the callback can write the header again at
    // once. Nothing here touches the header afterwards.
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    notify(d, WOM_DONE, reinterpret_cast<uintptr_t>(h));
}

// The device's thread. Headers are given back outside the lock, so the
// callback may take the caller's own locks.
void run(WaveOutDevice* d)
{
    // Sent from this thread, possibly before waveOutOpen() has stored the handle for its caller;
    // the callback should use the handle it is passed.
    notify(d, WOM_OPEN, 0);
    const uint32_t align = d->format.nBlockAlign;
    std::unique_lock<std::mutex> lock(d->mutex);
    for (;;) {
        // Resets come before closing and before more samples. The queue is swapped out whole, so
        // the lock can be dropped while its headers are given back.
        if (d->resetsDone != d->resetsAsked) {
            std::deque<WAVEHDR*> back;
            back.swap(d->queue);
            d->headOffset = 0;
            lock.unlock();
            d->sink->discard();
            for (WAVEHDR* h : back)
                giveBack(d, h);
            lock.lock();
            // Set only after the headers are given back, so the waveOutReset() that waits for this
            // returns after their WOM_DONE callbacks.
            d->resetsDone = d->resetsAsked;
            d->changed.notify_all();
            continue;
        }
        if (d->closing)
            break;
        if (d->queue.empty()) {
            // The loop starts over after any wake-up and tests every condition again, so a
            // spurious one does no harm.
            d->changed.wait(lock);
            continue;
        }
        WAVEHDR* h = d->queue.front();
        // Rounded down to whole frames: with 4-byte frames, 1002 bytes count as 1000 and the last
        // 2 are not played. A buffer shorter than a frame gives 0 and goes straight back.
        const uint32_t whole = h->dwBufferLength / align * align;
        if (d->headOffset >= whole) {
            d->queue.pop_front();
            d->headOffset = 0;
            lock.unlock();
            giveBack(d, h);
            lock.lock();
            continue;
        }
        const uint8_t* data = reinterpret_cast<const uint8_t*>(h->lpData) + d->headOffset;
        const uint32_t frames = (whole - d->headOffset) / align;
        // Dropped during the write, so that callers can queue headers or ask for a reset while the
        // Sink is busy.
        lock.unlock();
        const long taken = d->sink->write(data, frames);
        lock.lock();
        // The offset no longer matters: the reset branch takes the whole queue, this header
        // included, and sets it to 0.
        if (d->resetsDone != d->resetsAsked)
            continue;
        // A device that failed takes nothing more: the rest of the header is
        // dropped so that nothing waits for it, and the position stands still.
        d->headOffset = taken < 0 ? whole : d->headOffset + static_cast<uint32_t>(taken) * align;
    }
    lock.unlock();
    // waveOutClose() joins this thread before it deletes the device, so the device still exists
    // during this last callback.
    notify(d, WOM_CLOSE, 0);
}

} // namespace

namespace waveout {

// Splits the variable at its first colon only, so options may contain more of them: "alsa:hw:0"
// gives the name "alsa" and the options "hw:0".
const Backend& ChosenBackend(std::string* options)
{
    const char* env = std::getenv("KELDAR_AUDIO_OUT");
    std::string choice = env ? env : "";
    const size_t colon = choice.find(':');
    const std::string name = choice.substr(0, colon);
    if (options)
        *options = colon == std::string::npos ? std::string() : choice.substr(colon + 1);
    for (const Backend* b : {&AlsaBackend(), &NullBackend()})
        if (name == b->name)
            return *b;
    // An unknown or absent name falls back to ALSA, and options written for another backend must
    // not reach it.
    if (options && name != "alsa")
        options->clear();
    return AlsaBackend();
}

std::string LastOpenError()
{
    std::lock_guard<std::mutex> lock(errorMutex);
    return lastError;
}

} // namespace waveout

MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags)
{
    if (!device || !format)
        return MMSYSERR_INVALPARAM;
    *device = nullptr;
    if (deviceId != WAVE_MAPPER && deviceId != 0)
        return MMSYSERR_BADDEVICEID;
    // Bits are rounded up to whole bytes per sample, so 24-bit stereo needs a block align of 6.
    // The nonzero checks also cover later divisions by block align and rate.
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels == 0 || format->nSamplesPerSec == 0 ||
        format->nBlockAlign == 0 || format->nBlockAlign != format->nChannels * ((format->wBitsPerSample + 7) / 8))
        return WAVERR_BADFORMAT;
    if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION)
        callback = nullptr;

    std::string options, why;
    const waveout::Backend& backend = waveout::ChosenBackend(&options);
    // Starts as an error, so a backend that fails without setting a result still reports one.
    uint32_t result = MMSYSERR_ERROR;
    std::unique_ptr<waveout::Sink> sink = backend.open(options, *format, &result, &why);
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        // Each attempt replaces the text, and a successful open clears it.
        lastError = sink ? std::string() : why;
    }
    if (!sink)
        return result == MMSYSERR_NOERROR ? MMSYSERR_ERROR : result;

    auto* d = new WaveOutDevice;
    d->format = *format;
    // Only the header is copied, so the stored format must not announce extra bytes.
    d->format.cbSize = 0;
    d->callback = callback;
    d->instance = instance;
    d->sink = std::move(sink);
    {
        // Registered before the thread starts, so the handle is already valid in the WOM_OPEN
        // callback.
        std::lock_guard<std::mutex> lock(liveMutex);
        liveDevices.insert(d);
    }
    d->thread = std::thread(run, d);
    *device = d;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(device->mutex);
    // run() still reads a queued header, so it stays prepared until it is given back.
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t size)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    // A null data pointer is accepted only with a length of 0; such a header plays nothing and is
    // given back in its turn.
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(device->mutex);
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    // The queue holds the caller's pointer, so header and samples must stay in place until
    // WOM_DONE.
    device->queue.push_back(header);
    device->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> lock(device->mutex);
    // The ticket is this call's place in the count of resets. Must not be called from the
    // callback, which runs on the very thread awaited here.
    const uint64_t ticket = ++device->resetsAsked;
    device->changed.notify_all();
    // Meant for a thread inside the Sink's write(), where the condition variable does not reach
    // it.
    device->sink->wake();
    device->changed.wait(lock, [&] { return device->resetsDone >= ticket; });
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t size)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    const uint64_t frames = device->sink->played();
    const WAVEFORMATEX& f = device->format;
    // A nonzero type from the Sink overrides the caller's wish; otherwise anything but TIME_MS and
    // TIME_SAMPLES becomes TIME_BYTES. The caller has to read wType back to know the unit.
    uint32_t type = device->sink->answerType();
    if (type == 0)
        type = time->wType == TIME_MS || time->wType == TIME_SAMPLES ? time->wType : TIME_BYTES;
    time->wType = type;
    std::memset(&time->u, 0, sizeof time->u);
    // The counts wrap at 32 bits, as the fields of MMTIME do: a reader
    // that runs longer unwraps them across readings (the player's clock).
    switch (type) {
    // Multiplied in 64 bits before dividing, which keeps fractions of a second: 22050 frames at
    // 44100 Hz give 500.
    case TIME_MS: time->u.ms = static_cast<uint32_t>(frames * 1000 / f.nSamplesPerSec); break;
    case TIME_SAMPLES: time->u.sample = static_cast<uint32_t>(frames); break;
    case TIME_BYTES: time->u.cb = static_cast<uint32_t>(frames * f.nBlockAlign); break;
    default: break; // an SMPTE time this layer does not fill in
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    if (!isLive(device))
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        // Refuses instead of dropping sound; waveOutReset() empties the queue first if the caller
        // does not want to wait.
        if (!device->queue.empty())
            return WAVERR_STILLPLAYING;
        device->closing = true;
        device->changed.notify_all();
    }
    device->sink->wake();
    // Waits for the WOM_CLOSE callback as well, so closing from inside a callback would make the
    // thread join itself.
    device->thread.join();
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        liveDevices.erase(device);
    }
    delete device;
    return MMSYSERR_NOERROR;
}

bool sndPlaySound(const char*, uint32_t) { return true; }
