// The bytes of the I/O buffers: one range of memory that the buffers take
// their room from, as much as their chunks need, and give back once
// written. Room is taken lowest in memory first: while the writer keeps up
// the same few pages serve every buffer, and the range's pages are only
// committed as far as a stalled disc makes the buffers pile up.
//
// The buffers holding room are kept in the order of their memory, so the
// gaps between them are the free room; taking walks them from the start.
// There are at most IoBufferRecords of them, and while the writer keeps up
// only a few.
#include "capture/io_buffers.h"

#include <algorithm>
#include <vector>

#include "state/app_state.h"

namespace {

std::vector<IoBuffer*> held; // by memory; reserved up front, never grown while data flows

uint64_t roundToBlocks(uint64_t n) { return (n + WriterBlockSize - 1) / WriterBlockSize * WriterBlockSize; }

uint8_t* poolEnd() { return app->ioPoolMemory + app->ioPoolBytes; }

} // namespace

bool IoPoolCreate(uint64_t bytes)
{
    IoPoolDestroy();
    bytes = roundToBlocks(bytes);
    if (bytes == 0)
        return true;
    app->ioPoolMemory = static_cast<uint8_t*>(VirtualAlloc(bytes, MEM_COMMIT_ON_USE));
    if (!app->ioPoolMemory)
        return false;
    app->ioPoolBytes = bytes;
    held.reserve(IoBufferRecords);
    return true;
}

void IoPoolDestroy()
{
    VirtualFree(app->ioPoolMemory);
    app->ioPoolMemory = nullptr;
    app->ioPoolBytes = 0;
    IoPoolReset();
}

// The records may be gone already (they are freed with their pool): only
// the list is emptied here, ResetBuffers clears the records.
void IoPoolReset()
{
    held.clear();
    app->ioPoolBytesInUse = 0;
}

bool IoPoolTake(IoBuffer* buffer, uint64_t bytes)
{
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (!app->ioPoolMemory || bytes > app->ioPoolBytes || bytes > UINT32_MAX || held.size() >= held.capacity())
        return false;
    uint8_t* from = app->ioPoolMemory;
    auto at = held.begin();
    for (; at != held.end(); ++at) {
        if (static_cast<uint64_t>((*at)->memory - from) >= bytes)
            break;
        from = (*at)->memory + (*at)->extent;
    }
    if (at == held.end() && static_cast<uint64_t>(poolEnd() - from) < bytes)
        return false;
    buffer->memory = from;
    buffer->extent = static_cast<uint32_t>(bytes);
    held.insert(at, buffer);
    app->ioPoolBytesInUse += bytes;
    return true;
}

void IoPoolShrink(IoBuffer* buffer, uint64_t bytes)
{
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (!buffer->memory || bytes >= buffer->extent)
        return;
    app->ioPoolBytesInUse -= buffer->extent - bytes;
    buffer->extent = static_cast<uint32_t>(bytes);
}

void IoPoolGiveBack(IoBuffer* buffer)
{
    if (!buffer->memory)
        return;
    auto at = std::lower_bound(held.begin(), held.end(), buffer,
                               [](const IoBuffer* a, const IoBuffer* b) { return a->memory < b->memory; });
    if (at != held.end() && *at == buffer)
        held.erase(at);
    app->ioPoolBytesInUse -= buffer->extent;
    buffer->memory = nullptr;
    buffer->extent = 0;
}

bool IoPoolHasRoom(uint64_t bytes, int count)
{
    bytes = std::max<uint64_t>(roundToBlocks(bytes), WriterBlockSize);
    if (count <= 0)
        return true;
    if (held.size() + static_cast<size_t>(count) > held.capacity())
        return false;
    uint64_t fits = 0;
    const uint8_t* from = app->ioPoolMemory;
    for (const IoBuffer* b : held) {
        fits += static_cast<uint64_t>(b->memory - from) / bytes;
        from = b->memory + b->extent;
    }
    if (from)
        fits += static_cast<uint64_t>(poolEnd() - from) / bytes;
    return fits >= static_cast<uint64_t>(count);
}

uint64_t IoPoolLargestTake() { return roundToBlocks(app->ioBufferSize) + WriterBlockSize; }

uint32_t IoPoolFullness()
{
    const uint64_t pool = app->ioPoolBytes;
    if (pool == 0)
        return 0;
    const uint64_t used = std::min<uint64_t>(app->ioPoolBytesInUse, pool);
    return static_cast<uint32_t>((used * IoBufferCount + pool - 1) / pool);
}
