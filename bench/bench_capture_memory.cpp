// The memory a recording takes: peak resident size of a real-time capture
// through Start Capture (the test-pattern device at 25 frames a second, the
// compressor, 48 kHz stereo PCM, the writer thread into segment files),
// each in a fresh process, beside the ffmpeg program encoding the same
// frames (our own uncompressed recording of the same stream, made once per
// size, re-encoded with the same encoder, options and slice threads, its
// sound copied, into an AVI file in the same folder), alternating which
// runs first. Both peaks are the kernel's account of the child process
// (wait4), so they are counted alike. Medians of the pairs, ratio ours /
// ffmpeg: below 1, we take less. Goals: MJPG 1920x1080 at most 3 x ffmpeg's,
// and a 3840x2160 MJPG capture under 1 GB.
//
// Each capture also says whether it kept up: the frames it wrote against
// the stream's, and the frames the device lost or the capture inserted in
// their place (drops). The uncompressed recording that ffmpeg reads is such
// a real-time capture too, and is shown as its own row. Pin the program to
// see it on fewer cores (taskset -c 0-3): the children follow.
//
// KELDAR_BENCH_DIR: the folder for the files (default ./bench-tmp);
// KELDAR_BENCH_PAIRS: pairs per case (default 3); KELDAR_BENCH_SECONDS:
// stream time of each capture (default 8); KELDAR_BENCH_ONLY: only the
// sizes whose name holds this text ("3840", "720x576").
//
//   bench_capture_memory --capture W H FOURCC SECONDS PATH   (the child)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/device.h"
#include "app/ui/main_window.h"
#include "bench/bench_common.h"
#include "bench/capture_bench.h"
#include "bench/ffmpeg_codecs.h"
#include "capture/capture_control.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"

extern char** environ;

