#include "platform/capture/testpattern/testpattern_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/kernel/kernel.h"

namespace capture {

// The object is created on the first call, so it can be used during static initialisation too, and
// every caller gets the same one.
TestPatternSettings& TestPatternConfig()
{
    static TestPatternSettings settings;
    return settings;
}

namespace {
// The formats last set, kept for the life of the program the way a real
// device keeps its settings: choosing the device again from the Devices
// menu must not throw the user's format away.
BITMAPINFOHEADER rememberedVideo = MakeVideoHeader(BI_RGB, 320, 240);
WAVEFORMATEX rememberedAudio = MakePcmFormat(44100, 16, 2);
} // namespace

void ResetTestPatternConfig()
{
    rememberedVideo = MakeVideoHeader(BI_RGB, 320, 240);
    rememberedAudio = MakePcmFormat(44100, 16, 2);
    TestPatternSettings& s = TestPatternConfig();
    s.signalPresent = true;
    s.ppmOffset = 0;
    s.jitterUs = 0;
    s.frameLossPercent = 0;
    s.soundLossPercent = 0;
    s.speed = static_cast<int>(PatternSpeed::RealTime);
    s.audioDelayMs = 0;
    s.framesAfterSound = false;
    SetNoSignalSpan(0, 0);
}

void SetNoSignalSpan(uint64_t fromUs, uint64_t toUs)
{
    TestPatternSettings& s = TestPatternConfig();
    // A reversed span, such as 5 s to 3 s, becomes 0 to 0. No running time is both >= 0 and < 0,
    // so takeFrame then finds no frame inside it.
    if (fromUs >= toUs)
        fromUs = toUs = 0;
    s.noSignalFromUs = fromUs;
    s.noSignalToUs = toUs;
    s.runningTimeUs = 0;
}

const std::vector<FrameSize>& TestPatternSizes()
{
    // Up to the sizes of 4K cameras, with the steps between that cameras
    // offer (2K cinema, 1440p), so a recording of any of them can be tried
    // without the camera.
    static const std::vector<FrameSize> sizes = {{160, 120},   {320, 240},   {352, 288},   {640, 480},
                                                 {720, 576},   {768, 576},   {1280, 720},  {1920, 1080},
                                                 {2048, 1080}, {2560, 1440}, {3840, 2160}, {4096, 2160}};
    return sizes;
}

const std::vector<uint32_t>& TestPatternCompressions()
{
    static const std::vector<uint32_t> list = {BI_RGB, FCC_YUY2, FCC_UYVY};
    return list;
}

namespace {

class TestPatternDriver : public CaptureDriver {
public:
    TestPatternDriver()
    {
        format_ = rememberedVideo;
        generator_.configure(format_.biCompression, format_.biWidth, format_.biHeight);
        audio_ = rememberedAudio;
        previewStartUs_ = MonotonicUs();
    }
    ~TestPatternDriver() override { stopStream(); }

    DriverCaps caps() const override { return {false, true, true, true}; }

    std::vector<uint8_t> videoFormat() const override
    {
        std::vector<uint8_t> block(sizeof format_);
        std::memcpy(block.data(), &format_, sizeof format_);
        return block;
    }

    bool setVideoFormat(const BITMAPINFOHEADER& f, uint32_t size) override
    {
        // The checks come before the first assignment, so a refused format leaves the driver as it
        // was. size is tested first, before the header's fields are read.
        if (size < sizeof(BITMAPINFOHEADER) || f.biSize < sizeof(BITMAPINFOHEADER) || f.biPlanes != 1)
            return false;
        const auto& cs = TestPatternCompressions();
        if (std::find(cs.begin(), cs.end(), f.biCompression) == cs.end())
            return false;
        if (f.biBitCount != (f.biCompression == BI_RGB ? 24 : 16) || f.biHeight <= 0)
            return false;
        const auto& sizes = TestPatternSizes();
        if (std::none_of(sizes.begin(), sizes.end(),
                         [&](const FrameSize& s) { return s.width == f.biWidth && s.height == f.biHeight; }))
            return false;
        // The stored header is built anew, so only compression, width and height are taken from
        // the caller. A biSizeImage of 0 is accepted as not given; another value has to match
        // exactly.
        const BITMAPINFOHEADER h = MakeVideoHeader(f.biCompression, f.biWidth, f.biHeight);
        if (f.biSizeImage != 0 && f.biSizeImage != h.biSizeImage)
            return false;
        format_ = h;
        rememberedVideo = h;
        generator_.configure(h.biCompression, h.biWidth, h.biHeight);
        return true;
    }

    WAVEFORMATEX audioFormat() const override { return audio_; }
    bool setAudioFormat(const WAVEFORMATEX& f) override
    {
        if (!ValidPcmFormat(f))
            return false;
        audio_ = f;
        audio_.cbSize = 0;
        rememberedAudio = audio_;
        return true;
    }
    bool hasAudio() const override { return true; }

