// Frames per second of our compressors on YUY2 capture frames (720x576 and
// 1920x1080), each beside the ffmpeg program encoding the same frames with
// the same codec, options and threads in the same run; and of DrawDib
// drawing 720x576 YUY2 into a window at 1/1 and 2/1.
//
// The ffmpeg figure is taken from two runs of different length, so its
// start-up does not count: (frames2 - frames1) / (rtime2 - rtime1).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/codec/vfw.h"
#include "platform/ui/native_window.h"
#include "tests/codec/frames.h"

namespace {

constexpr int SourceFrames = 8;

struct Codec {
    const char* fourcc;
    const char* ffmpegArgs; // the same encoder settings as our default state and quality
};

const Codec codecs[] = {
    {"MJPG", "-c:v mjpeg -pix_fmt yuvj422p -q:v 2.36 -huffman optimal"},
    {"HFYU", "-c:v huffyuv -pix_fmt yuv422p -pred median"},
    {"FFV1", "-c:v ffv1 -pix_fmt yuv422p -level 3 -slices 4 -slicecrc 1 -coder 1 -context 0"},
};

uint32_t fcc(const char* s) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

std::vector<std::vector<uint8_t>> sourceFrames(int w, int h)
{
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < SourceFrames; ++n)
        out.push_back(frames::MakeFrame(frames::Layout::Yuy2, w, h, n));
    return out;
}

int threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

void BM_Compress(benchmark::State& state)
{
    const Codec& codec = codecs[state.range(0)];
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    const auto inputs = sourceFrames(w, h);
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Yuy2, w, h);
    COMPVARS cv{};
    cv.hic = ICOpen(ICTYPE_VIDEO, fcc(codec.fourcc), ICMODE_COMPRESS);
    cv.lQ = ICQUALITY_DEFAULT;
    if (!cv.hic || !ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in))) {
        state.SkipWithError("compressor does not start");
        return;
    }
    size_t n = 0, bytes = 0;
    for (auto _ : state) {
        int key = 0;
        int32_t size = 0;
        void* data = ICSeqCompressFrame(&cv, 0, inputs[n++ % inputs.size()].data(), &key, &size);
        benchmark::DoNotOptimize(data);
        bytes += static_cast<size_t>(size);
    }
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
    state.SetLabel(codec.fourcc);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ratio"] = static_cast<double>(in.biSizeImage) * state.iterations() / std::max<size_t>(bytes, 1);
}

// Seconds ffmpeg reports for encoding `loops` passes over the raw file.
double ffmpegSeconds(const Codec& codec, const std::string& raw, int w, int h, int loops)
{
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -nostats -v info -benchmark -f rawvideo -pix_fmt yuyv422 -s %dx%d -r 25 "
                  "-stream_loop %d -i %s -threads %d -thread_type slice %s -f null - 2>&1",
                  w, h, loops - 1, raw.c_str(), threads(), codec.ffmpegArgs);
    const std::string out = RunCommand(command);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("rtime=([0-9.]+)s")))
        return -1;
    return std::stod(m[1]);
}

void BM_FfmpegEncode(benchmark::State& state)
{
    const Codec& codec = codecs[state.range(0)];
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    const std::string raw = (std::filesystem::temp_directory_path() /
                             ("keldar_bench_" + std::to_string(w) + "x" + std::to_string(h) + ".yuv"))
                                .string();
    {
        std::ofstream f(raw, std::ios::binary);
        for (const auto& frame : sourceFrames(w, h))
            f.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    const int shortLoops = 2, longLoops = w > 1000 ? 12 : 40;
    double fps = 0;
    for (auto _ : state) {
        const double t1 = ffmpegSeconds(codec, raw, w, h, shortLoops);
        const double t2 = ffmpegSeconds(codec, raw, w, h, longLoops);
        if (t1 < 0 || t2 <= t1) {
            state.SkipWithError("ffmpeg gave no time");
            break;
        }
        state.SetIterationTime(t2 - t1);
        fps = (longLoops - shortLoops) * SourceFrames / (t2 - t1);
    }
    std::filesystem::remove(raw);
    state.SetLabel(std::string("ffmpeg ") + codec.fourcc);
    state.counters["fps"] = fps;
}

void BM_DrawDib(benchmark::State& state)
{
    const int w = 720, h = 576, scale = static_cast<int>(state.range(0));
    Surface surface;
    surface.resize(w * scale, h * scale);
    surface.image();
    const auto inputs = sourceFrames(w, h);
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Yuy2, w, h);
    HDRAWDIB dd = DrawDibOpen();
    if (!DrawDibBegin(dd, ToHandle(&surface), w * scale, h * scale, &in, w, h, 0)) {
        state.SkipWithError("DrawDib does not begin");
        return;
    }
    size_t n = 0;
    for (auto _ : state)
        DrawDibDraw(dd, ToHandle(&surface), 0, 0, w * scale, h * scale, &in, inputs[n++ % inputs.size()].data(), 0,
                    0, w, h, DDF_SAME_HDC | DDF_SAME_DRAW);
    DrawDibClose(dd);
    state.SetLabel(scale == 1 ? "YUY2 720x576 at 1/1" : "YUY2 720x576 at 2/1");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < 3; ++c) {
        b->Args({c, 720, 576});
        b->Args({c, 1920, 1080});
    }
}

} // namespace

BENCHMARK(BM_Compress)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FfmpegEncode)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_DrawDib)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
