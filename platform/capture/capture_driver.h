#pragma once
// What a capture driver provides behind the capture window. One object per
// connected device; the window owns it.
//
// Threads:
// - Every CaptureDriver method is called on the user-interface thread, one
//   call at a time.
// - startStream() starts the driver's own thread(s); they fill buffers taken
//   from the StreamSink and hand them back to it. stopStream() ends those
//   threads and returns only when none of them will touch the sink again.
//   Between the two only the const queries (caps, videoFormat, audioFormat,
//   hasAudio) are called; the window previews from the stream meanwhile.
// - StreamSink methods may be called from any thread; they are the window's.
//
// Mandatory: every method. The source and format dialogs are the driver's
// own; a driver without one says so in caps() and returns false from it.
// The display dialog is the capture window's: caps() only says whether the
// window offers it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/riff.h"

class QWidget;

namespace capture {

struct DriverCaps {
    bool hasOverlay = false;
    bool hasDlgVideoSource = false;
    bool hasDlgVideoFormat = false;
    bool hasDlgVideoDisplay = false;
};

// The format of a sequence, fixed when it starts.
struct StreamRequest {
    uint32_t microSecPerFrame = 66667;
    bool captureAudio = false;
    WAVEFORMATEX audioFormat{};    // valid PCM when captureAudio
    uint32_t audioBufferBytes = 0; // a whole number of blocks, > 0 when captureAudio
    uint64_t limitUs = NoLimit;    // stream time at which the sequence ends
    static constexpr uint64_t NoLimit = UINT64_MAX;
};

// Buffers and the end of the stream, from driver threads to the window.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // A free frame buffer of at least the format's biSizeImage bytes. With
    // wait, blocks until one is free (or the sequence is stopping: nullptr);
    // without, nullptr when the window is behind (the frame is then lost:
    // call frameDropped()).
    virtual uint8_t* acquireVideo(bool wait) = 0;
    // timeUs: stream time of the frame, from the start of the sequence.
    virtual void commitVideo(uint8_t* buffer, uint32_t bytes, uint64_t timeUs, bool keyFrame) = 0;
    // Gives back a buffer that was not filled after all.
    virtual void releaseVideo(uint8_t* buffer) = 0;
    virtual void frameDropped() = 0;
    // A free audio buffer of audioBufferBytes, same rules as acquireVideo.
    virtual uint8_t* acquireAudio(bool wait) = 0;
    // endTimeUs: stream time at which the last sample of the buffer was taken.
    virtual void commitAudio(uint8_t* buffer, uint32_t bytes, uint64_t endTimeUs) = 0;
    virtual void releaseAudio(uint8_t* buffer) = 0;
    // Samples the device lost (the window was behind, or an overrun).
    virtual void audioDropped(uint32_t samples) = 0;
    // The stream has ended: the time limit was reached (error empty), or the
    // device failed (error says what happened, for the user). Buffers
    // committed before it are still delivered.
    virtual void finish(const std::string& error) = 0;
    // True once the window wants the stream to end (ESC, stop, error).
    virtual bool stopping() const = 0;
};

class CaptureDriver {
public:
    virtual ~CaptureDriver() = default;

    virtual DriverCaps caps() const = 0;

    // The current video format as a BITMAPINFO block (header with
    // biSizeImage filled, plus whatever follows it).
    virtual std::vector<uint8_t> videoFormat() const = 0;
    // Takes the format when the device can deliver it exactly; false (and no
    // change) when it cannot.
    virtual bool setVideoFormat(const BITMAPINFOHEADER& format, uint32_t size) = 0;

    virtual WAVEFORMATEX audioFormat() const = 0;
    virtual bool setAudioFormat(const WAVEFORMATEX& format) = 0;
    // True when the device has a sound input at all.
    virtual bool hasAudio() const = 0;

    // Preview outside a sequence: the newest frame in the current format,
    // copied into `frame`. False when there is no new one: with `error`
    // empty the last picture stays, else it says why there is none (no
    // signal, device gone).
    virtual bool previewFrame(std::vector<uint8_t>& frame, std::string& error) = 0;
    // Preview is off: release whatever previewFrame() holds.
    virtual void stopPreview() = 0;

    // False when the device refuses to stream (`error` says why); nothing
    // reaches the sink then.
    virtual bool startStream(const StreamRequest& request, StreamSink* sink, std::string& error) = 0;
    virtual void stopStream() = 0;

    // The driver's own dialogs; true when the user confirmed a change.
    virtual bool sourceDialog(QWidget* parent) = 0;
    virtual bool formatDialog(QWidget* parent) = 0;
};

// Helpers shared by the drivers.
BITMAPINFOHEADER MakeVideoHeader(uint32_t compression, int width, int height);
bool ValidPcmFormat(const WAVEFORMATEX& f);
// The byte of a silent sample: 8-bit PCM is unsigned, centred on 0x80.
inline uint8_t SilentSampleByte(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? 0x80 : 0; }
WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels);
std::string DescribeVideoFormat(const BITMAPINFOHEADER& h);

// What previewFrame() says while the device sees no picture: shown in the
// window, not reported as a failure.
inline constexpr const char* NoSignalText = "No signal";

inline constexpr uint32_t FCC_YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t FCC_UYVY = MakeFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t FCC_MJPG = MakeFourCC('M', 'J', 'P', 'G');

} // namespace capture
