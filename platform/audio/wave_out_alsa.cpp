// Wave output on ALSA ("default" also reaches PulseAudio and PipeWire). The
// position is the frames written less what the device still holds
// (snd_pcm_delay), so it follows the sound card's crystal.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/audio/alsa_pcm.h"
#include "platform/audio/wave_out.h"
#include "platform/audio/wave_out_backend.h"

namespace waveout {

namespace {

std::string alsaError(const std::string& device, const char* what, int code)
{
    return alsa::PcmError("Sound output", device, what, code);
}

uint32_t openResult(int code)
{
    switch (-code) {
    case EBUSY:
    case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_BADDEVICEID;
    case ENOMEM: return MMSYSERR_NOMEM;
    default: return MMSYSERR_ERROR;
    }
}

bool sampleFormat(uint16_t bits, snd_pcm_format_t* format)
{
    switch (bits) {
    case 8: *format = SND_PCM_FORMAT_U8; return true;
    case 16: *format = SND_PCM_FORMAT_S16_LE; return true;
    case 24: *format = SND_PCM_FORMAT_S24_3LE; return true;
    case 32: *format = SND_PCM_FORMAT_S32_LE; return true;
    default: return false;
    }
}

class AlsaSink : public Sink {
public:
    AlsaSink(snd_pcm_t* pcm, std::string device) : pcm_(pcm), device_(std::move(device)) {}
    ~AlsaSink() override
    {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }

    long write(const uint8_t* data, uint32_t frames) override
    {
        snd_pcm_sframes_t n;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n = snd_pcm_writei(pcm_, data, frames);
            if (n > 0) {
                written_ += static_cast<uint64_t>(n);
                return n;
            }
            if (n == -EPIPE || n == -ESTRPIPE) {
                // Ran dry (or was suspended): everything written has played.
                int rc = n == -ESTRPIPE ? snd_pcm_resume(pcm_) : -EPIPE;
                if (rc < 0)
                    rc = snd_pcm_prepare(pcm_);
                if (rc < 0)
                    return -1;
                base_ = written_;
                return 0;
            }
            if (n != -EAGAIN && n != 0 && n != -EINTR)
                return -1;
        }
        // Full: wait for room, briefly, so a reset is never kept waiting.
        snd_pcm_wait(pcm_, 10);
        return 0;
    }

    void wake() override {}

    uint64_t played() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snd_pcm_sframes_t delay = 0;
        uint64_t p = written_;
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING) {
            if (snd_pcm_delay(pcm_, &delay) == 0 && delay > 0)
                p = written_ - std::min<uint64_t>(written_ - base_, static_cast<uint64_t>(delay));
        } else if (state == SND_PCM_STATE_PREPARED) {
            p = base_; // written but not started yet
        }
        // Never backwards: the device's figure may jitter.
        last_ = std::max(last_, p);
        return last_;
    }

    void discard() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        written_ = base_ = last_ = 0;
    }

private:
    snd_pcm_t* pcm_;
    std::string device_;
    std::mutex mutex_;
    uint64_t written_ = 0;
    uint64_t base_ = 0; // frames that had played when the device last ran dry
    uint64_t last_ = 0;
};

std::unique_ptr<Sink> openAlsa(const std::string& options, const WAVEFORMATEX& f, uint32_t* result, std::string* why)
{
    const std::string device = options.empty() ? "default" : options;
    snd_pcm_format_t format;
    if (!sampleFormat(f.wBitsPerSample, &format)) {
        *result = WAVERR_BADFORMAT;
        *why = "Sound output: " + std::to_string(f.wBitsPerSample) + "-bit samples are not played";
        return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device held by another program answers at once.
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        *result = openResult(rc);
        *why = alsaError(device, "cannot be opened", rc);
        return nullptr;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = f.nSamplesPerSec;
    // 200 ms of room in periods of 20 ms: the device thread refills it long
    // before it runs dry, and a reset drops little.
    const unsigned bufferUs = 200000, periodUs = 20000;
    const char* step = "does not take the sound format";
    if ((rc = alsa::SetPcmFormat(pcm, hw, format, f.nChannels, rate)) >= 0) {
        if (rate != f.nSamplesPerSec) {
            *result = WAVERR_BADFORMAT;
            *why = "Sound output \"" + device + "\" does not play " + std::to_string(f.nSamplesPerSec) +
                   " samples per second";
            snd_pcm_close(pcm);
            return nullptr;
        }
        step = "cannot be set up";
        rc = alsa::SetPcmTimes(pcm, hw, bufferUs, periodUs);
    }
    if (rc >= 0) {
        // Playing starts with the first samples written, as the callers
        // expect of a write, not when the buffer is full.
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        step = "cannot be set up";
        if ((rc = snd_pcm_sw_params_current(pcm, sw)) >= 0 &&
            (rc = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) >= 0)
            rc = snd_pcm_sw_params(pcm, sw);
    }
    if (rc >= 0)
        rc = snd_pcm_prepare(pcm);
    if (rc < 0) {
        *result = step[0] == 'd' ? uint32_t{WAVERR_BADFORMAT} : uint32_t{MMSYSERR_ERROR};
        *why = alsaError(device, step, rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    *result = MMSYSERR_NOERROR;
    return std::make_unique<AlsaSink>(pcm, device);
}

} // namespace

const Backend& AlsaBackend()
{
    static const Backend backend{"alsa", openAlsa};
    return backend;
}

} // namespace waveout
