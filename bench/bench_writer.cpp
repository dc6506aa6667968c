// Throughput of the capture's write path: a whole recording of YUY2 frames
// (and PCM audio) appended to the I/O buffer pool, written by the
// WriterThread into a series of segment files and finalised (index and
// header rewritten), timed until all of it is on the disc (fdatasync of
// every segment); beside dd writing as many bytes into the same folder the
// same way (oflag=direct for the sector-aligned cases, the page cache for
// the buffered ones), with conv=fdatasync.
//
// Runs alternate (ours, dd, ours, dd, ...); every pair gives a ratio of the
// two throughputs (above 1: we are faster) and the counters are the
// medians of the pairs.
//
// KELDAR_BENCH_DIR: the folder (default ./bench-tmp, under the build folder
// when run from there); KELDAR_BENCH_BYTES: bytes per run (default 1 GiB);
// KELDAR_BENCH_PAIRS: pairs per case (default 3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "app/app_state.h"
#include "capture/avi_segments.h"
#include "capture/io_chunks.h"
#include "capture/segment_finish.h"
#include "capture/io_buffers.h"
#include "capture/writer_thread.h"
#include "platform/ui/seam.h"
#include "tests/player/series_writer.h"

namespace {

constexpr uint32_t FrameMicroseconds = 40000; // 25 frames a second
constexpr uint32_t SampleRate = 48000;
// Segments small enough that every run writes and finalises a series.
constexpr uint32_t MaxFileSizeMb = 256;
constexpr uint32_t SegmentDataLimit = MaxFileSizeMb * 1048576u - 4194304u;

uint64_t BenchBytes() { return BenchNumber("KELDAR_BENCH_BYTES", 1ull << 30); }

// Bytes per second of dd writing about `bytes` in 4 MiB blocks, to the disc
// (the page cache flushed at the end) or past the cache; negative on
// failure.
double DdBytesPerSecond(uint64_t bytes, bool direct)
{
    const std::string target = BenchFolder() + "/dd.bin";
    const uint64_t blocks = (bytes + (4u << 20) - 1) / (4u << 20);
    const std::string command = "dd if=/dev/zero of='" + target + "' bs=4M count=" + std::to_string(blocks) +
                                (direct ? " oflag=direct" : "") + " conv=fdatasync status=none";
    const auto start = std::chrono::steady_clock::now();
    const bool ok = std::system(command.c_str()) == 0;
    const double s = SecondsSince(start);
    std::filesystem::remove(target);
    return ok ? static_cast<double>(blocks << 22) / s : -1;
}

// A recording's state without a capture device: one disc in the bench
// folder, segments of MaxFileSizeMb, YUY2 frames, optional PCM stereo.
struct Recording {
    Recording(int width, int height, bool audio, bool align)
    {
        const std::string folder = BenchFolder();
        const uint32_t sector = SectorSizeOf(folder.c_str());
        frameBytes = static_cast<uint32_t>(width * height * 2);
        audioBytes = audio ? SampleRate / (1000000 / FrameMicroseconds) * 4 : 0;
        reserve = (frameBytes + 8 + sector) + (audio ? audioBytes + 8 + sector : 0);
        const uint64_t perSegment = SegmentDataLimit - reserve;
        const int segments = static_cast<int>(BenchBytes() / perSegment) + 1;
        PrepareSeriesWriter(folder + "/bench.avi", sector, segments, FrameMicroseconds);
        app->stateFlags.Assign((audio ? SF_AUDIO : 0u) | (align ? SF_SECTOR_ALIGN : 0u));
        app->maxFileSizeMb = MaxFileSizeMb;
        app->segmentDataLimit = SegmentDataLimit;

        auto* format = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFOHEADER)));
        format->bmiHeader = BITMAPINFOHEADER{40, width, height, 1, 16, FourCC("YUY2"), frameBytes, 0, 0, 0, 0};
        app->captureVideoFormat = format;
        app->captureVideoFormatSize = sizeof(BITMAPINFOHEADER);
        if (audio) {
            auto* wave = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
            *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, SampleRate, SampleRate * 4, 4, 16, 0};
            app->waveFormat = wave;
            app->waveFormatSize = sizeof(WAVEFORMATEX);
        }

        frame.resize(frameBytes);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 31 + i / 4096);
        samples.resize(audioBytes);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 7);

        ok = AllocateCaptureBuffers(std::max(frameBytes, audioBytes + 8), sector) == 0 && BuildAviHeader() == 0 &&
             (writer = CreateThread(WriterThread)) != nullptr;
    }

    ~Recording()
    {
        if (writer)
            StopWriterThread(writer);
        app->currentSegment = -1;
        FinaliseSegments(); // deletes every planned file
        ReleaseSeriesWriter();
    }

    // Records `bytes` of frames (and audio) as a capture does: creates the
    // segment files, pushes the chunks through the pool, waits until the
    // writer has written them all, finalises every segment and flushes
    // them to the disc. The bytes of the files written; 0 on failure.
    uint64_t run(uint64_t bytes)
    {
        if (CreateSegmentFiles() != 0)
            return 0;
        ResetCaptureBuffers();
        app->currentSegment = 0;
        app->indexLength = 0;
        uint64_t pushed = 0;
        double time = 0;
        while (pushed < bytes) {
            // Appends outrun any disc: wait for the writer as a live capture
            // waits for its next frame.
            while (captureBuffers.io.BuffersInUse() >= IoBufferCount - 2)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            time += FrameMicroseconds;
            if (AppendVideoChunk(frame.data(), frameBytes, VideoKeyFrameFlag, time) != 0)
                return 0;
            pushed += frameBytes;
            if (audioBytes) {
                if (QueueAudioData(samples.data(), audioBytes) != 0 || AppendAudioChunk(audioBytes) != 0)
                    return 0;
                pushed += audioBytes;
            }
            const SegmentSlot& slot = app->segmentTable[app->currentSegment];
            if (slot.filePos + slot.indexBytes > app->segmentDataLimit - reserve) {
                HandOverIoBuffer();
                app->currentSegment += 1;
                if (app->segmentTable[app->currentSegment].disc < 0)
                    return 0;
            }
        }
        HandOverIoBuffer();
        while (!(app->stateFlags.Test(SF_WRITER_IDLE) && captureBuffers.io.BuffersInUse() == 0))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (app->stateFlags.Test(SF_ERROR))
            return 0;
        const int last = app->currentSegment;
        FinaliseSegments();
        // The index and the header go through the page cache, and so does
        // everything in the buffered cases: on the disc means flushed.
        uint64_t written = 0;
        for (int n = 0; n <= last; ++n) {
            const std::string name = MakeSegmentName(app->discs[0].path, n);
            const int fd = open(name.c_str(), O_RDONLY);
            if (fd < 0 || fdatasync(fd) != 0) {
                if (fd >= 0)
                    close(fd);
                return 0;
            }
            close(fd);
            std::error_code ec;
            written += std::filesystem::file_size(name, ec);
        }
        return written;
    }

    // Deletes the files of the last run.
    void removeFiles()
    {
        for (int n = 0; n < SegmentCapacity; ++n) {
            std::error_code ec;
            std::filesystem::remove(MakeSegmentName(app->discs[0].path, n), ec);
        }
    }

    ScopedResponder messages; // a failure is reported, not shown
    bool ok = false;
    HTHREAD writer = nullptr;
    uint32_t frameBytes = 0, audioBytes = 0, reserve = 0;
    std::vector<uint8_t> frame, samples;
};

