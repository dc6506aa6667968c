/*
 * Hands out stretches of one memory range, in whole blocks, to a fixed set of buffer records by
 * first fit. Free room is recorded nowhere: it is the gaps between neighbours in held_, so taking,
 * giving back and counting room all rely on that list staying in memory order. Until Create has
 * made a range, Take fails.
 */
#include "buffers/io_pool.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/kernel/kernel.h"

namespace {

uint64_t roundToBlocks(uint64_t n) { return (n + WriterBlockSize - 1) / WriterBlockSize * WriterBlockSize; }

} // namespace

bool IoBufferPool::Create(int records, uint64_t bytes)
{
    Destroy();
    if (records <= 0)
        return false;
    records_ = static_cast<IoBuffer*>(VirtualAlloc(sizeof(IoBuffer) * static_cast<size_t>(records)));
    if (!records_)
        return false;
    recordCount_ = records;
    for (int i = 0; i < records; ++i) {
        // VirtualAlloc gives raw memory, so each record is constructed in place here and destroyed
        // by hand in Destroy.
        new (&records_[i]) IoBuffer();
        records_[i].nextInPool = i + 1 < records ? &records_[i + 1] : nullptr;
    }
    held_.reserve(static_cast<size_t>(records));
    bytes = roundToBlocks(bytes);
    if (bytes == 0)
        return true;
    memory_ = static_cast<uint8_t*>(VirtualAlloc(bytes, MEM_COMMIT_ON_USE));
    if (!memory_) {
        Destroy();
        return false;
    }
    bytes_ = bytes;
    return true;
}

void IoBufferPool::Destroy()
{
    VirtualFree(memory_);
    memory_ = nullptr;
    bytes_ = 0;
    for (int i = 0; i < recordCount_; ++i)
        std::destroy_at(&records_[i]);
    VirtualFree(records_);
    records_ = nullptr;
    recordCount_ = 0;
    held_.clear();
    bytesInUse_ = 0;
    buffersInUse_ = 0;
}

void IoBufferPool::Reset()
{
    // Clearing a vector keeps its capacity, so Take can still insert without reallocating after a
    // reset.
    held_.clear();
    bytesInUse_ = 0;
    buffersInUse_ = 0;
    for (IoBuffer* b = records_; b; b = b->nextInPool) {
        b->inUse = 0;
        b->fill = 0;
        b->chunks = 0;
        b->nextInQueue = nullptr;
        b->memory = nullptr;
        b->extent = 0;
    }
}

bool IoBufferPool::Take(IoBuffer* buffer, uint64_t bytes)
{
    // At least one block, even for 0 bytes, so no two held buffers share an address; 5000 bytes
    // become 8192.
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (!memory_ || bytes > bytes_ || bytes > UINT32_MAX || held_.size() >= held_.capacity())
        return false;
    uint8_t* from = memory_;
    auto at = held_.begin();
    for (; at != held_.end(); ++at) {
        // `from` is the end of the buffer before, so the difference is the gap in front of this
        // one.
        if (static_cast<uint64_t>((*at)->memory - from) >= bytes)
            break;
        from = (*at)->memory + (*at)->extent;
    }
    if (at == held_.end() && static_cast<uint64_t>(end() - from) < bytes)
        return false;
    buffer->memory = from;
    buffer->extent = static_cast<uint32_t>(bytes);
    // Inserting before the buffer that follows the gap keeps held_ sorted.
    held_.insert(at, buffer);
    bytesInUse_ += bytes;
    return true;
}

void IoBufferPool::Shrink(IoBuffer* buffer, uint64_t bytes)
{
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (!buffer->memory || bytes >= buffer->extent)
        return;
    // The tail given up joins the gap behind the buffer at once; its start, and so its place in
    // held_, stays.
    bytesInUse_ -= buffer->extent - bytes;
    buffer->extent = static_cast<uint32_t>(bytes);
}

void IoBufferPool::GiveBack(IoBuffer* buffer)
{
    if (!buffer->memory)
        return;
    // The search compares addresses, so `memory` may only be cleared after it.
    auto at = std::lower_bound(held_.begin(), held_.end(), buffer,
                               [](const IoBuffer* a, const IoBuffer* b) { return a->memory < b->memory; });
    if (at != held_.end() && *at == buffer)
        held_.erase(at);
    bytesInUse_ -= buffer->extent;
    buffer->memory = nullptr;
    buffer->extent = 0;
}

bool IoBufferPool::HasRoom(uint64_t bytes, int count) const
{
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (count <= 0)
        return true;
    if (held_.size() + static_cast<size_t>(count) > held_.capacity())
        return false;
    uint64_t fits = 0;
    const uint8_t* from = memory_;
    for (const IoBuffer* b : held_) {
        // A buffer cannot span two gaps, so each is divided by itself: 12288 free bytes hold one
        // buffer of 8192.
        fits += static_cast<uint64_t>(b->memory - from) / bytes;
        from = b->memory + b->extent;
    }
    if (from)
        fits += static_cast<uint64_t>(end() - from) / bytes;
    return fits >= static_cast<uint64_t>(count);
}

uint32_t IoBufferPool::Fullness(uint32_t scale) const
{
    if (bytes_ == 0)
        return 0;
    const uint64_t used = std::min<uint64_t>(bytesInUse_.load(), bytes_);
    // Rounded up: 1 block held of 1000 gives 1 at a scale of 100, not 0.
    return static_cast<uint32_t>((used * scale + bytes_ - 1) / bytes_);
}

uint32_t ChunkSpanBytes(uint32_t largestChunk, uint32_t sector, bool sectorAligned)
{
    // Summed in 64 bits so a huge chunk cannot wrap past the limit check below.
    uint64_t span = static_cast<uint64_t>(largestChunk) + sector + 8;
    if (sectorAligned)
        span = (span + sector - 1) / sector * sector;
    return span > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(span);
}
