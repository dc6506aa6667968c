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
#include "bench/bench_common.h"
#include "player/player_buffers.h"
#include "player/play_file.h"
#include "player/reader_thread.h"
#include "platform/ui/seam.h"
#include "tests/player/series_writer.h"

namespace {

constexpr int Width = 720, Height = 576;
constexpr uint32_t FrameMicroseconds = 40000;
constexpr uint32_t SampleRate = 48000;
constexpr uint32_t MaxFileSizeMb = 1024;

const uint32_t frameBytes = Width * Height * 2;
const uint32_t audioBytes = SampleRate / (1000000 / FrameMicroseconds) * 4;

// Writes about `bytes` of frames and sound with the capture's pool and
// WriterThread, in segments of up to MaxFileSizeMb; the segment names, or
// none on failure.
std::vector<std::string> writeSeries(const std::string& dir, uint64_t bytes)
{
    const uint32_t sector = SectorSizeOf(dir.c_str());
    const uint32_t reserve = frameBytes + audioBytes + 16 + 2 * sector;
    SeriesSpec s;
    s.width = Width;
    s.height = Height;
    s.framePeriod = FrameMicroseconds;
    s.rate = SampleRate;
    s.channels = 2;
    s.sectorAligned = true;
    s.frames = static_cast<int>((bytes + frameBytes + audioBytes - 1) / (frameBytes + audioBytes));
    s.segments = static_cast<int>(bytes / (MaxFileSizeMb * 1048576ull - 4194304u - reserve)) + 1;
    WrittenSeries written;
    if (!WriteSeries(dir + "/series.avi", s, &written).empty())
        return {};
    return written.paths;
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
    if (AllocatePlayerBuffers(app->maxChunkSize, block) != 0)
        return r;
    const uint32_t halfSecond = SampleRate * 4 / 2;
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
        b->fillLimit = std::min(b->capacity, halfSecond);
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
        while (AudioBlock* a = playerBuffers.audioQueue.PopFront()) {
            r.payload += a->size;
            a->size = 0;
            playerBuffers.audio.Release(a);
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
    r.seconds = SecondsSince(start);
    r.ok = !app->stateFlags.Test(SF_ERROR);
    ClosePlayFiles();
    FreePlayerBuffers();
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
    return SecondsSince(start);
}

} // namespace

int main()
{
    const std::string dir = BenchFolder();
    const uint64_t bytes = BenchNumber("KELDAR_BENCH_BYTES", 4ull << 30);
    const int pairs = BenchPairs(5);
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
    if (!ratios.empty())
        std::printf("median ratio reader / dd over %zu pairs: %.3f (goal: at least 0.90)\n", ratios.size(),
                    Median(ratios));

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
