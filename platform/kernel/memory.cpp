// Whole-page memory. Blocks are committed at allocation (MAP_POPULATE) so a
// recording never waits on a page fault while frames arrive.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace {
std::mutex blocksMutex;
std::unordered_map<const void*, size_t>& blocks()
{
    static std::unordered_map<const void*, size_t> map;
    return map;
}
} // namespace

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* VirtualAlloc(size_t bytes)
{
    if (bytes == 0) {
        SetLastError(EINVAL);
        return nullptr;
    }
    const size_t page = PageSize();
    const size_t rounded = (bytes + page - 1) / page * page;
    if (rounded < bytes) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                     -1, 0);
    if (p == MAP_FAILED) {
        SetLastError(errno);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(blocksMutex);
    blocks()[p] = rounded;
    return p;
}

void VirtualFree(void* block)
{
    if (!block)
        return;
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(blocksMutex);
        auto it = blocks().find(block);
        if (it == blocks().end())
            return;
        size = it->second;
        blocks().erase(it);
    }
    ::munmap(block, size);
}

size_t VirtualSize(const void* block)
{
    std::lock_guard<std::mutex> lock(blocksMutex);
    auto it = blocks().find(block);
    return it == blocks().end() ? 0 : it->second;
}
