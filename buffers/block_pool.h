#pragma once
// A fixed pool of VideoBlocks or AudioBlocks: the records in one block of
// memory, each with its own data, and the count of those in use (the
// status line shows the player's). Nothing is allocated while data flows.
//
// Threads and locks: taking and releasing a block holds the lock the owner
// gave to Create (the capture's and the player's pools: app->stateLock), so
// the mark, the count and any queue the owner changes under the same lock
// move together; the lock may already be held (it is recursive). In-use
// marks and states are atomic: a search reads them without the lock, and a
// block is only ever taken by one thread per pool (the user-interface
// thread for the capture's, the reader thread for the player's). Create,
// Destroy and Reset run while no other thread uses the pool.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "buffers/blocks.h"
#include "platform/kernel/kernel.h"

template <class Block>
class BlockPool {
public:
    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // `count` blocks of `dataBytes` each (VirtualAlloc `allocFlags`),
    // guarded by `lock`. False, with nothing held, when memory runs out.
    bool Create(int count, size_t dataBytes, uint32_t allocFlags, CriticalSection& lock)
    {
        Destroy();
        lock_ = &lock;
        if (count <= 0)
            return false;
        records_ = static_cast<Block*>(VirtualAlloc(sizeof(Block) * static_cast<size_t>(count)));
        if (!records_)
            return false;
        count_ = count;
        for (int i = 0; i < count; ++i) {
            new (&records_[i]) Block();
            records_[i].nextInPool = i + 1 < count ? &records_[i + 1] : nullptr;
        }
        for (Block* b = records_; b; b = b->nextInPool)
            if (!(b->data = static_cast<uint8_t*>(VirtualAlloc(dataBytes, allocFlags)))) {
                Destroy();
                return false;
            }
        return true;
    }

    void Destroy()
    {
        for (int i = 0; i < count_; ++i) {
            VirtualFree(records_[i].data);
            std::destroy_at(&records_[i]);
        }
        VirtualFree(records_);
        records_ = nullptr;
        count_ = 0;
        inUse_ = 0;
    }

    // The first record; the others follow through nextInPool.
    Block* First() const { return records_; }
    int Count() const { return count_; }

    // Blocks taken and not yet given back.
    uint32_t InUse() const { return inUse_.load(); }
    void CountTaken(uint32_t n = 1) { inUse_.fetch_add(n); }
    void CountReturned(uint32_t n = 1) { inUse_.fetch_sub(n); }

protected:
    CriticalSection* lock_ = nullptr;
    Block* records_ = nullptr;
    int count_ = 0;
    std::atomic<uint32_t> inUse_{0};
};

class VideoBlockPool : public BlockPool<VideoBlock> {
public:
    // A free block, marked in use, unlinked and counted; nullptr when none
    // is free.
    VideoBlock* Take();
    // Marks `block` (out of every queue) free and uncounts it.
    void Release(VideoBlock* block);
    // Every block free and unlinked, the count 0.
    void Reset();
};

class AudioBlockPool : public BlockPool<AudioBlock> {
public:
    // As BlockPool::Create; every block takes up to `capacity` bytes of samples.
    bool Create(int count, size_t dataBytes, uint32_t capacity, uint32_t allocFlags, CriticalSection& lock);
    // The block being filled (AUDIO_BLOCK_FILLING, the player's) as it is;
    // else, unless `reservedOnly`, a free block marked taken, unlinked and
    // counted. nullptr when there is none.
    AudioBlock* Take(bool reservedOnly = false);
    // Marks `block` (out of every queue) free and uncounts it.
    void Release(AudioBlock* block);
    // Blocks free now.
    uint32_t FreeCount() const;
    // The capacity of the blocks (0 while there are none).
    uint32_t Capacity() const { return records_ ? records_->capacity : 0; }
    // Every block free, empty and unlinked, the count 0.
    void Reset();
};
