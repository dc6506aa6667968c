// The play-file reader and the reader's fill passes over arbitrary bytes:
// whatever the file holds, it is refused with a message or read to its end
// (or to an error), never a crash, a hang or a read past a buffer. The bytes
// go to a file, listed twice so that the move to the next file is read too;
// odd-sized inputs are read without the system's cache.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/app_state.h"
#include "fuzz/fuzz_support.h"
#include "player/player_buffers.h"
#include "player/play_file.h"
#include "player/reader_thread.h"
#include "platform/ui/seam.h"

namespace {

constexpr uint32_t MaxChunk = 65536;
constexpr int MaxPasses = 1 << 16;

// Takes everything the reader queued, as the playback engine and the wave
// output do.
void takeQueued()
{
    VideoBlock* v = nullptr;
    while (DequeueVideoBlock(&v) == 0)
        v->inUse = 0;
    EnterCriticalSection(app->stateLock);
    while (AudioBlock* a = playerBuffers.audioQueue.PopFront()) {
        a->size = 0;
        playerBuffers.audio.Release(a);
    }
    LeaveCriticalSection(app->stateLock);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietResponder responder(IDOK);
    static const std::string path = ScratchFile("keldar-fuzz-play-");
    InstallResponder(&responder);

    if (!PutInFile(path, data, size))
        return 0;

    if (size & 1)
        app->stateFlags.Set(SF_SECTOR_ALIGN);
    else
        app->stateFlags.Clear(SF_SECTOR_ALIGN);
    app->playFileCount = 2;
    CopyField(app->playList[0].path, path.c_str());
    CopyField(app->playList[1].path, path.c_str());

    if (CheckPlayList(nullptr, true) == 0) {
        // The pools once: the volume, and so the block size, stays the same.
        if (!playerBuffers.audio.First() && AllocatePlayerBuffers(MaxChunk, app->playList[0].blockSize) != 0)
            std::abort();
        ResetPlayerBuffers();
        for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
            b->fillLimit = b->capacity / 2;
        app->maxChunkSize = MaxChunk;
        app->stateFlags.Clear(SF_END_OF_DATA | SF_ERROR);
        if (PrimeReader() == 0) {
            for (int pass = 0; pass < MaxPasses && !app->stateFlags.Test(SF_END_OF_DATA); ++pass) {
                RunFillPass();
                takeQueued();
            }
            // A pass never runs forever on a finite file.
            if (!app->stateFlags.Test(SF_END_OF_DATA))
                std::abort();
        }
        TakeReaderMessage();
        ClosePlayFiles();
    }
    return 0;
}
