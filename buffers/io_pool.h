#pragma once
// The capture's IoBuffers: a fixed set of records and one range of memory
// they take their room from, as much as their chunks need, and give back
// once written. Room is taken lowest in memory first: while the writer
// keeps up the same few pages serve every buffer, and the range's pages are
// only committed as far as a stalled disc makes the buffers pile up.
//
// Threads and locks: the capture (on the user-interface thread) takes
// records and room and hands buffers over; the writer thread writes them
// and gives them back. Taking, shrinking and giving back room, and HasRoom,
// run with the owner's lock held (the capture's app->stateLock,
// capture/io_buffers.h) or while no other thread uses the pool. The
// record count in use and the bytes held are atomic, read by the status
// line and by waits without the lock.
// Create, Destroy and Reset run while no other thread uses the pool.

#include <atomic>
#include <cstdint>
#include <vector>

#include "buffers/blocks.h"

// Where a buffer's data lies in memory matches where it lands in its file,
// modulo WriterBlockSize: the writer can then hand the device whole blocks
// straight from the buffer (see capture/writer_thread.h). Room is taken in
// whole blocks of this size.
inline constexpr uint32_t WriterBlockSize = 4096;

class IoBufferPool {
public:
    IoBufferPool() = default;
    IoBufferPool(const IoBufferPool&) = delete;
    IoBufferPool& operator=(const IoBufferPool&) = delete;

    // `records` records and `bytes` of room (whole blocks), committed as
    // they are first used. False, with nothing held, when memory runs out.
    bool Create(int records, uint64_t bytes);
    void Destroy();
    // Every record free and unlinked, all room free, the count 0.
    void Reset();

    // The first record; the others follow through nextInPool.
    IoBuffer* First() const { return records_; }

    // Gives `buffer` `bytes` (whole blocks, lowest in memory first); false
    // when no room of that size is left. Shrink keeps its first `bytes`
    // only; GiveBack returns them all.
    bool Take(IoBuffer* buffer, uint64_t bytes);
    void Shrink(IoBuffer* buffer, uint64_t bytes);
    void GiveBack(IoBuffer* buffer);
    // Whether `count` more buffers of `bytes` each could be had now.
    bool HasRoom(uint64_t bytes, int count) const;

    // How full the room is, in parts of `scale` (at least 1 while anything
    // is held).
    uint32_t Fullness(uint32_t scale) const;
    uint8_t* Memory() const { return memory_; }
    uint64_t Bytes() const { return bytes_; }
    uint64_t BytesInUse() const { return bytesInUse_.load(); }

    // Records taken and not yet written (or given back unwritten).
    uint32_t BuffersInUse() const { return buffersInUse_.load(); }
    void CountTaken(uint32_t n = 1) { buffersInUse_.fetch_add(n); }
    void CountReturned(uint32_t n = 1) { buffersInUse_.fetch_sub(n); }

private:
    uint8_t* end() const { return memory_ + bytes_; }

    IoBuffer* records_ = nullptr;
    int recordCount_ = 0;
    uint8_t* memory_ = nullptr;
    uint64_t bytes_ = 0;
    std::atomic<uint64_t> bytesInUse_{0};
    std::atomic<uint32_t> buffersInUse_{0};
    // The buffers holding room, in the order of their memory, so the gaps
    // between them are the free room; taking walks them from the start.
    // Reserved for every record up front, never grown while data flows.
    std::vector<IoBuffer*> held_;
};

// The room one transfer of the largest chunk takes, for the capture's I/O
// buffers and the player's staging reads alike: the chunk, its header and
// a sector's slack for a start inside a sector, in whole sectors when the
// files are written so; 0 when that passes a 32-bit transfer.
uint32_t ChunkSpanBytes(uint32_t largestChunk, uint32_t sector, bool sectorAligned);
