// The capture engine's own cost per frame: the test pattern device, as fast
// as possible, through the capture window's sequence loop, the stream
// callbacks, the interleave and the writer thread into segment files
// (Start Capture as the menu runs it), YUY2 at 720x576 and 1920x1080, video
// only and with 48 kHz stereo PCM. Measured is the user-interface thread's
// own CPU time (CLOCK_THREAD_CPUTIME_ID) from the first frame to the last,
// beside a memcpy of the same bytes per frame (the frame and its share of
// sound) on the same thread in the same run, the three alternating; the
// ratio of each pair, and the median over the pairs. Allocations made on
// that thread while frames flow are counted. Goals: 1.5 x memcpy without sound,
// 2.5 x with it, no allocation per frame.
//
// Two memcpy references: "hot" copies one buffer into one other again and
// again, so both stay in the caches; "rotating" copies what the capture
// copies, from as many frame buffers as the capture window gives the
// device into as many IoBuffers of the pool's size as a capture has, each
// in turn, the frame at the place in its buffer where its chunk lands. The
// capture's frames never stay in the caches (a second of 720x576 frames
// is 20 MB, the pool 80 MB), so the goals are put against the rotating
// copy; the hot one shows what the caches are worth.
//
// KELDAR_BENCH_DIR: the folder for the files (default ./bench-tmp);
// KELDAR_BENCH_PAIRS: pairs per case (default 5).
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/status_line.h"
#include "app/ui/main_window.h"
#include "app/vu_meter.h"
#include "bench/bench_common.h"
#include "bench/capture_bench.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "capture/io_buffers.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"

// ---------------------------------------------------------------- allocation count

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELDAR_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELDAR_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KELDAR_COUNT_ALLOCATIONS
#define KELDAR_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool countHere = false; // set on the user-interface thread while frames flow
std::atomic<uint64_t> allocations{0};
} // namespace

#if KELDAR_COUNT_ALLOCATIONS
// Every allocation of the C library (operator new goes through malloc too),
// counted on the user-interface thread only.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t n)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n)
{
    if (countHere)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
}
#endif

