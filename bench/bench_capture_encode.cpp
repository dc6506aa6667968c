// Frames per second of a whole compressed recording as fast as it can go:
// the test pattern device as fast as possible, through Start Capture as the
// menu runs it (the capture window's sequence loop, the compressor, the
// interleave with 48 kHz stereo PCM, the writer thread into segment files),
// beside the ffmpeg program encoding the same frames: our own uncompressed
// recording of the same stream, re-encoded by ffmpeg with the same encoder,
// options and slice threads, its sound copied, into an AVI file in the same
// folder. Both sides are wall-clock time from their WarmUp-th frame to the
// end of the files (ours: index written, headers patched; ffmpeg: its
// trailer, its last progress report), so neither side's start-up counts.
// Runs alternate (ours then ffmpeg, ffmpeg then ours, ...) so a busy
// machine slows both alike; every pair gives a ratio ours / ffmpeg (above 1: we are
// faster), and the medians of the pairs are printed. Each case runs with
// 2048 MB and with 50 MB segments: a segment switch must not cost the
// capture its speed (goal: 50 MB at most 1.1 x the time of 2048 MB).
//
// Pin the program to compare on fewer cores: taskset -c 0,1 (both sides
// share those cores; the codec thread counts follow them).
//
// KELDAR_BENCH_DIR: the folder for the files (default ./bench-tmp);
// KELDAR_BENCH_PAIRS: pairs per case (default 3); KELDAR_BENCH_ONLY: run
// only the cases whose name holds this text (say "FFV1" or "1920");
// KELDAR_BENCH_SHOW: the main window is shown, so that under a display
// (QT_QPA_PLATFORM=xcb) the painting costs what it costs a user;
// KELDAR_BENCH_PREVIEW: with the preview on.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/device.h"
#include "app/ui/main_window.h"
#include "bench/bench_common.h"
#include "bench/capture_bench.h"
#include "bench/ffmpeg_codecs.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"

