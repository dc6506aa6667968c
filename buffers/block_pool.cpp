/*
 * Finds blocks by walking the pool's records from the first, so the lowest free record is reused
 * first. Take and Release change a block's mark and the in-use count under one hold of the owner's
 * lock. Reset takes no lock and puts every record back at once.
 */
#include "buffers/block_pool.h"

VideoBlock* VideoBlockPool::Take()
{
    if (!records_)
        return nullptr;
    VideoBlock* taken = nullptr;
    EnterCriticalSection(*lock_);
    for (VideoBlock* b = records_; b; b = b->nextInPool) {
        if (b->inUse.load() != 0)
            continue;
        b->inUse = 1;
        b->nextInQueue = nullptr;
        inUse_.fetch_add(1);
        taken = b;
        break;
    }
    LeaveCriticalSection(*lock_);
    return taken;
}

void VideoBlockPool::Release(VideoBlock* block)
{
    // Each call must match one counted take: the count is unsigned, so a surplus release at 0
    // would wrap to 4294967295.
    EnterCriticalSection(*lock_);
    block->nextInQueue = nullptr;
    block->inUse = 0;
    inUse_.fetch_sub(1);
    LeaveCriticalSection(*lock_);
}

void VideoBlockPool::Reset()
{
    inUse_ = 0;
    for (VideoBlock* b = records_; b; b = b->nextInPool) {
        b->inUse = 0;
        b->nextInQueue = nullptr;
        // Release leaves this pointer as it was; only Reset clears it here.
        b->ioBuffer = nullptr;
    }
}

bool AudioBlockPool::Create(int count, size_t dataBytes, uint32_t capacity, uint32_t allocFlags, CriticalSection& lock)
{
    if (!BlockPool::Create(count, dataBytes, allocFlags, lock))
        return false;
    // Nothing checks capacity against dataBytes, so the caller must keep it within the allocated
    // size.
    for (AudioBlock* b = records_; b; b = b->nextInPool)
        b->capacity = capacity;
    return true;
}

AudioBlock* AudioBlockPool::Take(bool reservedOnly)
{
    if (!records_)
        return nullptr;
    AudioBlock* taken = nullptr;
    EnterCriticalSection(*lock_);
    // A filling block wins over a free one and is returned without being counted again; finding it
    // also ends the second loop before its first step.
    for (AudioBlock* b = records_; b && !taken; b = b->nextInPool)
        if (b->state.load() == AUDIO_BLOCK_FILLING)
            taken = b;
    for (AudioBlock* b = records_; b && !taken && !reservedOnly; b = b->nextInPool)
        if (b->state.load() == AUDIO_BLOCK_FREE) {
            b->state = AUDIO_BLOCK_TAKEN;
            b->nextInQueue = nullptr;
            inUse_.fetch_add(1);
            taken = b;
        }
    LeaveCriticalSection(*lock_);
    return taken;
}

void AudioBlockPool::Release(AudioBlock* block)
{
    EnterCriticalSection(*lock_);
    block->nextInQueue = nullptr;
    // Size, copied and fillLimit keep their old values until Reset, so whoever takes the block
    // next must set them.
    block->state.store(AUDIO_BLOCK_FREE);
    inUse_.fetch_sub(1);
    LeaveCriticalSection(*lock_);
}

uint32_t AudioBlockPool::FreeCount() const
{
    // Without the lock this is a snapshot that may be outdated on return.
    uint32_t free = 0;
    for (const AudioBlock* b = records_; b; b = b->nextInPool)
        free += b->state.load() == AUDIO_BLOCK_FREE;
    return free;
}

void AudioBlockPool::Reset()
{
    inUse_ = 0;
    for (AudioBlock* b = records_; b; b = b->nextInPool) {
        b->size = 0;
        b->copied = 0;
        b->fillLimit = 0;
        b->state = AUDIO_BLOCK_FREE;
        b->nextInQueue = nullptr;
    }
}
