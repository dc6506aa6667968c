// The cost of playback: the engine plays series recorded by the program's
// own writer from disc with the null sound output, in real time, and its
// process CPU time per second played is set beside, in the same run,
// alternating (every other pair the references go first):
// - `ffmpeg -f concat -i LIST -f null -` decoding the same files as one
//   stream (decoding alone, as fast as it can);
// - mpv playing them in real time with `--no-config --ao=null`, showing
//   nothing (`--vo=null`, decoding and pacing) and, with a display
//   (DISPLAY set, e.g. under xvfb-run), drawing on it (`--vo=x11`). mpv's
//   start-up (a run of the same command with `--frames=1`, in the same
//   pair) is taken off its time, as the engine is timed from the start of
//   the playback, not of the program; the frames mpv dropped are counted
//   beside the engine's. Without mpv installed these columns are left out,
//   with a note.
// With a display the engine's window is shown on it too (the xcb platform,
// not the offscreen one), so both sides paint what they play; the X
// server's own CPU time is measured apart for each and counted on neither
// side. The engine is timed from the start of play (its set-up before,
// the files checked, the pools and the reader's pre-fill, is told apart),
// as mpv is with its start-up taken off.
// With the frames the engine dropped, how often its play loop's thread woke
// up per second played (voluntary context switches: every sleep that ended)
// and how late it took each frame it showed against its due time by the
// clock (median and 99th percentile), beside how late a bare thread wakes
// from its sleeps on the same cores in the same run. Medians of the pairs.
//
//   bench_playback                 every clip, 3 pairs of 15 s each
//   KELDAR_BENCH_SECONDS=N KELDAR_BENCH_PAIRS=M bench_playback
//   taskset -c 0-3 bench_playback  the same on four cores
//   KELDAR_BENCH_ONLY=FFV1 bench_playback  the clips whose name holds FFV1
//   KELDAR_BENCH_ALIKE=1 bench_playback    also ffmpeg in real time (-re),
//                                  converting to BGRA as a player must
//   xvfb-run -a bench_playback     the window shown, with mpv --vo=x11
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/play_bench.h"
#include "state/app_state.h"
#include "app/device.h"
#include "state/trace.h"
#include "app/ui/main_window.h"
#include "player/playback_engine.h"
#include "platform/kernel/kernel.h"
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
    {"1920x1080 HFYU + PCM, 25 fps", 1920, 1080, "HFYU", 40000},
    {"3840x2160 FFV1 + PCM, 25 fps", 3840, 2160, "FFV1", 40000},
};

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times the calling thread has gone to sleep and been woken.
long wakeUps(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_nvcsw;
}

// How late each frame shown was taken, in microseconds of the clock past its
// due time; reserved before a run, so the observer allocates nothing. The
// frames the loop waited for (it was free before they came due: their
// lateness is the wake-up's) are kept apart from those already due when
// the frame before had been drawn (their lateness is that drawing's).
std::vector<double> lateness, wokenLateness;
double lastDrawn = 0; // the clock once the frame before was drawn

void noteLateness(const VideoBlock*)
{
    // Called before the video time moves on: the frame was due at
    // videoTime + frameTime, and the clock is the one it was judged by.
    const double due = app->play.videoTime + app->play.frameTime;
    if (lateness.size() < lateness.capacity())
        lateness.push_back(app->play.clock - due);
    if (lastDrawn < due && wokenLateness.size() < wokenLateness.capacity())
        wokenLateness.push_back(app->play.clock - due);
    double now = app->play.clock;
    if (ReadClock(&now) == 0)
        lastDrawn = now + (AudioOffsetPending() ? 0 : app->play.audioLead);
}

// The reference for the lateness: how late a bare thread wakes on these
// cores at this moment, `count` sleeps of `period` microseconds to an
// absolute time on the monotonic clock, at the priority the play loop
// gets. What is left above it is the loop's own.
std::vector<double> bareSleeperLateness(int count, double period)
{
    int previous = 0;
    const bool raised = RaiseCurrentThreadPriority(&previous);
    std::vector<double> late;
    late.reserve(static_cast<size_t>(count));
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (int i = 0; i < count; ++i) {
        const long ns = at.tv_nsec + static_cast<long>(period * 1000);
        at.tv_sec += ns / 1000000000;
        at.tv_nsec = ns % 1000000000;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        late.push_back((now.tv_sec - at.tv_sec) * 1e6 + (now.tv_nsec - at.tv_nsec) / 1e3);
    }
    if (raised)
        RestoreCurrentThreadPriority(previous);
    return late;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One run of a command: its CPU seconds, and what it printed. A player in
// real time that ends well before the clip's time did not play all of it:
// said, with what it printed.
struct ChildRun {
    double cpu = 0;
    std::string said;
};

ChildRun runChild(const std::string& command, double played, bool realTime)
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    ChildRun r;
    r.said = RunCommand(command);
    const double took = SecondsSince(start);
    if (realTime && took < 0.9 * played)
        std::printf("  (ended after %.1f s of %.1f s: %s)\n", took, played, r.said.substr(0, 300).c_str());
    r.cpu = cpuSeconds(RUSAGE_CHILDREN) - before;
    return r;
}