    bool previewFrame(std::vector<uint8_t>& frame, std::string& error) override
    {
        if (!TestPatternConfig().signalPresent) {
            error = NoSignalText;
            return false;
        }
        const uint64_t elapsed = MonotonicUs() - previewStartUs_;
        const uint64_t k = elapsed / previewPeriodUs_;
        frame.resize(generator_.frameBytes());
        const PatternClock clock = PatternClock::forPeriod(previewPeriodUs_);
        generator_.render(frame.data(), k, clock.frameStart(k), clock.isFlash(k));
        return true;
    }
    void stopPreview() override {}

    bool startStream(const StreamRequest& request, StreamSink* sink, std::string& error) override
    {
        stopStream();
        if (request.microSecPerFrame == 0) {
            error = "The frame rate is not set.";
            return false;
        }
        const int ppm = std::clamp(TestPatternConfig().ppmOffset.load(), -MaxPpmOffset, MaxPpmOffset);
        const uint64_t audioStart = static_cast<uint64_t>(
                                        std::min(TestPatternConfig().audioDelayMs.load(), MaxAudioDelayMs)) *
                                    1000;
        ToneGenerator tone;
        if (request.captureAudio && (!tone.configure(request.audioFormat, ppm, audioStart, request.microSecPerFrame) ||
                                     request.audioBufferBytes < request.audioFormat.nBlockAlign)) {
            error = "The audio format is not supported.";
            return false;
        }
        previewPeriodUs_ = request.microSecPerFrame;
        stop_ = false;
        thread_ = std::thread(
            [this, request, sink, ppm, audioStart, tone] { run(request, sink, ppm, audioStart, tone); });
        return true;
    }

    void stopStream() override
    {
        // A thread that has returned by itself is still joinable and needs the join. After it,
        // further calls do nothing.
        if (thread_.joinable()) {
            {
                // Set under the lock so that the change cannot fall between waitUntil's test of
                // stop_ and its sleep; the notification would be missed there and the thread would
                // sleep on until the due time.
                std::lock_guard lock(waitLock_);
                stop_ = true;
            }
            stopped_.notify_all();
            thread_.join();
        }
    }

    bool sourceDialog(QWidget* parent) override { return RunTestPatternSourceDialog(parent); }
    bool formatDialog(QWidget* parent) override
    {
        BITMAPINFOHEADER chosen;
        if (!RunTestPatternFormatDialog(parent, format_, &chosen))
            return false;
        return setVideoFormat(chosen, sizeof chosen);
    }

private:
    // Waits until `streamUs` of stream time have passed in real time; false
    // when the sequence is stopping.
    bool waitUntil(uint64_t startUs, uint64_t streamUs, StreamSink* sink) const
    {
        const uint64_t due = startUs + streamUs;
        for (;;) {
            // Tested again after each wake-up. Only stopStream notifies stopped_, so a sink that
            // is stopping is noticed here once the sleep is over.
            if (stop_ || sink->stopping())
                return false;
            const uint64_t now = MonotonicUs();
            if (now >= due)
                return true;
            // Asleep until the due time, or woken by the stop.
            std::unique_lock lock(waitLock_);
            stopped_.wait_for(lock, std::chrono::microseconds(due - now), [this] { return stop_.load(); });
        }
    }

    // Later than any real due time, so run's comparison picks the other stream by itself.
    static constexpr uint64_t Never = UINT64_MAX;

    // One sequence, as the device's thread runs it. Sound: the input starts
    // at stream time audioStart, so sample n is taken at
    // audioStart + TimeOfSamples(n).
    struct Sequence {
        Sequence(const StreamRequest& request, StreamSink* sink, int ppm, uint64_t audioStart,
                 const ToneGenerator& tone)
            : request(request), sink(sink), ppm(ppm), audioStart(audioStart), tone(tone)
        {
        }
        const StreamRequest request;
        StreamSink* const sink;
        const int ppm;
        const uint64_t audioStart;
        const ToneGenerator tone;
        TestPatternSettings& settings = TestPatternConfig();
        const bool fast = settings.speed.load() == static_cast<int>(PatternSpeed::AsFastAsPossible);
        const bool framesAfterSound = settings.framesAfterSound.load();
        const uint64_t period = request.microSecPerFrame;
        const PatternClock clock = PatternClock::forPeriod(request.microSecPerFrame);
        const uint64_t limit = request.limitUs;
        const uint32_t rate = request.audioFormat.nSamplesPerSec;
        const uint32_t align = request.audioFormat.nBlockAlign;
        const uint32_t perBuffer = request.captureAudio ? request.audioBufferBytes / align : 0;
        const bool limited = limit != StreamRequest::NoLimit;
        const uint64_t totalSamples = limited ? (limit > audioStart ? SamplesAt(limit - audioStart, rate, ppm) : 0)
                                              : UINT64_MAX;
        std::mt19937 random{20240229u};
        const uint64_t start = MonotonicUs();
        uint64_t frame = 0, samples = 0, lastFrameTime = 0;
        uint64_t soundTakenUs = 0; // stream time the sound handed over reaches
        // The running time of a signal-off span goes on from where the last
        // sequence left it, by the stream time this one reaches.
        const uint64_t runningBase = settings.runningTimeUs.load();
        ~Sequence() { settings.runningTimeUs += clock.frameStart(frame); }
    };

