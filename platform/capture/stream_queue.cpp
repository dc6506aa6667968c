/*
 * Passes filled buffers from the driver's threads to the sequence loop and the empty ones back. A
 * driver thread acquires a block, fills it and commits it; push() places it in the ring with the
 * losses noted since the last item and calls the wake function. The loop pops items and recycles
 * their blocks, which wakes a thread waiting in acquire(). After finish() the loop goes on popping
 * until drained() is true. One mutex guards the free lists, the ring and the losses, while the
 * totals and the stop flag are atomic. prepare() and release() take no lock, so no driver thread
 * may be using the queue then.
 */
#include "platform/capture/stream_queue.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace capture {

namespace {
// With pages of 4096 bytes, 1 and 4096 both give 4096, and 4097 gives 8192.
size_t roundToPages(size_t n) { return (n + PageSize() - 1) / PageSize() * PageSize(); }
} // namespace

StreamQueue::~StreamQueue() { release(); }

bool StreamQueue::prepare(uint32_t frameBytes, uint32_t frames, uint32_t audioBytes, uint32_t audioBuffers,
                          std::function<void()> wake, uint8_t silenceByte)
{
    release();
    // A size of 0 counts as 1, so each block still has a page and an address of its own.
    const size_t frameStep = roundToPages(frameBytes ? frameBytes : 1);
    const size_t audioStep = roundToPages(audioBytes ? audioBytes : 1);
    // Frame buffers are taken most recently freed first, so a capture that
    // keeps up touches only the few it has in use at once: the rest of the
    // pool (half a second of 4K frames is over 200 MB) is committed only
    // when a slow consumer needs it.
    videoMemory_ = VirtualAlloc(frameStep * frames, MEM_COMMIT_ON_USE);
    // One block more than the pool: the silence.
    audioMemory_ = audioBuffers ? VirtualAlloc(audioStep * (audioBuffers + 1)) : nullptr;
    // No audio buffers is a valid setup: audioMemory_ and silence_ then stay null.
    if (!videoMemory_ || (audioBuffers && !audioMemory_)) {
        release();
        return false;
    }
    for (uint32_t i = 0; i < frames; ++i)
        videoBlocks_.push_back(static_cast<uint8_t*>(videoMemory_) + i * frameStep);
    for (uint32_t i = 0; i < audioBuffers; ++i)
        audioBlocks_.push_back(static_cast<uint8_t*>(audioMemory_) + i * audioStep);
    if (audioBuffers) {
        silence_ = static_cast<uint8_t*>(audioMemory_) + audioBuffers * audioStep;
        std::memset(silence_, silenceByte, audioStep);
    }
    // The free lists start full, so blocks given back later fit without an allocation.
    freeVideo_ = videoBlocks_;
    freeAudio_ = audioBlocks_;
    // The extra slot keeps the size above the number of blocks, and above zero for the modulo: 3
    // frames and 4 audio buffers give 8 slots for at most 7 items.
    ring_.assign(frames + audioBuffers + 1, Item{});
    head_ = count_ = 0;
    finished_ = false;
    framesLost_ = 0;
    samplesLost_ = 0;
    framesLostAfterSound_ = 0;
    error_.clear();
    stopping_ = false;
    framesDropped_ = 0;
    samplesDropped_ = 0;
    wake_ = std::move(wake);
    return true;
}

// The dropped totals are left alone, so they can still be read afterwards; prepare() resets them.
void StreamQueue::release()
{
    VirtualFree(videoMemory_);
    VirtualFree(audioMemory_);
    videoMemory_ = audioMemory_ = nullptr;
    silence_ = nullptr;
    videoBlocks_.clear();
    audioBlocks_.clear();
    freeVideo_.clear();
    freeAudio_.clear();
    ring_.clear();
    head_ = count_ = 0;
}

uint8_t* StreamQueue::acquire(std::vector<uint8_t*>& pool, bool wait)
{
    std::unique_lock lock(mutex_);
    while (pool.empty()) {
        // A stop is looked at only when the pool is empty: a free block is still handed out while
        // stopping.
        if (!wait || stopping_)
            return nullptr;
        freed_.wait(lock);
    }
    uint8_t* block = pool.back();
    pool.pop_back();
    return block;
}

