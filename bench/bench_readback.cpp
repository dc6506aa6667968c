// What the read-back of finished segments costs a capture: whole
// recordings through Start Capture (the test-pattern device as fast as
// possible, 720x576 YUY2 with 48 kHz stereo PCM, 256 MB segments, so
// several segments are finished, and read back, while the capture runs),
// with the read-back on and, as the reference, off, alternating. Measured:
// the capture's wall-clock time from its first frame to its last, the
// frames it had to fill in (empty frames) and the sound lost, and the time
// the end of the capture then takes (with the read-back on, the segments
// not yet read are read then). Goal: as many frames lost with it as
// without (none), the capture time within 10 %. Run it on two cores:
//
//     taskset -c 0-1 build/bench/bench_readback
//
// KELDAR_BENCH_DIR: the folder for the files (default ./bench-tmp);
// KELDAR_BENCH_PAIRS: pairs (default 5); KELDAR_BENCH_SECONDS: stream time
// of one capture (default 120). The segment files are written unbuffered
// (sector-aligned), so the capture runs at the pace of the disc.
#include <QApplication>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sched.h>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/status_line.h"
#include "app/ui/main_window.h"
#include "bench/bench_common.h"
#include "bench/capture_bench.h"
#include "capture/io_buffers.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "capture/readback.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"

