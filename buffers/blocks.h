#pragma once
// The records the capture's and the player's pools are made of: IoBuffers
// (chunks on their way to a segment file, capture only), VideoBlocks (one
// frame each) and AudioBlocks (one buffer of samples each). A record sits
// in one pool for its whole life (nextInPool) and in at most one queue at
// a time (nextInQueue).
//
// Threads and locks: a record is guarded by the lock of the pool and queue
// it belongs to (block_pool.h, block_queue.h); in-use marks and AudioBlock
// states are atomic, so a thread that only frees a block (the writer, the
// sound device's callback) or only looks (a search for a free one) needs no
// lock for the mark itself.

#include <atomic>
#include <cstdint>

#include "platform/audio/wave.h"

struct IoBuffer {
    int32_t segment = 0;           // the segment file this buffer is written to
    uint8_t* data = nullptr;       // `capacity` bytes inside `memory`, as far into it as the buffer lands into a block
    std::atomic<int32_t> inUse{0}; // 1 from taking until the writer has written it
    uint32_t fill = 0;             // bytes of chunk data
    uint32_t chunks = 0;           // indexed chunks in it: the writer keeps room for their index
    IoBuffer* nextInQueue = nullptr;
    IoBuffer* nextInPool = nullptr;
    // Its bytes of the pool's memory (buffers/io_pool.h): `extent` bytes
    // from the block boundary `memory`, held from taking until written.
    uint8_t* memory = nullptr;
    uint32_t extent = 0;
    uint32_t capacity = 0; // the most chunk bytes it takes from `data`
};

inline constexpr uint32_t VideoKeyFrameFlag = 8; // bit 3 of the frame flags

struct VideoBlock {
    uint8_t* data = nullptr; // as large as the largest chunk
    uint32_t size = 0;       // bytes of frame data held
    double time = 0;         // video clock of the frame, microseconds
    uint32_t flags = 0;      // VideoKeyFrameFlag marks a key frame
    std::atomic<int32_t> inUse{0};
    int32_t playFile = 0; // player only
    double playGap = 0;   // player only: picture missing before this frame, microseconds
    VideoBlock* nextInQueue = nullptr;
    VideoBlock* nextInPool = nullptr;
    // Capture: the IoBuffer already holding the frame, `ioOffset` bytes into
    // its memory, instead of `data` (see PlaceQueuedFrame).
    IoBuffer* ioBuffer = nullptr;
    uint32_t ioOffset = 0;
};

enum : int32_t {
    AUDIO_BLOCK_FREE = 0,
    AUDIO_BLOCK_TAKEN = 1,   // taken or queued
    AUDIO_BLOCK_FILLING = 2, // being filled by the player's reader
};

struct AudioBlock {
    uint8_t* data = nullptr; // as large as the largest chunk
    uint32_t capacity = 0;   // allocated bytes
    uint32_t size = 0;       // bytes of samples held
    uint32_t copied = 0;     // capture: bytes already copied into chunks
    uint32_t fillLimit = 0;  // player: the reader fills it to about this many bytes (0: to its capacity)
    std::atomic<int32_t> state{AUDIO_BLOCK_FREE};
    int32_t playFile = 0; // player only
    WAVEHDR waveHeader;   // player only
    AudioBlock* nextInQueue = nullptr;
    AudioBlock* nextInPool = nullptr;
};
