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
#include "platform/capture/stop_wake.h"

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

private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };
    // What the video thread has seen of the frames so far.
    struct Arrivals {
        int ioErrors = 0; // glitches in a row
        bool haveSequence = false;
        uint32_t lastSequence = 0;
        uint64_t lastUs = 0; // when the last frame came
    };
    enum class Next { Frame, Again, Lost };

    // Opening and formats (v4l2_driver.cpp).
    int xioctl(unsigned long request, void* arg) const;
    void enumerateModes();
    // Adds the sizes the device lists for one format, and their intervals.
    void addModesOf(uint32_t pixelFormat, uint32_t compression);
    void addMode(uint32_t pixelFormat, uint32_t compression, int width, int height);
    std::vector<v4l2_fract> intervalsOf(uint32_t pixelFormat, int width, int height) const;
    bool hasMode(uint32_t pixelFormat, int width, int height) const;
    bool hasMode(const v4l2_pix_format& p) const;
    // Takes the device's current format, or the first mode it offers when
    // the current one cannot be recorded.
    bool readFormat();

    // Streaming (v4l2_stream.cpp).
    // The device is gone: this text answers every later call.
    const std::string& markGone(int code);
    // Asks the device for the frame period; what it grants is kept.
    void askFramePeriod(uint32_t microSecPerFrame);
    // Maps and queues the buffers; nullptr, or what the device refused
    // (errno says why).
    const char* queueBuffers();
    bool startCapture(uint32_t microSecPerFrame, std::string& error);
    void stopCapture();
    int dequeue(v4l2_buffer& b) const;
    // The bytes a filled buffer holds: what the device says, within the buffer.
    uint32_t bytesIn(const v4l2_buffer& filled) const;
    // Copies one filled buffer into a frame in the window's layout; returns
    // the bytes of the frame.
    uint32_t convert(const v4l2_buffer& filled, uint8_t* out, uint32_t room) const;
    void videoLoop();
    // Waits for the next filled buffer. Again: nothing yet, or a glitch to
    // ride out; Lost: the device is gone and the sequence has been told.
    Next nextFrame(v4l2_buffer& b, Arrivals& arrivals);
    // From the start of the sequence, by the device's stamp when it is on
    // our clock, else by when the frame came.
    uint64_t streamTimeOf(const v4l2_buffer& b) const;
    // Counts as dropped the frames the device's sequence numbers skipped.
    void countSkipped(const v4l2_buffer& b, bool done, Arrivals& arrivals);
    // Hands a good frame to the sink; a frame the sink has no room for is
    // dropped.
    void deliver(const v4l2_buffer& b, uint64_t t, bool compressed);
    void streamLost(int code);
    void audioLoop();
    void finishOne(const std::string& error);

    int fd_ = -1;
    std::string path_, card_;
    uint32_t capabilities_ = 0;
    std::vector<Mode> modes_;
    v4l2_pix_format pix_{};
    BITMAPINFOHEADER format_{};
    WAVEFORMATEX audio_{};
    std::string soundDevice_ = "default";

    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    bool gone_ = false;
    std::string goneText_;
    uint64_t zeroUs_ = 0; // MonotonicUs() at stream start

    StreamRequest request_{};
    StreamSink* sink_ = nullptr;
    std::atomic<bool> stop_{false};
    StopWake stopWake_; // raised with stop_, for the threads' waits
    std::atomic<int> running_{0};
    std::atomic<bool> finished_{false};
    AlsaInput sound_;
    std::thread video_, audioThread_;
};

} // namespace capture