    void run(StreamRequest request, StreamSink* sink, int ppm, uint64_t audioStart, ToneGenerator tone)
    {
        Sequence q(request, sink, ppm, audioStart, tone);
        for (;;) {
            if (stop_ || sink->stopping())
                return;
            // Frames and sound buffers in the order the device takes them.
            const uint64_t nominal = q.clock.frameStart(q.frame);
            const uint64_t frameDue = q.limited && nominal >= q.limit ? Never : nominal;
            uint64_t audioEnd = 0, audioDue = Never;
            if (request.captureAudio && q.samples < q.totalSamples) {
                audioEnd = std::min(q.samples + q.perBuffer, q.totalSamples);
                audioDue = audioStart + TimeOfSamples(audioEnd, q.rate, ppm);
            }
            if (frameDue == Never && audioDue == Never) {
                sink->finish("");
                return;
            }
            // Frames after their sound: a frame waits until the sound up to
            // its end has been handed over (or there is no more sound).
            bool frameFirst = frameDue <= audioDue;
            if (q.framesAfterSound && frameDue != Never && audioDue != Never)
                frameFirst = q.soundTakenUs >= q.clock.frameStart(q.frame + 1);
            const bool goesOn = frameFirst ? takeFrame(q, nominal) : takeSound(q, audioEnd, audioDue);
            if (!goesOn)
                return;
        }
    }

    // The frame due at stream time `nominal`, moved by the jitter, lost to
    // the signal or the loss setting; false when the sequence ends first.
    bool takeFrame(Sequence& q, uint64_t nominal)
    {
        uint64_t when = nominal;
        if (const uint32_t j = std::min<uint64_t>(q.settings.jitterUs.load(), q.period / 2)) {
            const int64_t offset = static_cast<int64_t>(q.random() % (2 * j + 1)) - j;
            when = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(nominal) + offset));
            when = std::max(when, q.lastFrameTime);
        }
        q.lastFrameTime = when;
        if (!q.fast && !waitUntil(q.start, when, q.sink))
            return false;
        const uint32_t loss = q.settings.frameLossPercent.load();
        const uint64_t running = q.runningBase + nominal;
        const bool inSpan = running >= q.settings.noSignalFromUs.load() && running < q.settings.noSignalToUs.load();
        if (q.settings.signalPresent.load() && !inSpan) {
            if (loss && q.random() % 100 < loss) {
                q.sink->frameDropped();
            } else if (uint8_t* buffer = q.sink->acquireVideo(q.fast)) {
                generator_.render(buffer, q.frame, when, q.clock.isFlash(q.frame));
                q.sink->commitVideo(buffer, generator_.frameBytes(), when, true);
            } else if (!q.fast) {
                q.sink->frameDropped();
            } else {
                // As fast as possible nothing is lost: no buffer means the
                // sequence is stopping, before this frame.
                return false;
            }
        }
        ++q.frame;
        return true;
    }

    // The sound up to sample `audioEnd`, taken at stream time `audioDue`;
    // false when the sequence ends first.
    bool takeSound(Sequence& q, uint64_t audioEnd, uint64_t audioDue)
    {
        if (!q.fast && !waitUntil(q.start, audioDue, q.sink))
            return false;
        const uint32_t count = static_cast<uint32_t>(audioEnd - q.samples);
        const uint32_t soundLoss = q.settings.soundLossPercent.load();
        if (soundLoss && q.random() % 100 < soundLoss) {
            q.sink->audioDropped(count);
        } else if (uint8_t* buffer = q.sink->acquireAudio(q.fast)) {
            q.tone.render(buffer, q.samples, count);
            q.sink->commitAudio(buffer, count * q.align, audioDue);
        } else if (!q.fast) {
            q.sink->audioDropped(count);
        } else {
            return false;
        }
        q.samples = audioEnd;
        q.soundTakenUs = audioDue;
        return true;
    }

    BITMAPINFOHEADER format_{};
    PatternGenerator generator_;
    WAVEFORMATEX audio_{};
    uint64_t previewStartUs_ = 0;
    // Starts at about 15 frames per second and takes over the period of each stream that is
    // started.
    uint32_t previewPeriodUs_ = 66667;
    std::atomic<bool> stop_{false};
    // Mutable, like stopped_, because waitUntil is const and still has to lock and wait.
    mutable std::mutex waitLock_;
    mutable std::condition_variable stopped_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<CaptureDriver> OpenTestPattern() { return std::make_unique<TestPatternDriver>(); }

} // namespace capture
