/*
 * Narrows one ALSA hardware configuration in two calls, SetPcmFormat and then SetPcmTimes on the
 * same hw, and words the errors they return.
 */
#include "platform/audio/alsa_pcm.h"

namespace alsa {

int SetPcmFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, snd_pcm_format_t format, unsigned channels, unsigned& rate)
{
    int rc = 0;
    int dir = 0;
    // Stops at the first step that fails, with its code in rc. The first call fills hw with
    // everything the device can do, so it must precede the limits.
    if ((rc = snd_pcm_hw_params_any(pcm, hw)) >= 0 &&
        (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (rc = snd_pcm_hw_params_set_format(pcm, hw, format)) >= 0 &&
        (rc = snd_pcm_hw_params_set_channels(pcm, hw, channels)) >= 0 &&
        (rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir)) >= 0)
        return 0;
    return rc;
}

int SetPcmTimes(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned bufferUs, unsigned periodUs)
{
    int dir = 0;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    // Installs the configuration; until here hw only described it.
    const int rc = snd_pcm_hw_params(pcm, hw);
    return rc < 0 ? rc : 0;
}

std::string PcmError(const char* who, const std::string& device, const char* what, int code)
{
    return std::string(who) + " \"" + device + "\": " + what + " (" + snd_strerror(code) + ").";
}

} // namespace alsa
