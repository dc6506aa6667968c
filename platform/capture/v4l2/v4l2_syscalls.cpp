/*
 * Holds the table of calls through which the driver reaches the kernel. The wrappers pass their
 * arguments straight on, so results and errno come back unchanged. Callers fetch the current table
 * through V4l2System(), which a replacement table can redirect.
 */
#include "platform/capture/v4l2/v4l2_syscalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

// O_CLOEXEC keeps a program started by this process from inheriting the open device.
int sysOpen(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int sysClose(int fd) { return ::close(fd); }
int sysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* sysMmap(void* a, size_t n, int prot, int flags, int fd, off_t off) { return ::mmap(a, n, prot, flags, fd, off); }
int sysMunmap(void* a, size_t n) { return ::munmap(a, n); }
int sysPoll(struct pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }

std::vector<std::string> sysListDevices()
{
    std::vector<int> numbers;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "video", 5) != 0)
                continue;
            char* end = nullptr;
            const long n = std::strtol(e->d_name + 5, &end, 10);
            // Needs digits right up to the end of the name: "video10" gives 10, while "video" and
            // "video0x" are passed over.
            if (end != e->d_name + 5 && *end == 0 && n >= 0)
                numbers.push_back(static_cast<int>(n));
        }
        closedir(dir);
    }
    // Sorted as numbers, so video2 comes before video10; as text it would come after.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> paths;
    for (int n : numbers)
        paths.push_back("/dev/video" + std::to_string(n));
    return paths;
}

const V4l2Syscalls systemCalls{sysOpen, sysClose, sysIoctl, sysMmap, sysMunmap, sysPoll, sysListDevices};
const V4l2Syscalls* current = &systemCalls;

} // namespace

const V4l2Syscalls& V4l2System() { return *current; }
void SetV4l2Syscalls(const V4l2Syscalls* table) { current = table ? table : &systemCalls; }

} // namespace capture