void BM_Writer(benchmark::State& state)
{
    const bool audio = state.range(2) != 0, align = state.range(3) != 0;
    Recording recording(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), audio, align);
    if (!recording.ok) {
        state.SkipWithError("cannot prepare the recording");
        return;
    }
    const uint64_t bytes = BenchBytes();
    std::vector<double> ours, dd, ratios;
    double seconds = 0;
    for (auto _ : state) {
        for (int p = 0; p < BenchPairs(3); ++p) {
            const auto start = std::chrono::steady_clock::now();
            const uint64_t written = recording.run(bytes);
            const double s = SecondsSince(start);
            recording.removeFiles();
            if (written == 0) {
                const auto texts = recording.messages->texts();
                state.SkipWithError(texts.empty() ? "the recording failed" : texts[0].c_str());
                return;
            }
            const double reference = DdBytesPerSecond(written, align);
            if (reference <= 0) {
                state.SkipWithError("dd failed");
                return;
            }
            seconds += s;
            ours.push_back(static_cast<double>(written) / s);
            dd.push_back(reference);
            ratios.push_back(ours.back() / reference);
        }
        state.SetIterationTime(seconds);
    }
    std::ostringstream text;
    text.precision(2);
    text << std::fixed << (audio ? "video+pcm" : "video") << (align ? ", sector-aligned" : ", buffered") << "; pairs";
    for (double r : ratios)
        text << ' ' << r;
    state.SetLabel(text.str());
    state.counters["MBps"] = Median(ours) / 1e6;
    state.counters["dd_MBps"] = Median(dd) / 1e6;
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

} // namespace

BENCHMARK(BM_Writer)
    ->ArgNames({"width", "height", "audio", "align"})
    ->ArgsProduct({{720}, {576}, {0, 1}, {1, 0}})
    ->Args({1920, 1080, 0, 1})
    ->Args({1920, 1080, 1, 1})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 1, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
