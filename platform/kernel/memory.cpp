// Whole-page memory. Blocks are committed at allocation (MAP_POPULATE) so a
// recording never waits on a page fault while frames arrive; pools sized
// for a worst case they seldom reach ask for commitment on first use.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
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

namespace {

// The size of the system's large pages (transparent huge pages), or 0.
size_t largePageSize()
{
    static const size_t size = [] {
        unsigned long long n = 0;
        if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
            if (std::fscanf(f, "%llu", &n) != 1)
                n = 0;
            std::fclose(f);
        }
        return static_cast<size_t>(n);
    }();
    return size;
}

// `bytes` (whole pages) starting on a large-page boundary, marked for large
// pages and populated; nullptr when the system has none to give.
void* largePages(size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const size_t large = largePageSize();
    if (large <= PageSize() || (large & (large - 1)) != 0 || bytes < large || bytes > SIZE_MAX - large)
        return nullptr;
    void* raw = ::mmap(nullptr, bytes + large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<char*>(raw);
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + large - 1) & ~(large - 1));
    if (aligned > start)
        ::munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + bytes + large - (aligned + bytes));
    if (tail)
        ::munmap(aligned + bytes, tail);
    if (::madvise(aligned, bytes, MADV_HUGEPAGE) != 0) {
        ::munmap(aligned, bytes);
        return nullptr;
    }
    bool populated = false;
#ifdef MADV_POPULATE_WRITE
    populated = ::madvise(aligned, bytes, MADV_POPULATE_WRITE) == 0;
#endif
    if (!populated) {
        // A write to each page commits it (the contents stay zero).
        volatile char* p = aligned;
        for (size_t i = 0; i < bytes; i += PageSize())
            p[i] = 0;
    }
    return aligned;
#else
    (void)bytes;
    return nullptr;
#endif
}

} // namespace

void* VirtualAlloc(size_t bytes, uint32_t flags)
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
    void* p = (flags & MEM_LARGE_PAGES) ? largePages(rounded) : nullptr;
    if (!p && (flags & MEM_COMMIT_ON_USE))
        p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    else if (!p)
        p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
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