// The frames mpv dropped, as its script below printed them at its end
// (dropped at the output, and by the decoder); -1 when it printed nothing.
long mpvDrops(const std::string& said)
{
    const size_t at = said.find("mpv-drops ");
    if (at == std::string::npos)
        return -1;
    long shown = 0, decoder = 0;
    if (std::sscanf(said.c_str() + at, "mpv-drops %ld %ld", &shown, &decoder) != 2)
        return -1;
    return shown + decoder;
}

const char* const DropScript = R"(local shown, decoder = 0, 0
mp.observe_property("frame-drop-count", "number", function(_, v) if v then shown = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then decoder = v end end)
mp.register_event("shutdown", function()
    io.stdout:write(string.format("mpv-drops %d %d\n", shown, decoder))
    io.stdout:flush()
end)
)";

// The X server of DISPLAY (":N"), found by its command line, or 0.
pid_t xServer()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':')
        return 0;
    const std::string wanted = std::string(display).substr(0, std::string(display).find('.'));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string line;
        if (FILE* f = std::fopen((entry.path() / "cmdline").c_str(), "r")) {
            char buffer[4096];
            const size_t n = std::fread(buffer, 1, sizeof buffer, f);
            std::fclose(f);
            line.assign(buffer, n);
        }
        std::vector<std::string> args;
        for (size_t at = 0; at < line.size();) {
            const size_t stop = line.find('\0', at);
            args.push_back(line.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
            at = stop == std::string::npos ? line.size() : stop + 1;
        }
        if (args.size() < 2 || std::filesystem::path(args[0]).filename().string().find('X') != 0)
            continue;
        if (std::find(args.begin() + 1, args.end(), wanted) != args.end())
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The CPU seconds a process has taken so far (its user and system time).
double processCpu(pid_t pid)
{
    if (pid <= 0)
        return 0;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char* after = std::strrchr(buffer, ')'); // the name may hold spaces
    unsigned long user = 0, system = 0;
    if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Column {
    std::vector<double> cost, ratios;
    void add(double theirs, double ours)
    {
        cost.push_back(theirs);
        ratios.push_back(ours / std::max(theirs, 1e-9));
    }
    // Their cost, and ours as a share of it.
    void print(const char* name) const
    {
        if (cost.empty())
            return;
        std::printf("    %-28s %.3f   ours/theirs %.2f (pairs %.2f-%.2f)\n", name, Median(cost), Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // With a display the window is shown there and paints what it plays,
    // as mpv --vo=x11 does.
    const bool shown = PlayOnDisplayIfAny();
    const std::string work = std::filesystem::current_path().string() + "/tmp/bench-playback-" +
                             std::to_string(getpid());
    std::filesystem::create_directories(work + "/config");
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int seconds = BenchInt("KELDAR_BENCH_SECONDS", 15);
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
    const bool mpv = RunCommand("command -v mpv >/dev/null 2>&1 && echo yes").find("yes") != std::string::npos;
    const bool x11 = mpv && shown;
    const pid_t server = shown ? xServer() : 0;
    if (!mpv)
        std::printf("(mpv is not installed: its columns are left out; scripts/install-deps bench installs it)\n");
    else if (!x11)
        std::printf("(no display: the window is not shown and mpv --vo=x11 is left out; run under xvfb-run -a)\n");
    if (shown)
        std::printf("(the window is shown on %s; the X server's CPU %s)\n", std::getenv("DISPLAY"),
                    server ? "is measured apart and counted on neither side" : "could not be found, so is not shown");
    std::printf("ratios are ours / theirs: below 1, the engine costs less\n");
    const std::string script = work + "/drops.lua";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(DropScript, f);
        std::fclose(f);
    }
    FrameShownObserver = noteLateness;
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
        const double frameRate = 1e6 / c.framePeriod;
        // ffmpeg and mpv read the series as one stream, as the engine plays
        // it: a later segment of a codec with delta frames (FFV1) goes on
        // from the one before and cannot be decoded alone.
        const std::string list = work + "/clip.txt";
        if (FILE* f = std::fopen(list.c_str(), "w")) {
            for (const std::string& path : series.paths)
                std::fprintf(f, "file '%s'\n", path.c_str());
            std::fclose(f);
        }
        const std::string mpvRun = "mpv --no-config --really-quiet --ao=null --script='" + script +
                                   "' --demuxer=lavf --demuxer-lavf-format=concat --demuxer-lavf-o=safe=0 '" + list +
                                   "'";
        std::vector<double> ours, loopWakes, processWakes, lateMedian, late99, wokenMedian, woken99, wokenShare,
            bareMedian, bare99, ourServer, mpvServer, mpvNullStart, mpvX11Start, setUp;
        Column decode, alikeColumn, mpvNull, mpvX11;
        uint32_t worstDrops = 0;
        std::vector<uint32_t> drops;
        std::vector<long> nullDrops, x11Drops;
        for (int p = 0; p < pairs; ++p) {
            auto playOurs = [&] {
                ScopedResponder responder;
                char arg0[] = "keldar";
                char* args[] = {arg0, nullptr};
                MainWindow* window = CreateMainWindow(1, args);
                if (shown) {
                    window->show();
                    LayoutMainWindow();
                }
                app->play.playFileCount = static_cast<int32_t>(series.paths.size());
                for (size_t n = 0; n < series.paths.size(); ++n)
                    CopyField(app->play.playList[n].path, series.paths[n].c_str());
                lateness.clear();
                lateness.reserve(static_cast<size_t>(s.frames) + 16);
                wokenLateness.clear();
                wokenLateness.reserve(static_cast<size_t>(s.frames) + 16);
                lastDrawn = 0;
                const double serverBefore = processCpu(server);
                const double before = cpuSeconds(RUSAGE_SELF);
                // Timed from the start of play, as mpv is once its start-up
                // is taken off; the set-up before it is told apart.
                double playing = -1;
                SetTraceSink([&](const char* event) {
                    if (std::strcmp(event, "playing") == 0)
                        playing = cpuSeconds(RUSAGE_SELF);
                });
                const long loopBefore = wakeUps(RUSAGE_THREAD), processBefore = wakeUps(RUSAGE_SELF);
                PlaybackEngine();
                SetTraceSink(nullptr);
                if (playing < 0)
                    playing = before;
                ours.push_back((cpuSeconds(RUSAGE_SELF) - playing) / played);
                setUp.push_back(playing - before);
                ourServer.push_back((processCpu(server) - serverBefore) / played);
                loopWakes.push_back((wakeUps(RUSAGE_THREAD) - loopBefore) / played);
                processWakes.push_back((wakeUps(RUSAGE_SELF) - processBefore) / played);
                lateMedian.push_back(percentile(lateness, 0.5) / 1000);
                late99.push_back(percentile(lateness, 0.99) / 1000);
                wokenMedian.push_back(percentile(wokenLateness, 0.5) / 1000);
                woken99.push_back(percentile(wokenLateness, 0.99) / 1000);
                wokenShare.push_back(lateness.empty() ? 0 : 100.0 * wokenLateness.size() / lateness.size());
                worstDrops = std::max(worstDrops, app->play.dropCount);
                drops.push_back(app->play.dropCount);
                if (app->play.frameCount != static_cast<uint32_t>(s.frames))
                    std::printf("  (the engine took %u of %d frames)\n", app->play.frameCount, s.frames);
                delete window;
                app->mainWindow = nullptr;
                ResetAppState();
                const std::vector<double> bare = bareSleeperLateness(std::max(100, s.frames / 5), c.framePeriod);
                bareMedian.push_back(percentile(bare, 0.5) / 1000);
                bare99.push_back(percentile(bare, 0.99) / 1000);
            };
            // Theirs, CPU seconds per second played, added once ours is known.
            double decodeCost = 0, alikeCost = 0, nullCost = 0, x11Cost = 0;
            auto playTheirs = [&] {
                decodeCost = runChild("ffmpeg -nostdin -v error -f concat -safe 0 -i '" + list + "' -f null -", played,
                                      false)
                                 .cpu /
                             played;
                if (alike)
                    alikeCost = runChild("ffmpeg -nostdin -v error -re -f concat -safe 0 -i '" + list +
                                             "' -pix_fmt bgra -f null -",
                                         played, true)
                                    .cpu /
                                played;
                for (const char* vo : {"null", "x11"}) {
                    const bool isNull = vo[0] == 'n';
                    if (!(isNull ? mpv : x11))
                        continue;
                    const double start = runChild(mpvRun + " --frames=1 --vo=" + vo, played, false).cpu;
                    const double serverBefore = processCpu(server);
                    const ChildRun run = runChild(mpvRun + " --vo=" + vo, played, true);
                    const double cost = std::max(0.0, run.cpu - start) / played;
                    (isNull ? nullCost : x11Cost) = cost;
                    (isNull ? mpvNullStart : mpvX11Start).push_back(start);
                    (isNull ? nullDrops : x11Drops).push_back(mpvDrops(run.said));
                    if (!isNull)
                        mpvServer.push_back((processCpu(server) - serverBefore) / played);
                }
            };
            // Every other pair the other way round, so that whatever the
            // machine does at the start or end of a pair weighs on both.
            if (p % 2 == 0) {
                playOurs();
                playTheirs();
            } else {
                playTheirs();
                playOurs();
            }
            decode.add(decodeCost, ours.back());
            if (alike)
                alikeColumn.add(alikeCost, ours.back());
            if (mpv)
                mpvNull.add(nullCost, ours.back());
            if (x11)
                mpvX11.add(x11Cost, ours.back());
        }
        std::string perPair;
        for (size_t p = 0; p < ours.size(); ++p) {
            char one[48];
            std::snprintf(one, sizeof one, "%s%.3f/%u", p ? ", " : "", ours[p], drops[p]);
            perPair += one;
        }
        std::printf("%s: engine %.3f CPU s/s, drops %u (worst of %d pairs; CPU/drops per pair: %s)\n", c.name,
                    Median(ours), worstDrops, pairs, perPair.c_str());
        std::printf("    wake-ups/s: play loop %.1f (%.2f x the frame rate), whole process %.1f\n", Median(loopWakes),
                    Median(loopWakes) / frameRate, Median(processWakes));
        std::printf("    lateness of frames shown: median %.3f ms, 99th percentile %.3f ms (worst pair %.3f ms)\n",
                    Median(lateMedian), Median(late99), *std::max_element(late99.begin(), late99.end()));
        std::printf("      of the %.0f%% the loop waited for: median %.3f ms, 99th percentile %.3f ms (worst pair "
                    "%.3f ms)\n",
                    Median(wokenShare), Median(wokenMedian), Median(woken99),
                    *std::max_element(woken99.begin(), woken99.end()));
        std::printf("      a bare thread's sleeps on these cores: median %.3f ms late, 99th percentile %.3f ms (worst "
                    "pair %.3f ms)\n",
                    Median(bareMedian), Median(bare99), *std::max_element(bare99.begin(), bare99.end()));
        decode.print("ffmpeg decode");
        alikeColumn.print("ffmpeg in real time to BGRA");
        mpvNull.print("mpv --vo=null");
        mpvX11.print("mpv --vo=x11");
        auto dropList = [](const std::vector<long>& v) {
            std::string text;
            for (long d : v)
                text += (text.empty() ? "" : ", ") + (d < 0 ? std::string("?") : std::to_string(d));
            return text;
        };
        if (mpv)
            std::printf("    drops per pair: engine %s; mpv --vo=null %s%s%s\n",
                        dropList(std::vector<long>(drops.begin(), drops.end())).c_str(), dropList(nullDrops).c_str(),
                        x11 ? "; mpv --vo=x11 " : "", dropList(x11Drops).c_str());
        std::printf("    the engine's set-up before play (files checked, pools, pre-fill), not counted: %.3f CPU s\n",
                    Median(setUp));
        if (mpv)
            std::printf("    mpv's start-up taken off its time (--frames=1, CPU s): --vo=null %.3f%s",
                        Median(mpvNullStart), x11 ? "" : "\n");
        if (x11)
            std::printf(", --vo=x11 %.3f\n", Median(mpvX11Start));
        if (server)
            std::printf("    X server CPU s/s, on neither side: with the engine %.3f, with mpv --vo=x11 %.3f\n",
                        Median(ourServer), mpvServer.empty() ? 0.0 : Median(mpvServer));
        std::fflush(stdout);
        for (const std::string& f : series.paths)
            std::filesystem::remove(f);
    }
    FrameShownObserver = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return 0;
}
