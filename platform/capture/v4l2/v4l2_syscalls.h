#pragma once
// The system calls the V4L2 driver makes, as a table, so tests can put a
// scripted device behind them. Failing calls return -1 (MAP_FAILED for
// mmap) and set errno, as the kernel's do.

#include <poll.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace capture {

struct V4l2Syscalls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
    // The device nodes to look at, in driver-number order (/dev/video*).
    std::vector<std::string> (*listDevices)();
};

// The table in use; the system's unless a test installed one.
const V4l2Syscalls& V4l2System();
// nullptr puts the system's calls back. The table must outlive its use.
void SetV4l2Syscalls(const V4l2Syscalls* table);

} // namespace capture
