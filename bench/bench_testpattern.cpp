// Frames per second the test pattern generator delivers in "as fast as
// possible" mode, against a plain copy of the same bytes (the least any
// device that hands over frames must cost).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/capture/capture_driver.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/capture/testpattern/testpattern_driver.h"

using namespace capture;

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');

// Takes every frame at once into one buffer and tells when the stream ended.
class CountingSink : public StreamSink {
public:
    explicit CountingSink(size_t bytes) : buffer_(bytes) {}
    uint8_t* acquireVideo(bool) override { return buffer_.data(); }
    void commitVideo(uint8_t*, uint32_t bytes, uint64_t, bool) override
    {
        benchmark::DoNotOptimize(buffer_[bytes / 2]);
        ++frames;
    }
    void releaseVideo(uint8_t*) override {}
    void frameDropped() override {}
    uint8_t* acquireAudio(bool) override { return nullptr; }
    void commitAudio(uint8_t*, uint32_t, uint64_t) override {}
    void releaseAudio(uint8_t*) override {}
    void audioDropped(uint32_t) override {}
    void finish(const std::string&) override
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    bool stopping() const override { return false; }
    void waitForEnd()
    {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
        done_ = false;
    }
    std::atomic<uint64_t> frames{0};

private:
    std::vector<uint8_t> buffer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

void BM_TestPatternDevice(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::AsFastAsPossible);
    auto device = OpenTestPattern();
    const BITMAPINFOHEADER format = MakeVideoHeader(YUY2, w, h);
    if (!device->setVideoFormat(format, sizeof format)) {
        state.SkipWithError("format refused");
        return;
    }
    CountingSink sink(format.biSizeImage);
    constexpr uint32_t FramesPerRun = 250; // ten seconds of stream time at 25 fps
    StreamRequest request;
    request.microSecPerFrame = 40000;
    request.limitUs = uint64_t{FramesPerRun} * 40000;
    for (auto _ : state) {
        std::string error;
        device->startStream(request, &sink, error);
        sink.waitForEnd();
        device->stopStream();
    }
    state.SetItemsProcessed(static_cast<int64_t>(sink.frames.load()));
    state.SetBytesProcessed(static_cast<int64_t>(sink.frames.load()) * format.biSizeImage);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(sink.frames.load()), benchmark::Counter::kIsRate);
}

void BM_PatternRender(benchmark::State& state)
{
    PatternGenerator g;
    g.configure(YUY2, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> frame(g.frameBytes());
    uint64_t n = 0;
    for (auto _ : state) {
        g.render(frame.data(), n, n * 40000, false);
        benchmark::DoNotOptimize(frame.data());
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.SetBytesProcessed(static_cast<int64_t>(n) * g.frameBytes());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

void BM_MemcpySameBytes(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 2;
    std::vector<uint8_t> source(bytes, 0x80), target(bytes);
    uint64_t n = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.SetBytesProcessed(static_cast<int64_t>(n * bytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_TestPatternDevice)->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatternRender)->Args({720, 576})->Args({1920, 1080});
BENCHMARK(BM_MemcpySameBytes)->Args({720, 576})->Args({1920, 1080});

BENCHMARK_MAIN();
