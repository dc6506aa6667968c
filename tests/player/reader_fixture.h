#pragma once
// Playing the reader's side of a playback without the engine: the list
// opened for playing, the player's pools, the staging buffer primed, and a
// consumer that takes every block off the queues as the engine and the
// wave output would, recording what the reader delivered; and a fixture
// that lists hand-built files.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "avi_builder.h"
#include "player/player_buffers.h"
#include "player/play_file.h"
#include "player/reader_thread.h"
#include "platform/ui/seam.h"
#include "support/temp_dir.h"

struct Delivered {
    std::vector<std::string> frames; // every video chunk's bytes, in order
    std::vector<int> framePlayFiles; // the place each frame came from
    std::string audio;               // every audio byte, in order
    std::vector<uint32_t> audioBlockSizes;
    std::vector<int> audioPlayFiles;
};

// Opens places 0..count-1 for playing and gives the reader its pools:
// chunks up to maxChunk, AudioBlocks filled up to fillLimit (0: capacity).
inline void StartReading(uint32_t maxChunk, uint32_t fillLimit = 0)
{
    ASSERT_EQ(CheckPlayList(nullptr, true), 0);
    uint32_t block = 0;
    for (int i = 0; i < app->playFileCount; ++i)
        block = std::max(block, +app->playList[i].blockSize); // by value: a packed field
    app->maxChunkSize = maxChunk;
    ASSERT_EQ(AllocatePlayerBuffers(maxChunk, block), 0);
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
        b->fillLimit = fillLimit ? fillLimit : b->capacity;
    app->stateFlags.Clear(SF_END_OF_DATA | SF_ERROR);
    ASSERT_EQ(PrimeReader(), 0);
}

// Takes everything queued, as the engine and the wave output do.
inline void TakeQueued(Delivered* d)
{
    VideoBlock* v = nullptr;
    while (DequeueVideoBlock(&v) == 0) {
        d->frames.emplace_back(reinterpret_cast<const char*>(v->data), v->size);
        d->framePlayFiles.push_back(v->playFile);
        v->inUse = 0;
    }
    EnterCriticalSection(app->stateLock);
    while (AudioBlock* a = playerBuffers.audioQueue.PopFront()) {
        d->audio.append(reinterpret_cast<const char*>(a->data), a->size);
        d->audioBlockSizes.push_back(a->size);
        d->audioPlayFiles.push_back(a->playFile);
        a->size = 0;
        playerBuffers.audio.Release(a);
    }
    LeaveCriticalSection(app->stateLock);
}

// Passes until the reader reports the end, taking the queues empty after
// each; the number of passes.
inline int ReadToTheEnd(Delivered* d, int maxPasses = 100000)
{
    int passes = 0;
    while (!app->stateFlags.Test(SF_END_OF_DATA) && passes < maxPasses) {
        RunFillPass();
        ++passes;
        TakeQueued(d);
    }
    return passes;
}

inline void StopReading()
{
    ClosePlayFiles();
    FreePlayerBuffers();
}

// ------------------------------------------------------------------ hand-built files

// Lists hand-built files, each damaged by `damage` if set, in a temporary
// folder; every message is kept by the responder.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override
    {
        StopReading();
        ResetAppState();
    }

    void list(const std::vector<AviLayout>& layouts)
    {
        app->playFileCount = static_cast<int>(layouts.size());
        for (size_t i = 0; i < layouts.size(); ++i) {
            std::string bytes = BuildAvi(layouts[i]);
            if (damage)
                damage(bytes, i);
            const std::string path = dir.file("f" + std::to_string(i) + ".avi");
            WriteWholeFile(path, bytes);
            CopyField(app->playList[i].path, path.c_str());
        }
    }

    std::function<void(std::string&, size_t)> damage;
    TempDir dir;
    ScopedResponder responder;
};

// Chunks of one letter each, told apart by n.
inline std::string Frame(int n, size_t size = 100) { return std::string(size, static_cast<char>('A' + n)); }
inline std::string Sound(int n, size_t size) { return std::string(size, static_cast<char>('a' + n)); }

// Frames of a microsecond: the few sound bytes of these files always last
// longer than their picture, so the reader adds no silence to what the
// files hold (player/stream_sync.h).
inline void WithShortFrames(AviLayout& s) { s.video[0].rate = 1000000; }

inline AviLayout WithSound(std::vector<Chunk> movi)
{
    AviLayout s;
    s.audio = {AudioStream{}};
    s.movi = std::move(movi);
    WithShortFrames(s);
    return s;
}
