// Throughput of the capture's write path: YUY2 frames (and PCM audio)
// appended to the I/O buffer pool and written by the WriterThread into
// segment files, beside dd writing the same amount with O_DIRECT into the
// same folder in the same run.
//
// KELDAR_BENCH_DIR: the folder (default ./bench-tmp, under the build folder
// when run from there); KELDAR_BENCH_BYTES: bytes per case (default 4 GiB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "capture/avi_segments.h"
#include "capture/io_buffers.h"
#include "capture/writer_thread.h"
#include "platform/ui/seam.h"

namespace {

constexpr uint32_t FrameMicroseconds = 40000; // 25 frames a second
constexpr uint32_t SampleRate = 48000;
constexpr uint32_t MaxFileSizeMb = 2048;

std::string BenchFolder()
{
    const char* env = std::getenv("KELDAR_BENCH_DIR");
    std::string folder = env && *env ? env : std::filesystem::current_path().string() + "/bench-tmp";
    std::filesystem::create_directories(folder);
    return folder;
}

uint64_t BenchBytes()
{
    const char* env = std::getenv("KELDAR_BENCH_BYTES");
    const unsigned long long v = env ? std::strtoull(env, nullptr, 10) : 0;
    return v ? v : 4ull << 30;
}

double ddBytesPerSecond = 0;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_DdDirect(benchmark::State& state)
{
    const std::string target = BenchFolder() + "/dd.bin";
    const uint64_t blocks = (BenchBytes() + (4u << 20) - 1) / (4u << 20);
    const std::string command = "dd if=/dev/zero of='" + target + "' bs=4M count=" + std::to_string(blocks) +
                                " oflag=direct status=none";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            break;
        }
        const double s = Seconds(start);
        state.SetIterationTime(s);
        ddBytesPerSecond = static_cast<double>(blocks << 22) / s;
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (blocks << 22)));
}

// A recording's state without a capture device: one disc in the bench
// folder, segments of MaxFileSizeMb, YUY2 frames, optional PCM stereo.
struct Recording {
    Recording(int width, int height, bool audio, bool align)
    {
        ResetAppState();
        app->indexBuffer = static_cast<uint8_t*>(VirtualAlloc(IndexBufferBytes));
        app->writerWake = new Semaphore;
        app->threadExit = new Semaphore;
        app->stateFlags.Assign((audio ? SF_AUDIO : 0u) | (align ? SF_SECTOR_ALIGN : 0u));
        const std::string folder = BenchFolder();
        app->discCount = 1;
        CopyField(app->discs[0].path, (folder + "/bench.avi").c_str());
        app->discs[0].bytesPerSector = SectorSizeOf(folder.c_str());
        app->maxFileSizeMb = MaxFileSizeMb;
        app->segmentDataLimit = MaxFileSizeMb * 1048576u - 4194304u;
        app->framePeriod = FrameMicroseconds;

        auto* format = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFOHEADER)));
        frameBytes = static_cast<uint32_t>(width * height * 2);
        format->bmiHeader = BITMAPINFOHEADER{40, width, height, 1, 16, FourCC("YUY2"), frameBytes, 0, 0, 0, 0};
        app->captureVideoFormat = format;
        app->captureVideoFormatSize = sizeof(BITMAPINFOHEADER);
        if (audio) {
            auto* wave = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
            *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, SampleRate, SampleRate * 4, 4, 16, 0};
            app->waveFormat = wave;
            app->waveFormatSize = sizeof(WAVEFORMATEX);
            audioBytes = SampleRate / (1000000 / FrameMicroseconds) * 4;
        }
        const uint32_t sector = app->discs[0].bytesPerSector;
        reserve = (frameBytes + 8 + sector) + (audio ? audioBytes + 8 + sector : 0);
        const uint64_t perSegment = app->segmentDataLimit - reserve;
        const int segments = static_cast<int>(BenchBytes() / perSegment) + 1;
        for (int k = 0; k <= SegmentCapacity; ++k)
            app->segmentTable[k].disc = k < segments ? 0 : -1;
        app->lastPlannedSegment = segments - 1;

        frame.resize(frameBytes);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 31 + i / 4096);
        samples.resize(audioBytes);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 7);

        ok = AllocateBuffers(std::max(frameBytes, audioBytes + 8), sector, false) == 0 && BuildAviHeader() == 0 &&
             (writer = CreateThread(WriterThread)) != nullptr;
    }

    ~Recording()
    {
        if (writer) {
            app->stateFlags.Set(SF_QUIT);
            app->writerWake->Release();
            app->threadExit->Wait();
            JoinThread(writer);
        }
        app->currentSegment = -1;
        FinaliseSegments(); // deletes every planned file
        FreeBuffers();
        VirtualFree(app->indexBuffer);
        VirtualFree(app->captureVideoFormat);
        VirtualFree(app->waveFormat);
        delete app->writerWake;
        delete app->threadExit;
        ResetAppState();
    }

    // Pushes `bytes` of frames (and audio) through the pool and waits until
    // the writer has written them all.
    bool run(uint64_t bytes)
    {
        if (CreateSegmentFiles() != 0)
            return false;
        ResetBuffers();
        app->currentSegment = 0;
        app->indexLength = 0;
        uint64_t pushed = 0;
        double time = 0;
        while (pushed < bytes) {
            // Appends outrun any disc: wait for the writer as a live capture
            // waits for its next frame.
            while (app->ioBuffersInUse >= IoBufferCount - 2)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            time += FrameMicroseconds;
            if (AppendVideoChunk(frame.data(), frameBytes, VideoKeyFrameFlag, time) != 0)
                return false;
            pushed += frameBytes;
            if (audioBytes) {
                if (QueueAudioData(samples.data(), audioBytes) != 0 || AppendAudioChunk(audioBytes) != 0)
                    return false;
                pushed += audioBytes;
            }
            const SegmentSlot& slot = app->segmentTable[app->currentSegment];
            if (slot.filePos + slot.indexBytes > app->segmentDataLimit - reserve) {
                HandOverIoBuffer();
                app->currentSegment += 1;
                if (app->segmentTable[app->currentSegment].disc < 0)
                    return false;
            }
        }
        HandOverIoBuffer();
        while (!(app->stateFlags.Test(SF_WRITER_IDLE) && app->ioBuffersInUse == 0))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return !app->stateFlags.Test(SF_ERROR);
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
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!recording.run(bytes)) {
            const auto texts = recording.messages->texts();
            state.SkipWithError(texts.empty() ? "the recording failed" : texts[0].c_str());
            break;
        }
        const double s = Seconds(start);
        seconds += s;
        state.SetIterationTime(s);
        FinaliseSegments(); // not timed: the index is written once per file
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    if (ddBytesPerSecond > 0 && seconds > 0)
        state.counters["of_dd_direct"] = static_cast<double>(bytes) * state.iterations() / seconds / ddBytesPerSecond;
    state.SetLabel(std::string(audio ? "video+pcm" : "video") + (align ? ", sector-aligned" : ", buffered"));
}

} // namespace

BENCHMARK(BM_DdDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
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
BENCHMARK(BM_DdDirect)->Name("BM_DdDirect/again")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
