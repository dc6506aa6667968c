#pragma once
// What opening a PCM for playback and for recording have in common: the
// hardware set-up in two steps (the caller checks the rate between them)
// and the text of a failure.

#include <alsa/asoundlib.h>

#include <string>

namespace alsa {

// Interleaved access, the sample format, the channels and the rate nearest
// `rate` (left in `rate`); ALSA's error code, or 0.
int SetPcmFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, snd_pcm_format_t format, unsigned channels, unsigned& rate);

// The buffer and period times nearest those asked for, then the whole
// hardware set-up; ALSA's error code, or 0.
int SetPcmTimes(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned bufferUs, unsigned periodUs);

// `who` "device": what (ALSA's reason).
std::string PcmError(const char* who, const std::string& device, const char* what, int code);

} // namespace alsa
