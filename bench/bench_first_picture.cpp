// The time from starting a player to its first picture: the program (this
// binary again, in a fresh process: Qt, the main window, the play list
// checked and opened, the pools, the reader's pre-fill, the question
// answered, the first frame drawn) beside mpv playing the same recording
// with `--no-config --ao=null` (its first picture: the playback-restart
// event, told by a script). Both are timed on the wall clock from the
// moment the process is started to the line it prints at its first
// picture, alternating, ours first in every other pair. With a display
// (DISPLAY set, e.g. under xvfb-run) the window is shown and mpv draws with
// --vo=x11, else it is --vo=null and the offscreen platform. Ratio: ours ÷
// mpv's seconds, a cost: below 1, the picture comes sooner.
//
//   bench_first_picture              5 pairs of each clip
//   KELDAR_BENCH_PAIRS=M bench_first_picture
//   bench_first_picture --play FILE...  (the child: plays, prints at its first picture)
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/play_bench.h"
#include "state/app_state.h"
#include "state/trace.h"
#include "app/device.h"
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
};

const Clip clips[] = {
    {"720x576 YUY2 + PCM", 720, 576, nullptr},
    {"1920x1080 MJPEG + PCM", 1920, 1080, "MJPG"},
    {"3840x2160 FFV1 + PCM", 3840, 2160, "FFV1"},
};

void step(const char* what);

void firstPicture(const VideoBlock*)
{
    step("first picture");
    std::printf("first-picture\n");
    std::fflush(stdout);
    _exit(0);
}

// KELDAR_BENCH_STEPS=1: the child tells on stderr when it reached each
// step, in seconds since its start.
std::chrono::steady_clock::time_point childStart;
void step(const char* what)
{
    if (std::getenv("KELDAR_BENCH_STEPS"))
        std::fprintf(stderr, "%.4f %s\n", SecondsSince(childStart), what);
}

int playChild(int argc, char** argv)
{
    childStart = std::chrono::steady_clock::now();
    step("main");
    // The first picture is drawn at the start of play, before its frame
    // comes due, or (DrawDib) when it is due.
    SetTraceSink([](const char* event) {
        step(event);
        if (std::strcmp(event, "first picture") == 0)
            firstPicture(nullptr);
    });
    QApplication qapp(argc, argv);
    step("qt");
    QApplication::setQuitOnLastWindowClosed(false);
    ScopedResponder responder;
    char arg0[] = "keldar";
    char* args[] = {arg0, nullptr};
    MainWindow* window = CreateMainWindow(1, args);
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) {
        window->show();
        LayoutMainWindow();
    }
    step("main window");
    app->play.playFileCount = argc - 2;
    for (int n = 2; n < argc && n - 2 < PlayListCapacity; ++n)
        CopyField(app->play.playList[n - 2].path, argv[n]);
    FrameShownObserver = firstPicture;
    PlaybackEngine();
    std::printf("no picture\n");
    return 1;
}

// Seconds from starting `command` to the first line holding `mark`; -1
// when it never printed one.
double secondsToLine(const std::string& command, const char* mark)
{
    const auto start = std::chrono::steady_clock::now();
    FILE* p = popen((command + (std::getenv("KELDAR_BENCH_STEPS") ? "" : " 2>/dev/null")).c_str(), "r");
    if (!p)
        return -1;
    double at = -1;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        if (at < 0 && std::strstr(line, mark))
            at = SecondsSince(start);
    }
    pclose(p);
    return at;
}

const char* const FirstScript = R"(mp.register_event("playback-restart", function()
    io.stdout:write("first-picture\n")
    io.stdout:flush()
    mp.command("quit")
end)
)";

} // namespace

int main(int argc, char** argv)
{
    const bool shown = PlayOnDisplayIfAny();
    if (argc >= 3 && std::strcmp(argv[1], "--play") == 0)
        return playChild(argc, argv);

    const std::string work = std::filesystem::current_path().string() + "/tmp/bench-first-picture-" +
                             std::to_string(getpid());
    std::filesystem::create_directories(work + "/config");
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int pairs = BenchPairs(5);
    if (RunCommand("command -v mpv >/dev/null 2>&1 && echo yes").find("yes") == std::string::npos) {
        std::printf("mpv is not installed (scripts/install-deps bench installs it): nothing to compare with\n");
        return 0;
    }
    const std::string script = work + "/first.lua";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(FirstScript, f);
        std::fclose(f);
    }
    const char* vo = shown ? "x11" : "null";
    std::printf("time to the first picture, %d pairs, mpv --vo=%s%s; seconds from the start of the process\n", pairs,
                vo, shown ? ", the window shown" : "");
    const char* only = std::getenv("KELDAR_BENCH_ONLY");
    for (const Clip& c : clips) {
        if (only && !std::strstr(c.name, only))
            continue;
        SeriesSpec s;
        s.width = c.width;
        s.height = c.height;
        s.codec = c.codec ? MakeFourCC(c.codec[0], c.codec[1], c.codec[2], c.codec[3]) : 0;
        s.frames = 50;
        s.segments = 2;
        s.rate = 48000;
        s.channels = 2;
        WrittenSeries series;
        if (const std::string error = WriteSeriesApart(work + "/clip.avi", s, &series); !error.empty()) {
            std::printf("%s could not be written: %s\n", c.name, error.c_str());
            continue;
        }
        std::string files, list = work + "/clip.txt";
        if (FILE* f = std::fopen(list.c_str(), "w")) {
            for (const std::string& path : series.paths) {
                std::fprintf(f, "file '%s'\n", path.c_str());
                files += " '" + path + "'";
            }
            std::fclose(f);
        }
        const std::string ourRun = "'" + self + "' --play" + files;
        const std::string mpvRun = "mpv --no-config --really-quiet --ao=null --vo=" + std::string(vo) + " --script='" +
                                   script + "' --demuxer=lavf --demuxer-lavf-format=concat --demuxer-lavf-o=safe=0 '" +
                                   list + "'";
        std::vector<double> ours, theirs, ratios;
        for (int p = 0; p < pairs; ++p) {
            double a, b;
            if (p % 2 == 0) {
                a = secondsToLine(ourRun, "first-picture");
                b = secondsToLine(mpvRun, "first-picture");
            } else {
                b = secondsToLine(mpvRun, "first-picture");
                a = secondsToLine(ourRun, "first-picture");
            }
            if (a < 0 || b < 0) {
                std::printf("  (no first picture: ours %.3f, mpv %.3f)\n", a, b);
                continue;
            }
            ours.push_back(a);
            theirs.push_back(b);
            ratios.push_back(a / std::max(b, 1e-9));
        }
        if (ratios.empty())
            continue;
        std::string perPair;
        for (size_t p = 0; p < ratios.size(); ++p) {
            char one[64];
            std::snprintf(one, sizeof one, "%s%.3f/%.3f", p ? ", " : "", ours[p], theirs[p]);
            perPair += one;
        }
        std::printf("%-24s ours %.3f s  mpv %.3f s  ours/mpv %.2f (pairs %.2f-%.2f; ours/mpv per pair: %s)\n", c.name,
                    Median(ours), Median(theirs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), perPair.c_str());
        std::fflush(stdout);
        for (const std::string& f : series.paths)
            std::filesystem::remove(f);
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