namespace {

using namespace capture;

using namespace bench;

// The child: one real-time recording into `path`'s series; prints what it
// wrote. The first segment is kept (ffmpeg's source), the rest removed.
int captureOne(int argc, char** argv, int width, int height, const std::string& fourcc, int seconds,
               const std::string& path)
{
    const std::string config = std::filesystem::path(path).parent_path().string() + "/config";
    BenchProgram program(argc, argv, config, PatternSpeed::RealTime);
    MainWindow* window = program.window;
    const ScriptedResponder& answers = program.answers;
    if (!window)
        return 1;
    CaptureSetup setup;
    setup.width = width;
    setup.height = height;
    setup.seconds = seconds;
    setup.path = path;
    const uint64_t streamMb = static_cast<uint64_t>(width) * height * 2 * 25 * seconds / 1000000 + 100;
    setup.discMb = 2 * streamMb + 4196;
    setup.compressor = fourcc;
    if (!SetUpCapture(setup))
        return 1;

    const int started = StartCapture();
    const bool clean = CaptureRanCleanly(started);
    std::printf("clean %d frames %u written %u drops %u segments %d\n", clean ? 1 : 0, app->frameCount,
                app->framesWritten, app->dropCount, app->currentSegment + 1);
    if (!clean && !answers.messages.empty())
        std::printf("told %s\n", answers.messages.back().text.c_str());
    RemoveSegments(path, 1);
    CloseCompressor();
    CloseMainWindow(window, config);
    return clean ? 0 : 1;
}

struct Child {
    bool ok = false;
    double peakMb = 0;
    std::string out;
};

// Runs argv[0] with its arguments, its output into a file, and takes the
// kernel's peak resident size of it.
Child runChild(const std::vector<std::string>& argv, const std::string& outFile)
{
    Child c;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return c;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return c;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.peakMb = usage.ru_maxrss / 1024.0;
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    c.out = text.str();
    std::filesystem::remove(outFile);
    return c;
}

unsigned field(const std::string& out, const char* name)
{
    const size_t at = out.find(std::string(name) + " ");
    return at == std::string::npos
               ? 0
               : static_cast<unsigned>(std::strtoul(out.c_str() + at + std::strlen(name) + 1, nullptr, 10));
}

std::vector<std::string> ffmpegArgs(const std::string& source, const std::string& fourcc, const std::string& out)
{
    std::vector<std::string> a = {"ffmpeg",       "-nostdin",
                                  "-hide_banner", "-nostats",
                                  "-v",           "error",
                                  "-i",           source,
                                  "-map",         "0",
                                  "-c:a",         "copy",
                                  "-threads",     std::to_string(codec::CodecThreads()),
                                  "-thread_type", "slice"};
    std::istringstream words(FfmpegArgsOf(fourcc.c_str()));
    for (std::string w; words >> w;)
        a.push_back(w);
    a.push_back("-y");
    a.push_back(out);
    return a;
}

std::string kept(const std::string& out, unsigned expected)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u/%u, %u drops", field(out, "written"), expected, field(out, "drops"));
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 0);
    if (argc == 7 && std::string(argv[1]) == "--capture")
        return captureOne(1, argv, std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]), argv[6]);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string folder = BenchFolder();
    const int pairs = BenchPairs(3);
    const int seconds = BenchInt("KELDAR_BENCH_SECONDS", 8);
    const unsigned expected = static_cast<unsigned>(seconds) * 25;
    const char* only = std::getenv("KELDAR_BENCH_ONLY");
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{720, 576}, {1920, 1080}, {3840, 2160}};
    const std::string fourcc = "MJPG";
    std::printf("peak resident size of a real-time capture (test pattern, 25 fps, 48 kHz stereo PCM, %d s) vs "
                "ffmpeg encoding the same frames; %d codec threads, median of %d pairs\n",
                seconds, codec::CodecThreads(), pairs);
    std::printf("%-22s %10s %10s %7s %11s %20s\n", "case", "ours MB", "ffmpeg MB", "ratio", "pairs",
                "frames kept (worst)");
    int failures = 0;
    for (const Size& s : sizes) {
        const std::string sizeName = std::to_string(s.width) + "x" + std::to_string(s.height);
        if (only && *only && sizeName.find(only) == std::string::npos)
            continue;
        const std::string w = std::to_string(s.width), h = std::to_string(s.height);
        const std::string rawPath = folder + "/memraw-" + sizeName + ".avi";
        const Child raw = runChild({self, "--capture", w, h, "none", std::to_string(seconds), rawPath},
                                   folder + "/child.txt");
        std::printf("%-22s %10.1f %10s %7s %11s %20s\n", ("none " + sizeName).c_str(), raw.peakMb, "-", "-", "-",
                    kept(raw.out, expected).c_str());
        std::fflush(stdout);
        if (!raw.ok) {
            std::fprintf(stderr, "bench_capture_memory: %s: the uncompressed recording did not run cleanly: %s\n",
                         sizeName.c_str(), raw.out.c_str());
            ++failures;
            std::filesystem::remove(SegmentName(rawPath, 0));
            continue;
        }
        const std::string source = folder + "/memsource-" + sizeName + ".avi";
        std::filesystem::rename(SegmentName(rawPath, 0), source);
        std::vector<double> ours, theirs, ratios;
        std::string last;
        for (int i = 0; i < pairs; ++i) {
            Child a, b;
            auto runOurs = [&] {
                const std::string path = folder + "/memenc.avi";
                a = runChild({self, "--capture", w, h, fourcc, std::to_string(seconds), path}, folder + "/child.txt");
                std::filesystem::remove(SegmentName(path, 0));
            };
            auto runTheirs = [&] {
                b = runChild(ffmpegArgs(source, fourcc, folder + "/memffmpeg.avi"), folder + "/ffmpeg.txt");
                std::filesystem::remove(folder + "/memffmpeg.avi");
            };
            // Alternating which goes first: a machine that grows busier
            // meets both sides alike.
            if (i % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            if (!a.ok || !b.ok) {
                std::fprintf(stderr, "bench_capture_memory: %s %s: %s did not run cleanly: %s\n", fourcc.c_str(),
                             sizeName.c_str(), a.ok ? "ffmpeg" : "the capture", a.ok ? b.out.c_str() : a.out.c_str());
                ++failures;
                break;
            }
            ours.push_back(a.peakMb);
            theirs.push_back(b.peakMb);
            ratios.push_back(a.peakMb / b.peakMb);
            // The capture that kept up least.
            if (last.empty() || field(a.out, "drops") > field(last, "drops") ||
                field(a.out, "written") < field(last, "written"))
                last = a.out;
        }
        std::filesystem::remove(source);
        if (ratios.empty())
            continue;
        std::printf("%-22s %10.1f %10.1f %6.2fx %11s %20s\n", (fourcc + " " + sizeName).c_str(), Median(ours),
                    Median(theirs), Median(ratios), Spread(ratios).c_str(), kept(last, expected).c_str());
        std::fflush(stdout);
    }
    std::printf("ratio: ours / ffmpeg peak resident size, the median of the pairs (below 1: we take less); pairs: "
                "the lowest and highest pair; frames kept: frames written of the stream's, and the empty frames put "
                "in for frames lost, of the capture that kept up least\n");
    return failures ? 1 : 0;
}
