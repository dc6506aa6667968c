// Frames per second of every compressor on YUY2 capture frames (720x576
// and 1920x1080), beside the ffmpeg program encoding the same frames with
// the same codec, options and thread count; and of DrawDib drawing 720x576
// YUY2 into a window at 1/1 and 2/1, beside ffmpeg converting the same
// frames to the same size and layout.
//
// Both sides are wall-clock time. Runs alternate (ours, ffmpeg, ours,
// ffmpeg, ...) so a busy machine slows both alike; every pair gives a
// ratio (ours / ffmpeg, above 1: we are faster) and the counters are the
// medians of the pairs. Neither side's start-up counts: ours is timed from
// its first frame on, ffmpeg's from its progress reports once it has
// encoded a few frames.
//
// KELDAR_BENCH_PAIRS: pairs per case (default 9).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/bench_common.h"
#include "bench/ffmpeg_codecs.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/codec/vfw.h"
#include "platform/ui/native_window.h"
#include "tests/codec/frames.h"

namespace {

constexpr int SourceFrames = 8;
// Seconds each side of a pair runs for, about.
constexpr double PairSeconds = 0.5;

uint32_t fcc(const char* s) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

std::vector<std::vector<uint8_t>> sourceFrames(int w, int h)
{
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < SourceFrames; ++n)
        out.push_back(frames::MakeFrame(frames::Layout::Yuy2, w, h, n));
    return out;
}

// The source frames as a raw file for ffmpeg; removed with the object.
struct RawFile {
    RawFile(int w, int h)
        : path((std::filesystem::temp_directory_path() /
                ("keldar_bench_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv"))
                   .string())
    {
        std::ofstream f(path, std::ios::binary);
        for (const auto& frame : sourceFrames(w, h))
            f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    ~RawFile() { std::filesystem::remove(path); }
    std::string path;
};

// ffmpeg's frames per second over about `frames` frames (through `args`,
// what comes between the input and the null output), measured on the wall
// clock from its progress reports as they arrive, so its start-up and
// its first frames do not count; negative when it failed.
double ffmpegFps(const RawFile& raw, int w, int h, int frames, const std::string& args)
{
    constexpr int WarmUp = 2 * SourceFrames;
    const int loops = (WarmUp + frames) / SourceFrames + 1;
    char command[2048];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -nostats -v error -progress pipe:1 -stats_period 0.02 -f rawvideo "
                  "-pix_fmt yuyv422 -s %dx%d -r 25 -stream_loop %d -i %s %s -f null - 2>/dev/null",
                  w, h, loops - 1, raw.path.c_str(), args.c_str());
    FILE* out = popen(command, "r");
    if (!out)
        return -1;
    char line[256];
    long first = -1, last = -1;
    std::chrono::steady_clock::time_point firstAt, lastAt;
    while (std::fgets(line, sizeof line, out)) {
        const auto now = std::chrono::steady_clock::now();
        long n = 0;
        if (std::sscanf(line, "frame=%ld", &n) != 1 || n < WarmUp)
            continue;
        if (first < 0) {
            first = n;
            firstAt = now;
        }
        last = n;
        lastAt = now;
    }
    if (pclose(out) != 0 || first < 0 || last <= first)
        return -1;
    return (last - first) / std::chrono::duration<double>(lastAt - firstAt).count();
}

// Frames for a side of a pair to run about PairSeconds, from a first
// measure of `fps`: a multiple of SourceFrames.
int framesFor(double fps)
{
    const int n = static_cast<int>(std::lround(fps * PairSeconds / SourceFrames)) * SourceFrames;
    return std::clamp(n, 2 * SourceFrames, 4000);
}

