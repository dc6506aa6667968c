#include "platform/capture/alsa_input.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstring>

namespace capture {

namespace {
std::string alsaError(const std::string& device, const char* what, int code)
{
    return "Sound input \"" + device + "\": " + what + " (" + snd_strerror(code) + ").";
}
} // namespace

AlsaInput::~AlsaInput() { close(); }

bool AlsaInput::open(const std::string& device, const WAVEFORMATEX& format, std::string& error)
{
    close();
    device_ = device.empty() ? "default" : device;
    int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
        pcm_ = nullptr;
        error = alsaError(device_, "cannot be opened", rc);
        return false;
    }
    const snd_pcm_format_t sampleFormat = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Half a second of room, taken in periods of about 20 ms, so a busy
    // moment on the machine does not lose samples.
    rc = snd_pcm_set_params(pcm_, sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                            format.nSamplesPerSec, 1 /* allow resampling */, 500000);
    if (rc < 0) {
        error = alsaError(device_, "does not take the sound format", rc);
        close();
        return false;
    }
    blockAlign_ = format.nBlockAlign;
    overruns_ = 0;
    return true;
}

bool AlsaInput::start(std::string& error)
{
    if (!pcm_)
        return false;
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING)
        return true;
    const int rc = snd_pcm_start(pcm_);
    if (rc < 0) {
        error = alsaError(device_, "does not start", rc);
        return false;
    }
    return true;
}

long AlsaInput::read(uint8_t* buffer, uint32_t frames, const std::atomic<bool>& stop, std::string& error)
{
    if (!pcm_)
        return -1;
    uint32_t done = 0;
    while (done < frames) {
        if (stop)
            return done;
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, buffer + static_cast<size_t>(done) * blockAlign_,
                                                    frames - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
            continue;
        }
        int rc = got == 0 ? -EAGAIN : static_cast<int>(got);
        if (rc == -EAGAIN) {
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
                snd_pcm_start(pcm_);
            // Short waits, so a stop request is seen promptly.
            rc = snd_pcm_wait(pcm_, 100);
            if (rc >= 0 || rc == -EINTR)
                continue;
        }
        if (rc == -EINTR)
            continue;
        if (rc == -EPIPE) {
            ++overruns_;
            rc = snd_pcm_prepare(pcm_);
            if (rc >= 0) {
                snd_pcm_start(pcm_);
                continue;
            }
        } else if (rc == -ESTRPIPE) {
            while ((rc = snd_pcm_resume(pcm_)) == -EAGAIN && !stop)
                snd_pcm_wait(pcm_, 100);
            if (rc < 0)
                rc = snd_pcm_prepare(pcm_);
            if (rc >= 0)
                continue;
        }
        error = alsaError(device_, "stopped working", rc);
        return -1;
    }
    return done;
}

void AlsaInput::close()
{
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

std::vector<std::string> AlsaCaptureDevices()
{
    std::vector<std::string> names{"default"};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return names;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No IOID means the device does both directions.
        if (name && (!io || std::strcmp(io, "Input") == 0) && std::strcmp(name, "default") != 0 &&
            std::strcmp(name, "null") != 0)
            names.emplace_back(name);
        free(name);
        free(io);
    }
    snd_device_name_free_hint(hints);
    return names;
}

} // namespace capture
