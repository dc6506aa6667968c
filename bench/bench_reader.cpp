// Throughput of the player's read path: the ReaderThread reading a
// sector-aligned series (720x576 YUY2 frames with 48 kHz stereo PCM, written
// by the program's own writer) from disc into the block pools, with a
// consumer taking every block as the engine and the wave output do; beside
// dd iflag=direct bs=4M reading the same files, alternating, in the same run.
// Both bypass the system's cache. Prints each pair and the median ratio.
//
// KELDAR_BENCH_DIR: the folder (default ./bench-tmp); KELDAR_BENCH_BYTES:
// bytes of the series (default 4 GiB); KELDAR_BENCH_PAIRS: pairs (default 5).
// The series is deleted at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "capture/avi_segments.h"
#include "capture/io_buffers.h"
#include "capture/writer_thread.h"
#include "player/play_file.h"
#include "player/reader_thread.h"
#include "platform/ui/seam.h"

namespace {

constexpr int Width = 720, Height = 576;
constexpr uint32_t FrameMicroseconds = 40000;
constexpr uint32_t SampleRate = 48000;
constexpr uint32_t MaxFileSizeMb = 1024;

std::string folder()
{
    const char* env = std::getenv("KELDAR_BENCH_DIR");
    std::string f = env && *env ? env : std::filesystem::current_path().string() + "/bench-tmp";
    std::filesystem::create_directories(f);
    return f;
}

uint64_t envNumber(const char* name, uint64_t fallback)
{
    const char* env = std::getenv(name);
    const unsigned long long v = env ? std::strtoull(env, nullptr, 10) : 0;
    return v ? v : fallback;
}

double secondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

const uint32_t frameBytes = Width * Height * 2;
const uint32_t audioBytes = SampleRate / (1000000 / FrameMicroseconds) * 4;

// Writes the series with the capture's pool and WriterThread; the segment
// names, or none on failure.
std::vector<std::string> writeSeries(const std::string& dir, uint64_t bytes)
{
    ResetAppState();
    app->indexBuffer = static_cast<uint8_t*>(VirtualAlloc(IndexBufferBytes));
    app->writerWake = new Semaphore;
    app->threadExit = new Semaphore;
    app->stateFlags.Assign(SF_AUDIO | SF_SECTOR_ALIGN);
    app->discCount = 1;
    CopyField(app->discs[0].path, (dir + "/series.avi").c_str());
    const uint32_t sector = SectorSizeOf(dir.c_str());
    app->discs[0].bytesPerSector = sector;
    app->maxFileSizeMb = MaxFileSizeMb;
    app->segmentDataLimit = MaxFileSizeMb * 1048576u - 4194304u;
    app->framePeriod = FrameMicroseconds;
    auto* format = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFOHEADER)));
    format->bmiHeader = BITMAPINFOHEADER{40, Width, Height, 1, 16, FourCC("YUY2"), frameBytes, 0, 0, 0, 0};
    app->captureVideoFormat = format;
    app->captureVideoFormatSize = sizeof(BITMAPINFOHEADER);
    auto* wave = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
    *wave = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, SampleRate, SampleRate * 4, 4, 16, 0};
    app->waveFormat = wave;
    app->waveFormatSize = sizeof(WAVEFORMATEX);

    const uint32_t reserve = frameBytes + audioBytes + 16 + 2 * sector;
    const int segments = static_cast<int>(bytes / (app->segmentDataLimit - reserve)) + 1;
    for (int k = 0; k <= SegmentCapacity; ++k)
        app->segmentTable[k].disc = k < segments ? 0 : -1;
    app->lastPlannedSegment = segments - 1;

    std::vector<uint8_t> frame(frameBytes), samples(audioBytes);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);

    std::vector<std::string> names;
    HTHREAD writer = nullptr;
    bool ok = AllocateBuffers(frameBytes, sector, false) == 0 && BuildAviHeader() == 0 &&
              CreateSegmentFiles() == 0 && (writer = CreateThread(WriterThread)) != nullptr;
    if (ok) {
        ResetBuffers();
        app->currentSegment = 0;
        app->indexLength = 0;
        double time = 0;
        for (uint64_t pushed = 0; ok && pushed < bytes; pushed += frameBytes + audioBytes) {
            while (app->ioBuffersInUse >= IoBufferCount - 2)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            time += FrameMicroseconds;
            ok = AppendVideoChunk(frame.data(), frameBytes, VideoKeyFrameFlag, time) == 0 &&
                 QueueAudioData(samples.data(), audioBytes) == 0 && AppendAudioChunk(audioBytes) == 0;
            const SegmentSlot& slot = app->segmentTable[app->currentSegment];
            if (ok && slot.filePos + slot.indexBytes > app->segmentDataLimit - reserve) {
                HandOverIoBuffer();
                ok = app->segmentTable[++app->currentSegment].disc >= 0;
            }
        }
        HandOverIoBuffer();
        while (!(app->stateFlags.Test(SF_WRITER_IDLE) && app->ioBuffersInUse == 0))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ok = ok && !app->stateFlags.Test(SF_ERROR);
        FinaliseSegments();
        for (int n = 0; ok && n <= app->currentSegment; ++n) {
            char path[PathLength];
            CopyField(path, app->discs[0].path);
            names.push_back(MakeSegmentName(path, n));
        }
    }
    if (writer) {
        app->stateFlags.Set(SF_QUIT);
        app->writerWake->Release();
        app->threadExit->Wait();
        JoinThread(writer);
    }
    FreeBuffers();
    VirtualFree(app->indexBuffer);
    VirtualFree(app->captureVideoFormat);
    VirtualFree(app->waveFormat);
    delete app->writerWake;
    delete app->threadExit;
    ResetAppState();
    return names;
}