// Runs the pairs and reports their medians. `ours(frames)` gives our
// frames per second over that many frames, `reference(frames)` ffmpeg's.
template <typename Ours, typename Reference>
void runPairs(benchmark::State& state, const std::string& label, Ours ours, Reference reference)
{
    // A first measure sets the length of the runs (and warms up caches).
    const int frames = framesFor(ours(2 * SourceFrames));
    std::vector<double> fps, ffmpeg, ratios;
    for (auto _ : state) {
        for (int p = 0; p < BenchPairs(9); ++p) {
            const double a = ours(frames);
            const double b = reference(frames);
            if (a <= 0 || b <= 0) {
                state.SkipWithError(a <= 0 ? "our side failed" : "ffmpeg gave no time");
                return;
            }
            fps.push_back(a);
            ffmpeg.push_back(b);
            ratios.push_back(a / b);
        }
        state.SetIterationTime(frames * fps.size() / Median(fps));
    }
    std::ostringstream text;
    text.precision(2);
    text << std::fixed << label << "; pairs";
    for (double r : ratios)
        text << ' ' << r;
    state.SetLabel(text.str());
    state.counters["fps"] = Median(fps);
    state.counters["ffmpeg_fps"] = Median(ffmpeg);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_Compress(benchmark::State& state)
{
    const Codec& codec = codecs[state.range(0)];
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    const auto inputs = sourceFrames(w, h);
    const RawFile raw(w, h);
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Yuy2, w, h);
    COMPVARS cv{};
    cv.hic = ICOpen(ICTYPE_VIDEO, fcc(codec.fourcc), ICMODE_COMPRESS);
    cv.lQ = ICQUALITY_DEFAULT;
    if (!cv.hic) {
        state.SkipWithError("no such compressor here");
        return;
    }
    if (!ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in))) {
        ICCompressorFree(&cv);
        state.SkipWithError("compressor does not start");
        return;
    }
    const int threads = codec::CodecThreads();
    size_t n = 0;
    auto ours = [&](int frames) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            int key = 0;
            int32_t size = 0;
            if (!ICSeqCompressFrame(&cv, 0, inputs[n++ % inputs.size()].data(), &key, &size))
                return -1.0;
        }
        return frames / SecondsSince(start);
    };
    const std::string args = "-threads " + std::to_string(threads) + " -thread_type slice " + codec.ffmpegArgs;
    auto reference = [&](int frames) { return ffmpegFps(raw, w, h, frames, args); };
    runPairs(state, std::string(codec.fourcc) + ", " + std::to_string(threads) + " threads", ours, reference);
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
}

void BM_DrawDib(benchmark::State& state)
{
    const int w = 720, h = 576, scale = static_cast<int>(state.range(0));
    Surface surface;
    surface.resize(w * scale, h * scale);
    surface.image();
    const auto inputs = sourceFrames(w, h);
    const RawFile raw(w, h);
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Yuy2, w, h);
    HDRAWDIB dd = DrawDibOpen();
    if (!DrawDibBegin(dd, ToHandle(&surface), w * scale, h * scale, &in, w, h, 0)) {
        state.SkipWithError("DrawDib does not begin");
        return;
    }
    size_t n = 0;
    auto ours = [&](int frames) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i)
            DrawDibDraw(dd, ToHandle(&surface), 0, 0, w * scale, h * scale, &in, inputs[n++ % inputs.size()].data(), 0,
                        0, w, h, DDF_SAME_HDC | DDF_SAME_DRAW);
        return frames / SecondsSince(start);
    };
    // DrawDib converts on the calling thread alone, with the display
    // path's scaler flags (platform/codec/converter.cpp): nearest at the
    // same size, bilinear when it stretches, and none of the accurate
    // rounding and full chroma flags the encoders' conversions take. ffmpeg
    // does not paint.
    const std::string args = "-filter_threads 1 -vf scale=" + std::to_string(w * scale) + ":" +
                             std::to_string(h * scale) + ":flags=" + (scale == 1 ? "neighbor" : "bilinear") +
                             " -pix_fmt bgra";
    auto reference = [&](int frames) { return ffmpegFps(raw, w, h, frames, args); };
    runPairs(state, scale == 1 ? "YUY2 720x576 at 1/1" : "YUY2 720x576 at 2/1", ours, reference);
    DrawDibClose(dd);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < static_cast<int>(std::size(codecs)); ++c) {
        b->Args({c, 720, 576});
        b->Args({c, 1920, 1080});
    }
}

} // namespace

BENCHMARK(BM_Compress)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DrawDib)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