uint8_t* StreamQueue::acquireVideo(bool wait) { return acquire(freeVideo_, wait); }
uint8_t* StreamQueue::acquireAudio(bool wait) { return acquire(freeAudio_, wait); }

// Clearing the counts here makes each loss travel with exactly one item. The caller holds the
// lock.
void StreamQueue::handOverLosses(Item& item)
{
    item.framesLostBefore = framesLost_;
    item.samplesLostBefore = samplesLost_;
    item.framesLostAfterSound = framesLostAfterSound_;
    framesLost_ = 0;
    samplesLost_ = 0;
    framesLostAfterSound_ = 0;
}

void StreamQueue::push(const Item& item)
{
    {
        std::lock_guard lock(mutex_);
        // Every item holds a pool block, so the ring cannot overflow.
        Item& placed = ring_[(head_ + count_) % ring_.size()];
        placed = item;
        handOverLosses(placed);
        ++count_;
    }
    // Called without the lock, because a wake function that reached pop() would otherwise block on
    // the mutex this thread holds.
    if (wake_)
        wake_();
}

void StreamQueue::commitVideo(uint8_t* buffer, uint32_t bytes, uint64_t timeUs, bool keyFrame)
{
    push({true, buffer, bytes, timeUs, keyFrame});
}

void StreamQueue::commitAudio(uint8_t* buffer, uint32_t bytes, uint64_t endTimeUs)
{
    // For sound, the item's time is that of the block's end.
    push({false, buffer, bytes, endTimeUs, false});
}

void StreamQueue::frameDropped()
{
    ++framesDropped_;
    std::lock_guard lock(mutex_);
    // After lost sound it comes after that sound's silence.
    if (samplesLost_ > 0)
        ++framesLostAfterSound_;
    else
        ++framesLost_;
}

void StreamQueue::audioDropped(uint32_t samples)
{
    samplesDropped_ += samples;
    std::lock_guard lock(mutex_);
    samplesLost_ += samples;
}

void StreamQueue::releaseVideo(uint8_t* buffer)
{
    std::lock_guard lock(mutex_);
    freeVideo_.push_back(buffer);
    // Both pools share this condition. Waking a single thread could pick one that waits for the
    // other pool, and the right one would sleep on.
    freed_.notify_all();
}

void StreamQueue::releaseAudio(uint8_t* buffer)
{
    std::lock_guard lock(mutex_);
    freeAudio_.push_back(buffer);
    freed_.notify_all();
}

void StreamQueue::finish(const std::string& error)
{
    {
        std::lock_guard lock(mutex_);
        // The first call decides the error; later ones change nothing and wake nobody.
        if (finished_)
            return;
        finished_ = true;
        error_ = error;
    }
    if (wake_)
        wake_();
}

// Does not wait. False means either nothing yet or the end, and drained() tells which.
bool StreamQueue::pop(Item& item)
{
    std::lock_guard lock(mutex_);
    if (count_ == 0) {
        // What was lost after the last buffer, once nothing more comes.
        if (!finished_ || (framesLost_ == 0 && samplesLost_ == 0 && framesLostAfterSound_ == 0))
            return false;
        // The closing item has no data, so recycle() ignores it. Its losses are cleared with it,
        // and the next pop() returns false.
        item = Item{};
        handOverLosses(item);
        return true;
    }
    item = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return true;
}

void StreamQueue::recycle(const Item& item)
{
    if (!item.data)
        return;
    if (item.video)
        releaseVideo(item.data);
    else
        releaseAudio(item.data);
}

// Losses not yet popped also count as left over, so the loop cannot end before the closing item.
// `error` is written only on true.
bool StreamQueue::drained(std::string& error)
{
    std::lock_guard lock(mutex_);
    if (!finished_ || count_ != 0 || framesLost_ != 0 || samplesLost_ != 0 || framesLostAfterSound_ != 0)
        return false;
    error = error_;
    return true;
}

void StreamQueue::requestStop()
{
    stopping_ = true;
    // A thread in acquire() may have read the flag as false and not yet be asleep. Taking the lock
    // waits until it sleeps, so the notification cannot fall in between and be lost.
    std::lock_guard lock(mutex_);
    freed_.notify_all();
}

} // namespace capture
