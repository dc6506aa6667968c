#include "player/player_buffers.h"

#include <algorithm>

#include "state/app_state.h"
#include "buffers/io_pool.h"
#include "player/read_ahead.h"
#include "state/disc_table.h"

PlayerBuffers playerBuffers;

namespace {

// The frame buffer and the two halves of the staging buffer: the reader
// copies out of one while the next read goes into the other
// (player/read_ahead.h). Reads of a few megabytes at the least: smaller
// ones pay a request's cost too often; of one largest chunk with its
// sector and header above that (a 4K uncompressed frame is 16 MB: reads of
// two were 66 MB of staging for no faster reading). Both in large pages: a request
// takes at most so many physically contiguous pieces (254 on a virtio
// disc), so a 4 MiB read into 4 KiB pages went to the disc as five
// requests, into 2 MiB pages as one.
bool allocateStaging(size_t blockBytes, uint32_t chunkSpan, uint32_t sector)
{
    // Only the drawing of frames without a decompressor copies into the
    // frame buffer: with one (every compressed format, and large pictures)
    // it is never touched and costs nothing.
    app->play.frameBuffer = static_cast<uint8_t*>(VirtualAlloc(blockBytes, MEM_COMMIT_ON_USE));
    uint64_t staging = std::max<uint64_t>(chunkSpan, MinimumStagingRead);
    staging = (staging + sector - 1) / sector * sector;
    app->play.stagingReadSize = static_cast<uint32_t>(staging);
    app->play.stagingBuffer = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
    app->play.stagingSpare = static_cast<uint8_t*>(VirtualAlloc(staging, MEM_LARGE_PAGES));
    return app->play.frameBuffer && app->play.stagingBuffer && app->play.stagingSpare;
}

} // namespace

int AllocatePlayerBuffers(uint32_t largestChunk, uint32_t sectorSize, uint32_t largestSound)
{
    FreePlayerBuffers();
    PlayerBuffers& p = playerBuffers;
    // The largest chunk with its sector and header, in whole sectors when
    // the files are written so: what a staging read takes at the least.
    const uint32_t sector = sectorSize ? sectorSize : UnknownSectorSize;
    const uint32_t span = ChunkSpanBytes(largestChunk, sector, app->stateFlags.Test(SF_SECTOR_ALIGN));
    if (span == 0)
        return -1;

    // The reader reads a chunk together with its pad byte and the next
    // chunk's header, straight into its block.
    const size_t blockBytes = std::max<size_t>(size_t{largestChunk} + PlayerBlockTrail, 1);
    // Sound blocks no larger than the largest sound chunk when it is known
    // to be smaller: they are committed up front.
    const uint32_t audioCapacity = largestSound && largestSound < largestChunk ? largestSound : largestChunk;
    const size_t audioBytes = std::max<size_t>(size_t{audioCapacity} + PlayerBlockTrail, 1);

    const bool ok = p.video.Create(PlayerVideoBlocks(blockBytes), blockBytes, 0, app->stateLock) &&
                    p.audio.Create(PlayerAudioBlockCount, audioBytes, audioCapacity, 0, app->stateLock) &&
                    allocateStaging(blockBytes, span, sector);
    if (!ok) {
        FreePlayerBuffers();
        return -1;
    }
    ResetPlayerBuffers();
    return 0;
}

void FreePlayerBuffers()
{
    PlayerBuffers& p = playerBuffers;
    p.video.Destroy();
    p.audio.Destroy();
    p.videoQueue.Clear();
    p.audioQueue.Clear();
    VirtualFree(app->play.frameBuffer);
    app->play.frameBuffer = nullptr;
    StopReadAhead(); // nothing may still be reading into the staging buffers
    VirtualFree(app->play.stagingBuffer);
    app->play.stagingBuffer = nullptr;
    VirtualFree(app->play.stagingSpare);
    app->play.stagingSpare = nullptr;
    app->play.stagingReadSize = 0;
}

void ResetPlayerBuffers()
{
    PlayerBuffers& p = playerBuffers;
    EnterCriticalSection(app->stateLock);
    p.video.Reset();
    p.audio.Reset();
    p.videoQueue.Clear();
    p.audioQueue.Clear();
    LeaveCriticalSection(app->stateLock);
}
