// The memory a playback commits for a file whose headers suggest far larger
// buffers than its chunks need: peak resident size of a process that plays
// a 720x576 YUY2 + PCM recording written by our own writer, beside the
// same recording with every suggested buffer size (main, video and sound
// stream headers) set to 16 MiB, each in a fresh process, alternating.
// Medians of the pairs; the goal is at most 1.5 times the honest file's.
// Then the peak of playing a 3840x2160 YUY2 + PCM recording (3 s), beside
// mpv playing the same file with --vo=null --ao=null (GNU time's figure),
// alternating; without mpv that part is left out.
//
//   bench_play_memory                  3 pairs
//   KELDAR_BENCH_PAIRS=M bench_play_memory
//   bench_play_memory --play FILE      (the child: plays FILE, prints its peak in KiB)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/play_bench.h"
#include "state/app_state.h"
#include "app/ui/main_window.h"
#include "player/playback_engine.h"
#include "platform/ui/seam.h"
#include "tests/player/series_writer.h"
#include "tests/support/run_command.h"

namespace {

int playOne(int argc, char** argv, const char* path)
{
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    {
        ScopedResponder responder;
        char arg0[] = "keldar";
        char* args[] = {arg0, nullptr};
        MainWindow* window = CreateMainWindow(1, args);
        app->play.playFileCount = 1;
        CopyField(app->play.playList[0].path, path);
        PlaybackEngine();
        std::printf("frames %u blocks %u\n", app->play.frameCount, app->play.maxChunkSize);
        delete window;
        app->mainWindow = nullptr;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak %ld\n", u.ru_maxrss);
    return 0;
}

// The child's peak resident size in MiB, and the block size it used.
double peakOf(const std::string& self, const std::string& file, unsigned* blocks)
{
    const std::string out = RunCommand("'" + self + "' --play '" + file + "'");
    const size_t at = out.find("peak ");
    const size_t b = out.find("blocks ");
    if (b != std::string::npos)
        *blocks = static_cast<unsigned>(std::strtoul(out.c_str() + b + 7, nullptr, 10));
    return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 5, nullptr) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 1);
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0)
        return playOne(1, argv, argv[2]);

    const std::string work = std::filesystem::current_path().string() + "/tmp/bench-play-memory-" +
                             std::to_string(getpid());
    std::filesystem::create_directories(work + "/config");
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int pairs = BenchPairs(3);

    SeriesSpec s;
    s.width = 720;
    s.height = 576;
    s.frames = 25;
    s.segments = 1;
    s.rate = 48000;
    s.channels = 2;
    WrittenSeries series;
    if (const std::string error = WriteSeriesApart(work + "/honest.avi", s, &series); !error.empty()) {
        std::printf("the recording could not be written: %s\n", error.c_str());
        return 1;
    }
    const std::string honest = series.paths[0], hostile = work + "/suggests-16mib.avi";
    {
        std::ifstream in(honest, std::ios::binary);
        std::string b((std::istreambuf_iterator<char>(in)), {});
        const uint32_t big = 16u << 20;
        std::memcpy(&b[32 + 28], &big, 4);
        for (const char* type : {"vids", "auds"})
            std::memcpy(&b[b.find(type) + 36], &big, 4);
        std::ofstream(hostile, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    }

    std::printf("peak resident size playing 720x576 YUY2 + 48 kHz stereo, %d pairs (MiB)\n", pairs);
    std::vector<double> ours, theirs, ratios;
    unsigned honestBlocks = 0, hostileBlocks = 0;
    for (int p = 0; p < pairs; ++p) {
        ours.push_back(peakOf(self, hostile, &hostileBlocks));
        theirs.push_back(peakOf(self, honest, &honestBlocks));
        ratios.push_back(ours.back() / std::max(theirs.back(), 1e-9));
    }
    std::printf("suggesting 16 MiB %.1f  honest headers %.1f  ratio %.2f (pairs %.2f-%.2f, goal at most 1.5)  "
                "blocks %u / %u bytes\n",
                Median(ours), Median(theirs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), hostileBlocks, honestBlocks);

    const bool mpv = RunCommand("command -v mpv >/dev/null 2>&1 && test -x /usr/bin/time && echo yes").find("yes") !=
                     std::string::npos;
    if (!mpv) {
        std::printf("(mpv or GNU time is not installed: the 4K case is left out; scripts/install-deps bench)\n");
    } else {
        SeriesSpec k;
        k.width = 3840;
        k.height = 2160;
        k.frames = 75;
        k.segments = 1;
        k.rate = 48000;
        k.channels = 2;
        WrittenSeries uhd;
        if (const std::string error = WriteSeriesApart(work + "/uhd.avi", k, &uhd); !error.empty()) {
            std::printf("the 4K recording could not be written: %s\n", error.c_str());
            return 1;
        }
        std::vector<double> oursUhd, mpvUhd, uhdRatios;
        unsigned uhdBlocks = 0;
        for (int p = 0; p < pairs; ++p) {
            const auto mpvPeak = [&] {
                const std::string out = RunCommand("/usr/bin/time -f 'peak %M' mpv --no-config --really-quiet "
                                                   "--vo=null --ao=null '" +
                                                   uhd.paths[0] + "'");
                const size_t at = out.rfind("peak ");
                return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 5, nullptr) / 1024.0;
            };
            if (p % 2 == 0) {
                oursUhd.push_back(peakOf(self, uhd.paths[0], &uhdBlocks));
                mpvUhd.push_back(mpvPeak());
            } else {
                mpvUhd.push_back(mpvPeak());
                oursUhd.push_back(peakOf(self, uhd.paths[0], &uhdBlocks));
            }
            uhdRatios.push_back(oursUhd.back() / std::max(mpvUhd.back(), 1e-9));
        }
        std::printf("peak resident size playing 3840x2160 YUY2 + 48 kHz stereo (MiB): ours %.1f  mpv --vo=null %.1f  "
                    "ratio %.2f (pairs %.2f-%.2f)  blocks %u bytes\n",
                    Median(oursUhd), Median(mpvUhd), Median(uhdRatios),
                    *std::min_element(uhdRatios.begin(), uhdRatios.end()),
                    *std::max_element(uhdRatios.begin(), uhdRatios.end()), uhdBlocks);
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