namespace {

using namespace capture;
using namespace bench;

double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// What the user-interface thread did between its first and its last frame.
struct Span {
    uint64_t frames = 0;
    uint32_t ioBufferSize = 0;
    double cpuStart = 0, cpuEnd = 0, wallStart = 0, wallEnd = 0;
    uint64_t allocStart = 0, allocEnd = 0;
};
Span span;

long timedVideo(HWND window, VIDEOHDR* header)
{
    if (span.frames == 0) {
        span.cpuStart = threadCpuUs();
        span.wallStart = WallUs();
        span.allocStart = allocations.load();
        span.ioBufferSize = captureBuffers.ioBufferSize;
        countHere = true;
    }
    const long r = VideoStreamCallback(window, header);
    ++span.frames;
    span.cpuEnd = threadCpuUs();
    span.wallEnd = WallUs();
    span.allocEnd = allocations.load();
    return r;
}

// As fast as possible the device would outrun any disc: the sequence waits
// for the writer here. Waiting costs the user-interface thread no CPU time.
long pacedControl(HWND window, int state)
{
    const bool was = countHere;
    countHere = false; // sleeping is not the engine's work
    while (captureBuffers.io.BuffersInUse() > IoBufferCount / 2)
        Sleep(1);
    countHere = was;
    return CaptureControlCallback(window, state);
}

struct Case {
    const char* name;
    int width, height;
    bool audio;
    int seconds; // stream time of one capture
    double goal; // x memcpy
};

struct Result {
    double oursCpuUs, oursWallUs, hotUs, rotatingUs, allocationsPerFrame;
    uint64_t frames;
    uint32_t ioBufferSize;
    // The status line and the VU meter drawn on the user-interface thread:
    // their share of each frame, from calls made in the capture's state.
    double displayCpuUs, displayAllocations;
};

// CPU time and allocations of what the callbacks draw per frame: the
// status line after every frame and every audio buffer, the VU meter after
// every audio buffer (100 ms of sound).
void measureDisplay(const Case& c, Result& out)
{
    constexpr int Calls = 200;
    const double buffersPerFrame = c.audio ? FramePeriod / 100000.0 : 0;
    std::vector<uint8_t> sound(48000 / 10 * 4, 0);
    for (size_t i = 0; i < sound.size(); i += 2)
        sound[i + 1] = static_cast<uint8_t>(i * 7);
    const int x = static_cast<int>(std::max<uint32_t>(app->captureStatus.uiImageWidth, 384));
    const int height = static_cast<int>(std::max<uint32_t>(app->captureStatus.uiImageHeight, 284));
    countHere = true;
    const uint64_t a0 = allocations.load();
    double cpu = threadCpuUs();
    for (int i = 0; i < Calls; ++i) {
        app->frameCount += 1; // the text changes every time, as it does while capturing
        ShowCaptureStatus(StatusKind::CaptureRunning);
    }
    const double statusUs = (threadCpuUs() - cpu) / Calls;
    const uint64_t a1 = allocations.load();
    cpu = threadCpuUs();
    if (c.audio)
        for (int i = 0; i < Calls; ++i)
            UpdateVuMeter(sound.data(), static_cast<uint32_t>(sound.size()), x, height, app->waveFormat);
    const double vuUs = c.audio ? (threadCpuUs() - cpu) / Calls : 0;
    const uint64_t a2 = allocations.load();
    countHere = false;
    const double perFrame = 1 + buffersPerFrame;
    out.displayCpuUs = statusUs * perFrame + vuUs * buffersPerFrame;
    out.displayAllocations = static_cast<double>(a1 - a0) / Calls * perFrame +
                             static_cast<double>(a2 - a1) / Calls * buffersPerFrame;
}

// One capture through Start Capture; false when it did not run cleanly.
bool runCapture(const Case& c, const std::string& folder, Result& out)
{
    CaptureSetup setup;
    setup.width = c.width;
    setup.height = c.height;
    setup.seconds = c.seconds;
    setup.path = folder + "/bench.avi";
    setup.audio = c.audio;
    setup.discMb = 4096; // one segment
    if (!SetUpCapture(setup))
        return false;

    span = Span{};
    const int started = StartCapture();
    countHere = false;
    const bool clean = CaptureRanCleanly(started) && span.frames > 1;
    if (clean)
        measureDisplay(c, out);
    RemoveSegments(setup.path);
    if (!clean)
        return false;
    const double frames = static_cast<double>(span.frames - 1);
    out.frames = span.frames;
    out.ioBufferSize = span.ioBufferSize;
    out.oursCpuUs = (span.cpuEnd - span.cpuStart) / frames;
    out.oursWallUs = (span.wallEnd - span.wallStart) / frames;
    out.allocationsPerFrame = static_cast<double>(span.allocEnd - span.allocStart) / frames;
    return true;
}

size_t frameBytesOf(const Case& c) { return static_cast<size_t>(c.width) * c.height * 2; }
size_t soundBytesOf(const Case& c) { return c.audio ? 48000 * 4 * FramePeriod / 1000000 : 0; }

// The same bytes per frame copied on this thread, from one buffer into one
// other every time: both stay in the caches.
void runHotCopy(const Case& c, uint64_t frames, Result& out)
{
    const size_t bytes = frameBytesOf(c) + soundBytesOf(c);
    static std::vector<uint8_t> from, to;
    from.assign(bytes, 0x80);
    to.assign(bytes, 0);
    const double wall = WallUs();
    for (uint64_t i = 0; i + 1 < frames; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    out.hotUs = (WallUs() - wall) / static_cast<double>(frames - 1);
}

// The frame buffers the capture window gives the device: half a second of
// frames, 4 to 32, at most 256 MB.
uint32_t deviceFrameBuffers(const Case& c)
{
    const uint32_t frames = std::clamp<uint32_t>((500000 + FramePeriod - 1) / FramePeriod, 4, 32);
    return std::min<uint32_t>(frames, std::max<uint32_t>(2, static_cast<uint32_t>((256u << 20) / frameBytesOf(c))));
}

// What the capture copies: frame after frame from the device's buffers in
// turn into the IoBuffers in turn, each frame where its chunk lands in its
// buffer (its file position modulo the writer's block, past the chunk
// header), and its share of sound behind it.
struct RotatingBuffers {
    std::vector<uint8_t*> from, to;
    size_t frameStep = 0, ioBytes = 0;
    ~RotatingBuffers() { release(); }
    void release()
    {
        for (uint8_t* p : from)
            VirtualFree(p);
        for (uint8_t* p : to)
            VirtualFree(p);
        from.clear();
        to.clear();
    }
    void prepare(const Case& c, uint32_t ioBufferSize)
    {
        const size_t frameStep = (frameBytesOf(c) + PageSize() - 1) / PageSize() * PageSize();
        // Room for the frame's sound behind it (a capture gives its sound
        // buffers of its own, as many bytes).
        const size_t ioBytes = size_t{ioBufferSize} + WriterBlockSize + soundBytesOf(c) + 8;
        if (from.size() == deviceFrameBuffers(c) && this->frameStep == frameStep && this->ioBytes == ioBytes)
            return;
        release();
        this->frameStep = frameStep;
        this->ioBytes = ioBytes;
        for (uint32_t i = 0; i < deviceFrameBuffers(c); ++i) {
            from.push_back(static_cast<uint8_t*>(VirtualAlloc(frameStep)));
            std::memset(from.back(), 0x80, frameStep);
        }
        for (int i = 0; i < IoBufferCount; ++i)
            to.push_back(static_cast<uint8_t*>(VirtualAlloc(ioBytes)));
    }
};
RotatingBuffers rotating;

void runRotatingCopy(const Case& c, uint64_t frames, Result& out)
{
    const size_t frameBytes = frameBytesOf(c), soundBytes = soundBytesOf(c);
    rotating.prepare(c, out.ioBufferSize);
    static std::vector<uint8_t> sound;
    sound.assign(std::max<size_t>(soundBytes, 1), 0);
    uint64_t filePos = 2048; // behind the file's header
    const double wall = WallUs();
    for (uint64_t i = 0; i + 1 < frames; ++i) {
        uint8_t* to = rotating.to[i % rotating.to.size()] + filePos % WriterBlockSize + 8;
        std::memcpy(to, rotating.from[i % rotating.from.size()], frameBytes);
        filePos += 8 + frameBytes;
        if (soundBytes) {
            std::memcpy(to + frameBytes + 8, sound.data(), soundBytes);
            filePos += 8 + soundBytes;
        }
        asm volatile("" : : "r"(to) : "memory");
    }
    out.rotatingUs = (WallUs() - wall) / static_cast<double>(frames - 1);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 0);
    // The program's settings stay untouched: a settings folder of our own.
    const std::string config = BenchFolder() + "/config";
    BenchProgram program(argc, argv, config, PatternSpeed::AsFastAsPossible);
    MainWindow* window = program.window;
    if (!window) {
        std::fprintf(stderr, "bench_capture: the main window did not start\n");
        return 1;
    }
    capSetCallbackOnVideoStream(app->captureWindow, timedVideo);
    capSetCallbackOnCapControl(app->captureWindow, pacedControl);

    const std::string folder = BenchFolder();
    const int pairs = BenchPairs(5);
    const Case cases[] = {
        {"720x576 YUY2, video only", 720, 576, false, 20, 1.5},
        {"720x576 YUY2, 48 kHz stereo", 720, 576, true, 20, 2.5},
        {"1920x1080 YUY2, video only", 1920, 1080, false, 8, 1.5},
        {"1920x1080 YUY2, 48 kHz stereo", 1920, 1080, true, 8, 2.5},
    };
    std::printf("user-interface thread CPU time per frame (ours) vs wall-clock time of a memcpy of the same bytes, hot "
                "and rotating, median of %d pairs%s\n",
                pairs, KELDAR_COUNT_ALLOCATIONS ? "" : " (allocations not counted under a sanitizer)");
    std::printf("%-30s %6s %8s %8s %8s %7s %7s %11s %5s %8s | %8s %8s %9s %7s | %10s\n", "case", "frames", "ours us",
                "hot us", "rot us", "x hot", "x rot", "pairs x rot", "goal", "allocs/f", "display", "allocs/f",
                "engine us", "x rot", "ours wall*");
    int failures = 0;
    for (const Case& c : cases) {
        std::vector<double> ratios, hotRatios, ours, hots, rots, walls, allocs, display, displayAllocs, engine,
            engineRatios;
        uint64_t frames = 0;
        for (int i = 0; i < pairs; ++i) {
            Result r{};
            if (!runCapture(c, folder, r)) {
                std::fprintf(stderr, "bench_capture: %s: the capture did not run cleanly\n", c.name);
                ++failures;
                break;
            }
            runHotCopy(c, r.frames, r);
            runRotatingCopy(c, r.frames, r);
            frames = r.frames;
            ratios.push_back(r.oursCpuUs / r.rotatingUs);
            hotRatios.push_back(r.oursCpuUs / r.hotUs);
            ours.push_back(r.oursCpuUs);
            hots.push_back(r.hotUs);
            rots.push_back(r.rotatingUs);
            walls.push_back(r.oursWallUs);
            allocs.push_back(r.allocationsPerFrame);
            display.push_back(r.displayCpuUs);
            displayAllocs.push_back(r.displayAllocations);
            engine.push_back(r.oursCpuUs - r.displayCpuUs);
            engineRatios.push_back((r.oursCpuUs - r.displayCpuUs) / r.rotatingUs);
        }
        rotating.release();
        if (ratios.empty())
            continue;
        const double ratio = Median(ratios);
        std::printf("%-30s %6llu %8.1f %8.1f %8.1f %6.2fx %6.2fx %11s %4.1fx %8.2f | %8.1f %8.2f %9.1f %6.2fx | "
                    "%10.1f%s\n",
                    c.name, static_cast<unsigned long long>(frames), Median(ours), Median(hots), Median(rots),
                    Median(hotRatios), ratio, Spread(ratios).c_str(), c.goal, Median(allocs), Median(display),
                    Median(displayAllocs), Median(engine), Median(engineRatios), Median(walls),
                    ratio <= c.goal && Median(allocs) < 0.01 ? "" : "  goal missed");
        std::fflush(stdout);
    }
    std::printf("hot: memcpy from one buffer into one other, both in the caches; rot: from the device's %u frame "
                "buffers into the %d IoBuffers in turn, as the capture copies (the goal's reference)\n"
                "x hot, x rot: ours / that memcpy, the median of the pairs; pairs x rot: the lowest and highest pair\n"
                "display: the status line after every frame and audio buffer and the VU meter after every audio "
                "buffer, measured apart on the same thread; engine = ours - display\n"
                "* wall-clock per frame of the whole capture, the device's rendering and the wait for the disc "
                "included; not compared\n",
                deviceFrameBuffers(cases[0]), IoBufferCount);
    CloseMainWindow(window, config);
    return failures ? 1 : 0;
}