namespace {

using namespace capture;
using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr uint64_t WarmUp = 10;
bool preview = false; // KELDAR_BENCH_PREVIEW

struct Size {
    int width, height;
    int seconds; // of stream time
};

// Frames seen by the video callback, and when the WarmUp-th came.
struct Span {
    uint64_t frames = 0;
    Clock::time_point warm;
};
Span span;

long timedVideo(HWND window, VIDEOHDR* header)
{
    if (++span.frames == WarmUp)
        span.warm = Clock::now();
    return VideoStreamCallback(window, header);
}

struct Run {
    double fps = 0;
    uint64_t frames = 0, bytes = 0, opened = 0;
};

// One recording through Start Capture into `path`'s series with segments
// of `segmentMb`; false when it did not run cleanly. `keep`: the files stay
// (the uncompressed recording ffmpeg reads).
bool runOurs(const Size& s, const std::string& fourcc, uint32_t segmentMb, const std::string& path, bool keep, Run& out)
{
    CaptureSetup setup;
    setup.width = s.width;
    setup.height = s.height;
    setup.seconds = s.seconds;
    setup.path = path;
    setup.segmentMb = segmentMb;
    // Room for the stream uncompressed, twice, and not much more (every
    // planned segment file is made before the capture starts), and for one
    // whole segment at least.
    const uint64_t streamMb = static_cast<uint64_t>(s.width) * s.height * 2 * 25 * s.seconds / 1000000 + 100;
    setup.discMb = std::max<uint64_t>(2 * streamMb, segmentMb + 100);
    setup.preview = preview;
    setup.compressor = fourcc;
    if (!SetUpCapture(setup))
        return false;

    span = Span{};
    const uint64_t opened = codec::FfmpegEncodersOpened();
    const int started = StartCapture();
    const auto end = Clock::now();
    out.opened = codec::FfmpegEncodersOpened() - opened;
    const bool clean = CaptureRanCleanly(started) && span.frames > 2 * WarmUp;
    out.frames = span.frames;
    out.bytes = BytesOfSegments(path);
    if (clean)
        out.fps = static_cast<double>(span.frames - WarmUp) / std::chrono::duration<double>(end - span.warm).count();
    if (!keep || !clean)
        RemoveSegments(path);
    CloseCompressor();
    return clean;
}

// ffmpeg re-encoding our uncompressed recording `raw` into `out` with the
// compressor's settings, the sound copied: frames per second from its
// WarmUp-th frame to its last report, which comes after its trailer.
bool runFfmpeg(const std::string& raw, const std::string& fourcc, const std::string& out, Run& result)
{
    const char* args = FfmpegArgsOf(fourcc.c_str());
    if (!args)
        return false;
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -v error -progress pipe:1 -stats_period "
                                "0.05 -i '" +
                                raw + "' -map 0 -c:a copy -threads " + std::to_string(codec::CodecThreads()) +
                                " -thread_type slice " + args + " -y '" + out + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char line[256];
    long frame = 0, first = -1, last = -1;
    Clock::time_point firstAt, lastAt;
    while (std::fgets(line, sizeof line, pipe)) {
        const auto now = Clock::now();
        if (std::sscanf(line, "frame=%ld", &frame) == 1)
            continue;
        if (std::string(line).rfind("progress=", 0) != 0 || frame < static_cast<long>(WarmUp))
            continue;
        // A report ends with its progress line.
        if (first < 0) {
            first = frame;
            firstAt = now;
        }
        last = frame;
        lastAt = now;
    }
    if (pclose(pipe) != 0 || first < 0 || last <= first)
        return false;
    result.frames = static_cast<uint64_t>(last);
    result.fps = (last - first) / std::chrono::duration<double>(lastAt - firstAt).count();
    std::error_code ec;
    result.bytes = std::filesystem::file_size(out, ec);
    std::filesystem::remove(out);
    return true;
}

// Our compressor alone, as the capture holds it, on the test pattern's
// frames (rendered beforehand, with the flash of every whole second):
// frames per second from its WarmUp-th frame, over as many frames as the
// capture takes. What a capture could reach if nothing but the encoder
// (and its colour conversion) took time.
double encoderAlone(const Size& s, const std::string& fourcc, uint64_t frames)
{
    BITMAPINFO format{};
    format.bmiHeader = MakeVideoHeader(YUY2, s.width, s.height);
    PatternGenerator pattern;
    if (!pattern.configure(YUY2, s.width, s.height) || !HoldCompressor(fourcc, format.bmiHeader))
        return -1;
    constexpr int Source = 25;
    std::vector<std::vector<uint8_t>> source(Source, std::vector<uint8_t>(pattern.frameBytes()));
    for (int i = 0; i < Source; ++i)
        pattern.render(source[i].data(), i, uint64_t{FramePeriod} * i, i == 0);
    COMPVARS& c = app->compressor;
    if (!ICSeqCompressFrameStart(&c, &format))
        return -1;
    Clock::time_point warm;
    bool ok = true;
    for (uint64_t i = 0; i < frames && ok; ++i) {
        if (i == WarmUp)
            warm = Clock::now();
        int key = 0;
        int32_t size = 0;
        ok = ICSeqCompressFrame(&c, 0, source[i % Source].data(), &key, &size) != nullptr;
    }
    const auto end = Clock::now();
    ICSeqCompressFrameEnd(&c);
    CloseCompressor();
    if (!ok || frames <= 2 * WarmUp)
        return -1;
    return static_cast<double>(frames - WarmUp) / std::chrono::duration<double>(end - warm).count();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 0);
    const std::string folder = BenchFolder();
    const std::string config = folder + "/config";
    BenchProgram program(argc, argv, config, PatternSpeed::AsFastAsPossible);
    MainWindow* window = program.window;
    if (!window) {
        std::fprintf(stderr, "bench_capture_encode: the main window did not start\n");
        return 1;
    }
    capSetCallbackOnVideoStream(app->captureWindow, timedVideo);
    if (std::getenv("KELDAR_BENCH_SHOW")) {
        window->show();
        LayoutMainWindow();
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    }
    preview = std::getenv("KELDAR_BENCH_PREVIEW") != nullptr;

