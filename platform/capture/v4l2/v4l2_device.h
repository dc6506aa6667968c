#pragma once
// V4L2 cameras and capture cards: formats, frame intervals, mmap
// streaming, inputs, video standards and controls, with sound from an ALSA
// capture device.

#include <linux/videodev2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/alsa_input.h"
#include "platform/capture/capture_registry.h"

namespace capture {

// One entry per device node that can capture and stream, in node order.
std::vector<DriverEntry> V4l2Devices();
std::unique_ptr<CaptureDriver> OpenV4l2(const std::string& path);

class V4l2Driver : public CaptureDriver {
public:
    struct Mode {
        uint32_t pixelFormat;
        uint32_t compression; // what the capture window reports
        int width, height;
        std::vector<v4l2_fract> intervals; // seconds per frame, when the device lists them
    };
    struct Control {
        v4l2_queryctrl query;
        std::vector<std::pair<int, std::string>> menu;
        int value;
    };

    V4l2Driver() = default;
    ~V4l2Driver() override;
    // Opens the node; false with a message when it is no capture device.
    bool open(const std::string& path, std::string& error);

    DriverCaps caps() const override { return {false, true, true, true}; }
    std::vector<uint8_t> videoFormat() const override;
    bool setVideoFormat(const BITMAPINFOHEADER& format, uint32_t size) override;
    WAVEFORMATEX audioFormat() const override { return audio_; }
    bool setAudioFormat(const WAVEFORMATEX& format) override;
    bool hasAudio() const override { return !soundDevice_.empty(); }
    bool previewFrame(std::vector<uint8_t>& frame, std::string& error) override;
    void stopPreview() override;
    bool startStream(const StreamRequest& request, StreamSink* sink, std::string& error) override;
    void stopStream() override;
    bool sourceDialog(QWidget* parent) override;
    bool formatDialog(QWidget* parent) override;

    // For the dialogs.
    const std::string& card() const { return card_; }
    const std::string& path() const { return path_; }
    const std::vector<Mode>& modes() const { return modes_; }
    std::vector<v4l2_input> inputs() const;
    int currentInput() const;
    bool setInput(int index);
    // The standard of the current input (0 when it has none) and a change.
    v4l2_std_id currentStandard() const;
    bool setStandard(v4l2_std_id id);
    std::vector<Control> controls() const;
    bool setControl(uint32_t id, int value);
    const std::string& soundDevice() const { return soundDevice_; }
    void setSoundDevice(const std::string& name) { soundDevice_ = name; }
    // The frame period the device was last asked for and what it gave.
    uint32_t lastGrantedPeriodUs() const { return grantedPeriodUs_; }

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    int xioctl(unsigned long request, void* arg) const;
    void enumerateModes();
    bool readFormat();
    bool startCapture(uint32_t microSecPerFrame, std::string& error);
    void stopCapture();
    // Copies one device buffer into a frame in the window's layout; returns
    // the bytes of the frame.
    uint32_t convert(const uint8_t* source, uint32_t used, uint8_t* out, uint32_t room) const;
    void videoLoop();
    void audioLoop();
    void finishOne(const std::string& error);
    std::string lossText(int code) const;

    int fd_ = -1;
    std::string path_, card_;
    uint32_t capabilities_ = 0;
    std::vector<Mode> modes_;
    v4l2_pix_format pix_{};
    BITMAPINFOHEADER format_{};
    WAVEFORMATEX audio_{};
    std::string soundDevice_ = "default";
    uint32_t grantedPeriodUs_ = 0;

    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    bool gone_ = false;
    std::string goneText_;
    uint64_t zeroUs_ = 0; // CLOCK_MONOTONIC at stream start

    StreamRequest request_{};
    StreamSink* sink_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    std::atomic<bool> finished_{false};
    AlsaInput sound_;
    std::thread video_, audioThread_;
};

} // namespace capture