struct ReadResult {
    double seconds = 0;
    uint64_t fileBytes = 0;
    uint64_t payload = 0;
    bool ok = false;
    bool direct = true; // every file read without the system's cache
};

// One playback's reading: the list opened for playing, the reader woken for
// every block taken, until it reports the end.
ReadResult readSeries(const std::vector<std::string>& names)
{
    ReadResult r;
    app->playFileCount = static_cast<int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        CopyField(app->playList[i].path, names[i].c_str());
        r.fileBytes += std::filesystem::file_size(names[i]);
    }
    app->stateFlags.Assign(SF_SECTOR_ALIGN);
    const auto start = std::chrono::steady_clock::now();
    if (CheckPlayList(nullptr, true) != 0)
        return r;
    uint32_t block = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        block = std::max(block, +app->playList[i].blockSize); // by value: a packed field
        r.direct = r.direct && FileIsUnbuffered(app->playList[i].file);
    }
    app->maxChunkSize = std::max(+app->playList[0].mainHeader.dwSuggestedBufferSize, frameBytes);
    if (AllocateBuffers(app->maxChunkSize, block, true) != 0)
        return r;
    const uint32_t halfSecond = SampleRate * 4 / 2;
    for (AudioBlock* b = app->audioBlockPool; b; b = b->nextInPool)
        b->readPos = std::min(b->capacity, halfSecond);
    if (PrimeReader() != 0)
        return r;
    RequestFill();
    app->fillDone->Wait();
    for (;;) {
        const bool ended = app->stateFlags.Test(SF_END_OF_DATA);
        bool took = false;
        VideoBlock* v = nullptr;
        while (DequeueVideoBlock(&v) == 0) {
            r.payload += v->size;
            v->inUse = 0;
            took = true;
        }
        EnterCriticalSection(app->stateLock);
        while (AudioBlock* a = app->audioQueue) {
            app->audioQueue = a->nextInQueue;
            a->nextInQueue = nullptr;
            r.payload += a->size;
            a->size = 0;
            a->state = AUDIO_BLOCK_FREE;
            app->audioBlocksInUse.fetch_sub(1);
            took = true;
        }
        LeaveCriticalSection(app->stateLock);
        if (ended)
            break;
        if (took)
            app->readerWake->Release();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    r.seconds = secondsSince(start);
    r.ok = !app->stateFlags.Test(SF_ERROR);
    ClosePlayFiles();
    FreeBuffers();
    return r;
}

double ddSeries(const std::vector<std::string>& names)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& n : names) {
        const std::string command = "dd if='" + n + "' of=/dev/null bs=4M iflag=direct status=none";
        if (std::system(command.c_str()) != 0)
            return -1;
    }
    return secondsSince(start);
}

} // namespace

int main()
{
    const std::string dir = folder();
    const uint64_t bytes = envNumber("KELDAR_BENCH_BYTES", 4ull << 30);
    const int pairs = static_cast<int>(envNumber("KELDAR_BENCH_PAIRS", 5));
    ScopedResponder quiet; // a failure is reported here, not shown
    std::printf("bench_reader: writing a %.2f GB series (720x576 YUY2, 48 kHz stereo PCM, sector-aligned) in %s\n",
                bytes / 1e9, dir.c_str());
    const std::vector<std::string> names = writeSeries(dir, bytes);
    if (names.empty()) {
        std::fprintf(stderr, "bench_reader: the series could not be written\n");
        return 1;
    }

    ResetAppState();
    app->readerWake = new Semaphore;
    app->fillDone = new Semaphore;
    app->threadExit = new Semaphore;
    HTHREAD reader = CreateThread(ReaderThread);
    SetThreadPriority(reader, THREAD_PRIORITY_ABOVE_NORMAL);

    std::vector<double> ratios;
    int status = 0;
    for (int p = 0; p < pairs && status == 0; ++p) {
        // Which of the two goes first alternates: a disc (or its host) may
        // still hold what the other has just read.
        double dd = 0;
        ReadResult r;
        if (p % 2 == 0) {
            dd = ddSeries(names);
            r = readSeries(names);
        } else {
            r = readSeries(names);
            dd = ddSeries(names);
        }
        if (dd <= 0 || !r.ok) {
            std::fprintf(stderr, "bench_reader: %s failed\n", dd <= 0 ? "dd" : "the reader");
            status = 1;
            break;
        }
        const double ours = r.fileBytes / r.seconds / 1e6, theirs = r.fileBytes / dd / 1e6;
        ratios.push_back(ours / theirs);
        std::printf("pair %d: reader %8.1f MB/s (%.2f s, %.2f GB of frames and samples)   dd iflag=direct bs=4M "
                    "%8.1f MB/s (%.2f s)   ratio %.3f%s\n",
                    p + 1, ours, r.seconds, r.payload / 1e9, theirs, dd, ours / theirs,
                    r.direct ? "" : "   (the reader's files fell back to buffered reads)");
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("median ratio reader / dd over %zu pairs: %.3f (goal: at least 0.90)\n", n, median);
    }

    app->stateFlags.Set(SF_QUIT);
    app->readerWake->Release();
    app->threadExit->Wait();
    JoinThread(reader);
    delete app->readerWake;
    delete app->fillDone;
    delete app->threadExit;
    for (const std::string& n : names)
        std::filesystem::remove(n);
    return status;
}
