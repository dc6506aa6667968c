#pragma once
// The idx1 index at the end of a segment file: one 16-byte entry per chunk,
// in chunk order, written in blocks of IndexBlockEntries entries.
//
// Threads: an IndexChunkWriter belongs to the thread that writes the file
// (the writer thread or the user-interface thread when a capture is
// finished, the user-interface thread in the start-up repair).

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/riff.h"

inline constexpr uint32_t IndexBlockEntries = 512;

// One entry of the idx1 chunk.
inline constexpr uint32_t IndexEntryBytes = sizeof(AVIINDEXENTRY);
static_assert(IndexEntryBytes == 16);

// The bytes an idx1 chunk of `chunks` entries takes, its header included.
inline constexpr uint64_t IndexChunkBytes(uint64_t chunks) { return 8 + uint64_t{IndexEntryBytes} * chunks; }

// The kinds of chunk a segment holds.
enum : uint8_t {
    INDEX_VIDEO = 0,
    INDEX_VIDEO_KEY = 1,
    INDEX_AUDIO = 2,
};

// The idx1 flags of a chunk of this kind. Every PCM chunk can be played
// from on its own, so it is a key frame as readers of sound expect (some
// warn of a sound track without one); a video chunk is one when its frame is.
inline constexpr uint32_t IndexEntryFlags(uint8_t kind) { return kind == INDEX_VIDEO ? 0 : AVIIF_KEYFRAME; }

// Writes an idx1 chunk of a known number of entries at a given offset of an
// open file, the entries added one by one. Nothing is written for none.
// After a failed write nothing more is written: ok() turns false, the
// system's error stays in GetLastError(), and written() says how much of
// the chunk reached the file.
class IndexChunkWriter {
public:
    IndexChunkWriter(HANDLE file, uint64_t at, uint32_t count);
    IndexChunkWriter(const IndexChunkWriter&) = delete;
    IndexChunkWriter& operator=(const IndexChunkWriter&) = delete;

    void add(uint8_t kind, uint32_t offset, uint32_t size);
    // Writes the entries still held; the result of the whole chunk.
    bool finish();
    bool ok() const { return ok_; }
    uint64_t written() const { return written_; }

private:
    void flush();

    HANDLE file_;
    uint64_t at_;
    uint64_t written_ = 0;
    uint32_t held_ = 0;
    bool ok_ = true;
    AVIINDEXENTRY block_[IndexBlockEntries];
};
