// Frames per second of the test pattern device in "as fast as possible"
// mode, and of its generator alone, each against a plain copy of the same
// bytes (memcpy: the least any device that hands over frames must cost).
//
// Both are wall-clock time, alternating (ours, memcpy, ours, memcpy, ...);
// every pair gives a ratio (ours / memcpy) and the counters are the
// medians of the pairs. KELDAR_BENCH_PAIRS: pairs per case (default 9).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "bench/bench_common.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "tests/capture/video_only_sink.h"

using namespace capture;

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');

// Takes every frame at once into one buffer and counts it.
class CountingSink : public VideoOnlySink {
public:
    using VideoOnlySink::VideoOnlySink;
    void commitVideo(uint8_t*, uint32_t bytes, uint64_t, bool) override
    {
        benchmark::DoNotOptimize(frame_[bytes / 2]);
        ++frames;
    }
    void frameDropped() override {}
    bool stopping() const override { return false; }
    std::atomic<uint64_t> frames{0};
};

// Frames for a run of about a tenth of a second.
uint32_t framesFor(int w, int h) { return w * h > 1000000 ? 600 : 2500; }

template <typename Body>
double framesPerSecond(uint64_t frames, Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return static_cast<double>(frames) / SecondsSince(start);
}

// Frames per second of copying frames of `bytes` `frames` times.
class Copier {
public:
    explicit Copier(size_t bytes) : source_(bytes, 0x80), target_(bytes) {}
    double fps(uint64_t frames)
    {
        return framesPerSecond(frames, [&] {
            for (uint64_t n = 0; n < frames; ++n) {
                std::memcpy(target_.data(), source_.data(), source_.size());
                benchmark::DoNotOptimize(target_.data());
                benchmark::ClobberMemory();
            }
        });
    }

private:
    std::vector<uint8_t> source_, target_;
};

// Runs the pairs and reports their medians.
template <typename Ours>
void runPairs(benchmark::State& state, uint64_t frames, size_t frameBytes, Ours ours)
{
    Copier copier(frameBytes);
    std::vector<double> fps, memcpyFps, ratios;
    double seconds = 0;
    for (auto _ : state) {
        for (int p = 0; p < BenchPairs(9); ++p) {
            const double a = ours(frames);
            const double b = copier.fps(frames);
            fps.push_back(a);
            memcpyFps.push_back(b);
            ratios.push_back(a / b);
            seconds += frames / a;
        }
        state.SetIterationTime(seconds);
    }
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << "pairs";
    for (double r : ratios)
        text << ' ' << r;
    state.SetLabel(text.str());
    state.counters["fps"] = Median(fps);
    state.counters["memcpy_fps"] = Median(memcpyFps);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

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
    const uint32_t framesPerRun = framesFor(w, h);
    StreamRequest request;
    request.microSecPerFrame = 40000;
    request.limitUs = uint64_t{framesPerRun} * 40000;
    auto ours = [&](uint64_t) {
        const uint64_t before = sink.frames.load();
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        device->startStream(request, &sink, error);
        sink.waitForEnd();
        device->stopStream();
        return static_cast<double>(sink.frames.load() - before) / SecondsSince(start);
    };
    runPairs(state, framesPerRun, format.biSizeImage, ours);
}

void BM_PatternRender(benchmark::State& state)
{
    PatternGenerator g;
    g.configure(YUY2, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> frame(g.frameBytes());
    uint64_t n = 0;
    auto ours = [&](uint64_t frames) {
        return framesPerSecond(frames, [&] {
            for (uint64_t i = 0; i < frames; ++i, ++n) {
                g.render(frame.data(), n, n * 40000, false);
                benchmark::DoNotOptimize(frame.data());
            }
        });
    };
    runPairs(state, framesFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))), g.frameBytes(),
             ours);
}

} // namespace

BENCHMARK(BM_TestPatternDevice)
    ->Args({720, 576})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_PatternRender)
    ->Args({720, 576})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_MAIN();