    const int pairs = BenchPairs(3);
    const char* only = std::getenv("KELDAR_BENCH_ONLY");
    const Size sizes[] = {{720, 576, 60}, {1920, 1080, 24}};
    const char* compressors[] = {"MJPG", "FFV1", "HFYU"};
    const uint32_t segments[] = {2048, 50};
    std::printf("whole capture (test pattern as fast as possible, 48 kHz stereo PCM) vs ffmpeg re-encoding the same "
                "frames; %d codec threads, median of %d pairs\n",
                codec::CodecThreads(), pairs);
    std::printf("%-26s %7s %6s %9s %9s %7s %11s %8s %7s  %s\n", "case", "segment", "frames", "ours fps", "ffmpeg",
                "ratio", "pairs", "size x", "opens", "encoder alone: fps, ours / it, pairs");
    int failures = 0;
    for (const Size& s : sizes) {
        const std::string sizeName = std::to_string(s.width) + "x" + std::to_string(s.height);
        if (only && *only && std::none_of(std::begin(compressors), std::end(compressors), [&](const char* c) {
                return (std::string(c) + " " + sizeName).find(only) != std::string::npos;
            }))
            continue;
        // The frames ffmpeg encodes: our own recording of the same stream,
        // uncompressed, in one file.
        const std::string rawPath = folder + "/raw-" + sizeName + ".avi";
        Run raw;
        if (!runOurs(s, "", 4096, rawPath, true, raw)) {
            std::fprintf(stderr, "bench_capture_encode: %s: the uncompressed recording did not run cleanly\n",
                         sizeName.c_str());
            ++failures;
            continue;
        }
        // Out of the series' names: the next capture deletes what is left
        // of the one before.
        const std::string rawFile = folder + "/source-" + sizeName + ".avi";
        std::filesystem::rename(SegmentName(rawPath, 0), rawFile);
        for (const char* fourcc : compressors) {
            const std::string name = std::string(fourcc) + " " + sizeName;
            if (only && *only && name.find(only) == std::string::npos)
                continue;
            for (uint32_t segmentMb : segments) {
                std::vector<double> ours, theirs, ratios, sizes, alone, ofAlone;
                uint64_t frames = 0, opens = 0;
                for (int i = 0; i < pairs; ++i) {
                    Run a, b;
                    // Which side goes first alternates: a machine that grows
                    // busier (or a page cache that fills) meets both alike.
                    // In the 2048 MB case the encoder alone runs next to each
                    // capture, before it in one pair and after it in the next.
                    const bool withAlone = segmentMb == segments[0];
                    const uint64_t streamFrames = static_cast<uint64_t>(s.seconds) * 1000000 / FramePeriod;
                    double e = 0;
                    bool oursRan = true, theirsRan = true;
                    if (i % 2 == 0) {
                        oursRan = runOurs(s, fourcc, segmentMb, folder + "/enc.avi", false, a);
                        if (oursRan && withAlone)
                            e = encoderAlone(s, fourcc, streamFrames);
                        theirsRan = oursRan && runFfmpeg(rawFile, fourcc, folder + "/ffmpeg.avi", b);
                    } else {
                        theirsRan = runFfmpeg(rawFile, fourcc, folder + "/ffmpeg.avi", b);
                        if (theirsRan && withAlone)
                            e = encoderAlone(s, fourcc, streamFrames);
                        oursRan = theirsRan && runOurs(s, fourcc, segmentMb, folder + "/enc.avi", false, a);
                    }
                    if (!oursRan || !theirsRan) {
                        const auto& told = program.answers.messages;
                        std::fprintf(stderr, "bench_capture_encode: %s: %s did not run cleanly%s%s\n", name.c_str(),
                                     oursRan ? "ffmpeg" : "the capture", told.empty() ? "" : ": ",
                                     told.empty() ? "" : told.back().text.c_str());
                        ++failures;
                        break;
                    }
                    if (e > 0) {
                        alone.push_back(e);
                        ofAlone.push_back(a.fps / e);
                    }
                    ours.push_back(a.fps);
                    theirs.push_back(b.fps);
                    ratios.push_back(a.fps / b.fps);
                    sizes.push_back(static_cast<double>(a.bytes) / static_cast<double>(std::max<uint64_t>(b.bytes, 1)));
                    frames = a.frames;
                    opens = std::max(opens, a.opened);
                }
                if (ratios.empty())
                    continue;
                char encoder[48] = "-";
                if (!ofAlone.empty())
                    std::snprintf(encoder, sizeof encoder, "%.1f %.2fx %s", Median(alone), Median(ofAlone),
                                  Spread(ofAlone).c_str());
                std::printf("%-26s %5u MB %6llu %9.1f %9.1f %6.2fx %11s %7.3fx %7llu  %s\n", name.c_str(), segmentMb,
                            static_cast<unsigned long long>(frames), Median(ours), Median(theirs), Median(ratios),
                            Spread(ratios).c_str(), Median(sizes), static_cast<unsigned long long>(opens), encoder);
                std::fflush(stdout);
            }
        }
        if (!std::getenv("KELDAR_BENCH_KEEP"))
            std::filesystem::remove(rawFile);
    }
    std::printf("ratio: ours / ffmpeg frames per second, the median of the pairs (above 1: we are faster); pairs: the "
                "lowest and highest pair\n"
                "size x: our segment files' bytes / ffmpeg's file; opens: encoders opened by one capture (its format "
                "queries and its sequence), the same however many key frames it asked for\n"
                "encoder alone: our compressor on the test pattern's frames and nothing else, beside each capture "
                "(2048 MB rows); ours / it: the capture's share of the encoder's own limit (goal for MJPG: 0.85)\n");
    CloseMainWindow(window, config);
    return failures ? 1 : 0;
}
