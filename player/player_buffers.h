#pragma once
// The player's pools: VideoBlocks (frames read ahead) and AudioBlocks
// (sound read ahead), the queues the reader fills and the playback engine
// and the sound device drain, and the frame and staging buffers. The pool
// and queue types are buffers/.
//
// Threads and locks:
// - The reader thread takes blocks, fills them and queues them; the
//   playback engine (the user-interface thread) takes frames off the video
//   queue and the whole audio queue, and the sound device's callback gives
//   played AudioBlocks back. app->stateLock guards both queues (the video
//   queue together with the play-list place the engine reads with its
//   head), every nextInQueue link, the AudioBlock states and the taking and
//   releasing of blocks. It is never held while a file is read.
// - The engine clears a shown frame's inUse itself, once the decompressor
//   is done with it; its count was taken back when it left the queue.
// - Pools are allocated and freed only while no reader pass runs and the
//   sound device holds no block (before a playback, at its end).

#include <cstdint>

#include "buffers/block_pool.h"
#include "buffers/block_queue.h"

inline constexpr int PlayerVideoBlockCount = 50;
inline constexpr int PlayerAudioBlockCount = 13;

// The player's VideoBlocks hold up to 50 frames read ahead, but no more
// than about this many bytes of them when frames are large (a 4K
// uncompressed frame is 16 MB, and every block is committed memory): at
// least PlayerMinVideoBlocks all the same, a third of a second at 25 fps.
// A 4K uncompressed recording gets 10 (0.4 s), of which the frames decoded
// ahead hold 4.
inline constexpr uint64_t PlayerVideoBytes = 160ull << 20;
inline constexpr int PlayerMinVideoBlocks = 8;
inline int PlayerVideoBlocks(uint64_t blockBytes)
{
    const uint64_t fit = PlayerVideoBytes / (blockBytes ? blockBytes : 1);
    return fit >= PlayerVideoBlockCount ? PlayerVideoBlockCount
                                        : static_cast<int>(fit < PlayerMinVideoBlocks ? PlayerMinVideoBlocks : fit);
}

// Room behind a player's block for the pad byte and the next chunk's
// 8-byte header, which the reader reads together with the chunk.
inline constexpr uint32_t PlayerBlockTrail = 16;

// The player's staging buffer takes at least this much with each read (as
// a whole number of sectors); the largest chunk with its sector and header
// otherwise. The next read is under way while the reader copies out
// of the last, so the disc is kept busy without longer reads: reads of 8
// MiB went to the disc as two requests at once and came in slower than 4.
inline constexpr uint32_t MinimumStagingRead = 4u << 20;

struct PlayerBuffers {
    VideoBlockPool video;
    AudioBlockPool audio;
    BlockQueue<VideoBlock> videoQueue; // frames read, in play order
    BlockQueue<AudioBlock> audioQueue; // sound read, to be fed to the device
};
extern PlayerBuffers playerBuffers;

// Frees the player's pools and allocates up to 50 VideoBlocks, 13
// AudioBlocks, app->play.frameBuffer and the two halves of the staging buffer,
// all committed up front. AudioBlocks hold `largestSound` bytes when that
// is given and smaller than `largestChunk`. -1, with every pool freed,
// when memory runs out; the caller tells the user.
int AllocatePlayerBuffers(uint32_t largestChunk, uint32_t sectorSize, uint32_t largestSound = 0);
// Frees every block, the frame buffer and the staging buffer (a read still
// outstanding into it is discarded first); empties the queues.
void FreePlayerBuffers();
// Every block free and empty, the queues empty; memory stays.
void ResetPlayerBuffers();
