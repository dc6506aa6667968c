// The cost of playback: the engine plays series recorded by the program's
// own writer from disc with the null sound output, in real time, and its
// process CPU time per second played is set beside the CPU time of
// `ffmpeg -f concat -i LIST -f null -` decoding the same files as one
// stream, in the same run, alternating; with the frames the engine dropped.
// Medians of the pairs.
//
//   bench_playback                 all three clips, 3 pairs of 6 s each
//   KELDAR_BENCH_SECONDS=N KELDAR_BENCH_PAIRS=M bench_playback
//   taskset -c 0,1 bench_playback  the same on two cores
//   KELDAR_BENCH_ONLY=FFV1 bench_playback  the clips whose name holds FFV1
//   KELDAR_BENCH_ALIKE=1 bench_playback    also ffmpeg in real time (-re),
//                                  converting to BGRA as a player must
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "app/app_state.h"
#include "app/ui/main_window.h"
#include "player/playback_engine.h"
#include "platform/ui/seam.h"
#include "tests/player/series_writer.h"
#include "tests/support/run_command.h"

namespace {

struct Clip {
    const char* name;
    int width, height;
    const char* codec; // nullptr: YUY2 as captured
    uint32_t framePeriod;
};

const Clip clips[] = {
    {"720x576 YUY2 + PCM, 25 fps", 720, 576, nullptr, 40000},
    {"1920x1080 MJPEG + PCM, 30 fps", 1920, 1080, "MJPG", 33333},
    {"1920x1080 FFV1 + PCM, 25 fps", 1920, 1080, "FFV1", 40000},
};

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 1);
    const std::string work = std::filesystem::current_path().string() + "/tmp/bench-playback-" +
                             std::to_string(getpid());
    std::filesystem::create_directories(work + "/config");
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int seconds = BenchInt("KELDAR_BENCH_SECONDS", 6);
    const int pairs = BenchPairs(3);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("playback cost: %d s a clip, %d pairs, %d cores; CPU seconds per second played\n", seconds, pairs,
                CPU_COUNT(&cpus));

    const char* only = std::getenv("KELDAR_BENCH_ONLY"); // a part of a clip's name
    // A second reference that does what a player must beyond decoding:
    // ffmpeg paced to the frame rate (-re) and converting every frame to
    // the window's pixel format. It costs another clip's time per pair.
    const bool alike = BenchInt("KELDAR_BENCH_ALIKE", 0) != 0;
    for (const Clip& c : clips) {
        if (only && !std::strstr(c.name, only))
            continue;
        SeriesSpec s;
        s.width = c.width;
        s.height = c.height;
        s.codec = c.codec ? MakeFourCC(c.codec[0], c.codec[1], c.codec[2], c.codec[3]) : 0;
        s.framePeriod = c.framePeriod;
        s.frames = static_cast<int>(seconds * 1000000ull / c.framePeriod);
        s.segments = 2;
        s.rate = 48000;
        s.channels = 2;
        WrittenSeries series;
        const std::string error = WriteSeries(work + "/clip.avi", s, &series);
        if (!error.empty()) {
            std::printf("%-32s could not be written: %s\n", c.name, error.c_str());
            continue;
        }
        const double played = s.frames * (c.framePeriod / 1e6);
        // ffmpeg reads the series as one stream, as the engine plays it: a
        // later segment of a codec with delta frames (FFV1) goes on from the
        // one before and cannot be decoded alone.
        const std::string list = work + "/clip.txt";
        if (FILE* f = std::fopen(list.c_str(), "w")) {
            for (const std::string& path : series.paths)
                std::fprintf(f, "file '%s'\n", path.c_str());
            std::fclose(f);
        }
        std::vector<double> ours, theirs, ratios, shown, shownRatios;
        uint32_t worstDrops = 0;
        for (int p = 0; p < pairs; ++p) {
            {
                ScopedResponder responder;
                char arg0[] = "keldar";
                char* args[] = {arg0, nullptr};
                MainWindow* window = CreateMainWindow(1, args);
                app->playFileCount = static_cast<int32_t>(series.paths.size());
                for (size_t n = 0; n < series.paths.size(); ++n)
                    CopyField(app->playList[n].path, series.paths[n].c_str());
                const double before = cpuSeconds(RUSAGE_SELF);
                PlaybackEngine();
                ours.push_back((cpuSeconds(RUSAGE_SELF) - before) / played);
                worstDrops = std::max(worstDrops, app->dropCount);
                if (app->frameCount != static_cast<uint32_t>(s.frames))
                    std::printf("  (the engine took %u of %d frames)\n", app->frameCount, s.frames);
                delete window;
                app->mainWindow = nullptr;
                ResetAppState();
            }
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            RunCommand("ffmpeg -nostdin -v error -f concat -safe 0 -i '" + list + "' -f null -");
            theirs.push_back((cpuSeconds(RUSAGE_CHILDREN) - before) / played);
            ratios.push_back(ours.back() / std::max(theirs.back(), 1e-9));
            if (alike) {
                const double start = cpuSeconds(RUSAGE_CHILDREN);
                RunCommand("ffmpeg -nostdin -v error -re -f concat -safe 0 -i '" + list + "' -pix_fmt bgra -f null -");
                shown.push_back((cpuSeconds(RUSAGE_CHILDREN) - start) / played);
                shownRatios.push_back(ours.back() / std::max(shown.back(), 1e-9));
            }
        }
        std::printf("%-32s engine %.3f  ffmpeg decode %.3f  ratio %.2f (pairs %.2f-%.2f)  drops %u (worst of %d)\n",
                    c.name, Median(ours), Median(theirs), Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    worstDrops, pairs);
        if (alike)
            std::printf("%-32s ffmpeg in real time to BGRA %.3f  ratio %.2f (pairs %.2f-%.2f)\n", "", Median(shown),
                        Median(shownRatios), *std::min_element(shownRatios.begin(), shownRatios.end()),
                        *std::max_element(shownRatios.begin(), shownRatios.end()));
        std::fflush(stdout);
        for (const std::string& f : series.paths)
            std::filesystem::remove(f);
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
