/*
 * Records PCM from an ALSA device opened non-blocking, and lists the devices that can record. A
 * successful open() must come first; read() then fills the caller's buffer, sleeping in
 * waitForSamples() when the device is empty and restarting it after an overrun or a suspend. Each
 * overrun is measured by markOverrun() and countOverrun() into a running total, which
 * takeSamplesLost() hands out piece by piece. The device handle is null whenever nothing is open,
 * and the methods that can be called without a device test for that.
 */
#include "platform/capture/alsa_input.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/audio/alsa_pcm.h"
#include "platform/kernel/kernel.h"

namespace capture {

namespace {
std::string alsaError(const std::string& device, const char* what, int code)
{
    return alsa::PcmError("Sound input", device, what, code);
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
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = format.nSamplesPerSec;
    // Half a second of room, so a busy moment on the machine loses nothing,
    // taken in periods of 20 ms, so sound arrives steadily.
    const unsigned bufferUs = 500000, periodUs = 20000;
    const char* step = "does not take the sound format";
    if ((rc = alsa::SetPcmFormat(pcm_, hw, sampleFormat, format.nChannels, rate)) >= 0) {
        // The rate must match exactly: samples are passed on unconverted, and rate_ later turns
        // block counts into time.
        if (rate != format.nSamplesPerSec) {
            error = "Sound input \"" + device_ + "\" does not record at " + std::to_string(format.nSamplesPerSec) +
                    " samples per second.";
            close();
            return false;
        }
        step = "cannot be set up";
        rc = alsa::SetPcmTimes(pcm_, hw, bufferUs, periodUs);
    }
    if (rc < 0) {
        error = alsaError(device_, step, rc);
        close();
        return false;
    }
    // Time stamps on the monotonic clock, so the moment an overrun stopped
    // the device compares with ours.
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // A failure here does not fail the open; markOverrun() and lastReadSampleUs() check each stamp
    // and fall back to the current time.
    if (snd_pcm_sw_params_current(pcm_, sw) >= 0 &&
        snd_pcm_sw_params_set_tstamp_mode(pcm_, sw, SND_PCM_TSTAMP_ENABLE) >= 0 &&
        snd_pcm_sw_params_set_tstamp_type(pcm_, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC) >= 0)
        snd_pcm_sw_params(pcm_, sw);
    snd_pcm_uframes_t bufferBlocks = 0;
    if (snd_pcm_hw_params_get_buffer_size(hw, &bufferBlocks) >= 0)
        bufferBlocks_ = bufferBlocks;
    blockAlign_ = format.nBlockAlign;
    rate_ = format.nSamplesPerSec;
    overruns_ = 0;
    samplesLost_ = samplesReported_ = 0;
    return true;
}

bool AlsaInput::start(std::string& error)
{
    if (!pcm_)
        return false;
    // read() may have started the device already, and ALSA refuses to start a running one.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING)
        return true;
    const int rc = snd_pcm_start(pcm_);
    if (rc < 0) {
        error = alsaError(device_, "does not start", rc);
        return false;
    }
    return true;
}

// Until the device has samples or `wakeFd` is readable; without it in
// short waits, so that a stop request is seen promptly.
int AlsaInput::waitForSamples(int wakeFd)
{
    pollfd fds[8];
    const int count = snd_pcm_poll_descriptors_count(pcm_);
    // One of the eight slots is reserved for wakeFd, so at most seven device descriptors fit;
    // otherwise the wait goes in steps of 100 ms.
    if (wakeFd < 0 || count <= 0 || count >= 8)
        return snd_pcm_wait(pcm_, 100);
    if (snd_pcm_poll_descriptors(pcm_, fds, static_cast<unsigned>(count)) != count)
        return snd_pcm_wait(pcm_, 100);
    fds[count] = {wakeFd, POLLIN, 0};
    // There is no timeout, so setting the stop flag alone does not end this wait: wakeFd must
    // become readable too.
    if (::poll(fds, static_cast<nfds_t>(count + 1), -1) < 0)
        return errno == EINTR ? -EINTR : -errno;
    if (fds[count].revents)
        return 0; // the stop: read() sees it
    unsigned short revents = 0;
    // The descriptors may belong to a plugin, whose raw poll events need not mean what they say,
    // so ALSA has to interpret them.
    const int rc = snd_pcm_poll_descriptors_revents(pcm_, fds, static_cast<unsigned>(count), &revents);
    if (rc < 0)
        return rc;
    // An error state shows in the next read.
    return 0;
}

// Returns the blocks read, fewer than asked if `stop` was set, or -1 on failure, even when some
// blocks had already arrived in this call.
long AlsaInput::read(uint8_t* buffer, uint32_t frames, const std::atomic<bool>& stop, std::string& error, int wakeFd)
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
            // A device that is merely prepared captures nothing, so the wait below could not be
            // ended by samples. This also restarts it after the prepare that follows a failed
            // resume.
            if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
                snd_pcm_start(pcm_);
            rc = waitForSamples(wakeFd);
            // A wait that timed out also goes round again, to test `stop`. Other errors fall
            // through, so an overrun reported by the wait is recovered like one reported by the
            // read.
            if (rc >= 0 || rc == -EINTR)
                continue;
        }
        if (rc == -EINTR)
            continue;
        if (rc == -EPIPE) {
            ++overruns_;
            // Taken before the prepare, which discards the held samples and the state being
            // measured; counted after the restart, so that the recovery time is included.
            const OverrunMark mark = markOverrun();
            rc = snd_pcm_prepare(pcm_);
            if (rc >= 0) {
                snd_pcm_start(pcm_);
                countOverrun(mark);
                continue;
            }
        } else if (rc == -ESTRPIPE) {
            // Resume answers -EAGAIN while the hardware is still suspended. If it fails or a stop
            // cuts it short, the device is prepared afresh.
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

AlsaInput::OverrunMark AlsaInput::markOverrun()
{
    OverrunMark mark;
    const int64_t now = static_cast<int64_t>(MonotonicUs());
    mark.stoppedAtUs = now;
    mark.heldBlocks = bufferBlocks_; // a device that ran over held all it could
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    if (snd_pcm_status(pcm_, status) < 0)
        return mark;
    mark.heldBlocks = snd_pcm_status_get_avail(status);
    snd_htimestamp_t stopped{};
    // The trigger stamp dates the last start or stop of the stream, here the stop caused by the
    // overrun.
    snd_pcm_status_get_trigger_htstamp(status, &stopped);
    const int64_t at = static_cast<int64_t>(stopped.tv_sec) * 1000000 + stopped.tv_nsec / 1000;
    // A plugin without time stamps (or on another clock) gives nothing
    // usable: the loss then counts from when the overrun was seen.
    if (at > 0 && at <= now && now - at < 600 * 1000000ll)
        mark.stoppedAtUs = at;
    return mark;
}

// Lost are the blocks the device held plus those that would have arrived while it stood still.
// With 24000 held and 30 ms stopped at 48000 that is 24000 + 1440 = 25440.
void AlsaInput::countOverrun(const OverrunMark& mark)
{
    const int64_t stoppedFor = std::max<int64_t>(0, static_cast<int64_t>(MonotonicUs()) - mark.stoppedAtUs);
    samplesLost_ += mark.heldBlocks + static_cast<uint64_t>(stoppedFor) * rate_ / 1000000u;
}

// Estimates when the last sample handed out was recorded: the status time less the duration of
// what the device still holds. At 5000000 us with 960 blocks held at 48000, that is 20000 us
// earlier, 4980000. Without a usable status it answers the current time.
uint64_t AlsaInput::lastReadSampleUs()
{
    const uint64_t now = MonotonicUs();
    if (!pcm_ || rate_ == 0)
        return now;
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    if (snd_pcm_status(pcm_, status) < 0)
        return now;
    snd_htimestamp_t stamp{};
    snd_pcm_status_get_htstamp(status, &stamp);
    uint64_t at = static_cast<uint64_t>(stamp.tv_sec) * 1000000u + static_cast<uint64_t>(stamp.tv_nsec) / 1000;
    // A plugin without time stamps (or on another clock) gives nothing usable.
    if (at == 0 || at > now || now - at > 1000000)
        at = now;
    const uint64_t held = static_cast<uint64_t>(snd_pcm_status_get_avail(status)) * 1000000u / rate_;
    return at > held ? at - held : 0;
}

uint32_t AlsaInput::takeSamplesLost()
{
    // What exceeds 32 bits stays unreported and comes with the next call.
    const uint64_t fresh = std::min<uint64_t>(samplesLost_ - samplesReported_, UINT32_MAX);
    samplesReported_ += fresh;
    return static_cast<uint32_t>(fresh);
}

// Drops unread samples and may be called repeatedly. The loss counts survive until the next
// successful open().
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
        // ALSA allocates the hint strings for the caller to free; either may be null, which free()
        // accepts.
        free(name);
        free(io);
    }
    snd_device_name_free_hint(hints);
    return names;
}

} // namespace capture