namespace {

using namespace capture;
using namespace bench;

struct Span {
    uint64_t frames = 0;
    double first = 0, last = 0;
};
Span span;

long timedVideo(HWND window, VIDEOHDR* header)
{
    if (span.frames == 0)
        span.first = WallUs();
    const long r = VideoStreamCallback(window, header);
    ++span.frames;
    span.last = WallUs();
    return r;
}

// As fast as possible the device would outrun any disc: the sequence waits
// for the writer here, as a real device's pace would let it.
long pacedControl(HWND window, int state)
{
    while (captureBuffers.io.BuffersInUse() > IoBufferCount / 2)
        Sleep(1);
    return CaptureControlCallback(window, state);
}

struct Run {
    double captureS = 0, endS = 0;
    uint32_t emptyFrames = 0, samplesLost = 0, segments = 0, verified = 0;
    bool clean = false;
};

Run runCapture(const std::string& folder, int seconds, bool readBack, int width = 720, int height = 576,
               uint64_t* reportBytes = nullptr)
{
    Run out;
    CaptureSetup setup;
    setup.width = width;
    setup.height = height;
    setup.seconds = seconds;
    setup.path = folder + "/readback.avi";
    // Unbuffered writes: the capture goes at the disc's pace, which the
    // read-back competes for, not at the page cache's.
    setup.sectorAlign = true;
    setup.vuMeter = false;
    setup.signalDropCount = reportBytes ? 20 : 0;
    setup.segmentMb = 256;
    setup.discMb = 8192;
    if (!SetUpCapture(setup))
        return out;

    readBackOn = readBack;
    span = Span{};
    const int started = StartCapture();
    const double ended = WallUs();
    out.clean = CaptureRanCleanly(started) && span.frames > 1;
    out.captureS = (span.last - span.first) / 1e6;
    out.endS = (ended - span.last) / 1e6;
    out.emptyFrames = app->dropCount;
    out.samplesLost = CaptureSamplesLost();
    out.segments = static_cast<uint32_t>(LastSegment() + 1);
    out.verified = static_cast<uint32_t>(ReadBackProgress().done);
    RemoveSegments(setup.path);
    std::error_code e;
    if (reportBytes)
        *reportBytes = std::filesystem::file_size(folder + "/readback.report.txt", e);
    std::filesystem::remove(folder + "/readback.md5");
    std::filesystem::remove(folder + "/readback.report.txt");
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 0);
    BenchProgram program(argc, argv, BenchFolder() + "/config", PatternSpeed::AsFastAsPossible);
    MainWindow* window = program.window;
    if (!window) {
        std::fprintf(stderr, "bench_readback: the main window did not start\n");
        return 1;
    }
    capSetCallbackOnVideoStream(app->captureWindow, timedVideo);
    capSetCallbackOnCapControl(app->captureWindow, pacedControl);

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    const std::string folder = BenchFolder();
    const int pairs = BenchPairs(5);
    const int seconds = BenchInt("KELDAR_BENCH_SECONDS", 120);
    std::printf(
        "capture of %d s of 720x576 YUY2 + 48 kHz stereo, 256 MB segments written unbuffered, as fast as possible, on "
        "%d cores; "
        "read-back on (ours) vs off (reference), alternating, %d pairs\n",
        seconds, CPU_COUNT(&cpus), pairs);
    std::printf("%4s | %9s %6s %6s %7s %8s | %9s %6s %6s %7s | %7s\n", "pair", "ours s", "empty", "lost", "end s",
                "verified", "off s", "empty", "lost", "end s", "ratio");
    std::vector<double> ratios, ours, theirs;
    uint64_t emptyOn = 0, emptyOff = 0, lostOn = 0, lostOff = 0;
    bool clean = true;
    for (int i = 0; i < pairs; ++i) {
        const Run on = runCapture(folder, seconds, true);
        const Run off = runCapture(folder, seconds, false);
        clean = clean && on.clean && off.clean;
        const double ratio = off.captureS > 0 ? on.captureS / off.captureS : 0;
        ratios.push_back(ratio);
        ours.push_back(on.captureS);
        theirs.push_back(off.captureS);
        emptyOn += on.emptyFrames;
        emptyOff += off.emptyFrames;
        lostOn += on.samplesLost;
        lostOff += off.samplesLost;
        std::printf("%4d | %9.3f %6u %6u %7.3f %4u of %u | %9.3f %6u %6u %7.3f | %7.3f\n", i + 1, on.captureS,
                    on.emptyFrames, on.samplesLost, on.endS, on.verified, on.segments, off.captureS, off.emptyFrames,
                    off.samplesLost, off.endS, ratio);
        std::fflush(stdout);
    }
    const double median = Median(ratios);
    std::printf("median capture time: ours %.3f s, without read-back %.3f s, ratio %.3f (pairs %.3f to %.3f); empty "
                "frames %llu vs %llu, samples lost %llu vs %llu; goal: equal losses, ratio at most 1.10: %s\n",
                Median(ours), Median(theirs), median, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), static_cast<unsigned long long>(emptyOn),
                static_cast<unsigned long long>(emptyOff), static_cast<unsigned long long>(lostOn),
                static_cast<unsigned long long>(lostOff),
                clean && emptyOn == emptyOff && lostOn == lostOff && median <= 1.10 ? "met" : "NOT met");

    // How large the report of a long capture with every fault grows: an
    // hour of small frames with frames and sound lost, jitter, a clock 4000
    // ppm off, and the signal lost for a while (the capture pausing and
    // restarting again and again), its size per hour of stream time.
    // KELDAR_BENCH_REPORT_HOURS: hours (default 1; 0 leaves it out).
    const int hours = BenchInt("KELDAR_BENCH_REPORT_HOURS", 1);
    const char* hoursSet = std::getenv("KELDAR_BENCH_REPORT_HOURS");
    if (!(hoursSet && std::atoi(hoursSet) == 0)) {
        TestPatternConfig().frameLossPercent = 1;
        TestPatternConfig().soundLossPercent = 1;
        TestPatternConfig().jitterUs = 8000;
        TestPatternConfig().ppmOffset = 4000;
        TestPatternConfig().noSignalFromUs = 600000000;
        TestPatternConfig().noSignalToUs = 615000000;
        TestPatternConfig().runningTimeUs = 0;
        uint64_t bytes = 0;
        const Run r = runCapture(folder, hours * 3600, false, 160, 120, &bytes);
        std::printf("report of %d h of stream time with every fault: %llu bytes, %.1f KB per hour (%s); goal: a 10 h "
                    "capture's at most a few hundred KB\n",
                    hours, static_cast<unsigned long long>(bytes), bytes / 1024.0 / hours,
                    r.clean ? "clean" : "the capture did not end cleanly");
        ResetTestPatternConfig();
    }
    readBackOn = true;
    delete window;
    return clean ? 0 : 1;
}
