#pragma once
// Sound input from an ALSA capture device ("default" reaches PulseAudio and
// PipeWire too), in the PCM formats the capture window accepts.
//
// Contract: one thread at a time; read() is made for the driver's audio
// thread and gives up when `stop` becomes true.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/riff.h"

typedef struct _snd_pcm snd_pcm_t;

namespace capture {

class AlsaInput {
public:
    AlsaInput() = default;
    ~AlsaInput();
    AlsaInput(const AlsaInput&) = delete;
    AlsaInput& operator=(const AlsaInput&) = delete;

    // Opens and prepares the device for the format; false with a message
    // for the user otherwise.
    bool open(const std::string& device, const WAVEFORMATEX& format, std::string& error);
    // Starts taking samples (the first read() starts it too).
    bool start(std::string& error);
    // Reads exactly `frames` sample blocks unless stopped first; returns the
    // blocks read, or -1 with a message when the device failed. `wakeFd`,
    // readable once `stop` is set (a StopWake), ends the wait for samples
    // at once; without it the wait looks at `stop` every 100 ms.
    long read(uint8_t* buffer, uint32_t frames, const std::atomic<bool>& stop, std::string& error, int wakeFd = -1);
    void close();
    // Times the device ran over (samples were lost) since open().
    uint32_t overruns() const { return overruns_; }
    // Sample blocks those overruns cost since open(): what the device held
    // when it stopped (the restart drops it) and what it did not take until
    // it ran again.
    uint64_t samplesLost() const { return samplesLost_; }
    // The blocks lost since the last call, for the capture's counters.
    uint32_t takeSamplesLost();
    // CLOCK_MONOTONIC microseconds at which the last sample read so far was
    // taken: the device's status time stamp less what it holds unread. A
    // device without time stamps gives the time now, less the same.
    uint64_t lastReadSampleUs();

private:
    int waitForSamples(int wakeFd);
    struct OverrunMark {
        uint64_t heldBlocks = 0;
        int64_t stoppedAtUs = 0; // CLOCK_MONOTONIC
    };
    OverrunMark markOverrun();
    void countOverrun(const OverrunMark& mark);

    snd_pcm_t* pcm_ = nullptr;
    std::string device_;
    uint32_t blockAlign_ = 0;
    uint32_t rate_ = 0;
    uint64_t bufferBlocks_ = 0;
    uint32_t overruns_ = 0;
    uint64_t samplesLost_ = 0;
    uint64_t samplesReported_ = 0;
};

// Capture device names for a chooser: "default" first, then the devices
// ALSA knows of that can record.
std::vector<std::string> AlsaCaptureDevices();

} // namespace capture
