#pragma once
// A stop request that a device's thread can sleep on beside the device
// itself: an eventfd, readable from the moment it is raised until it is
// cleared. So a thread waiting for a frame or for sound wakes at once for
// the stop, not at the end of a short timeout taken to look again.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace capture {

class StopWake {
public:
    StopWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~StopWake()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    // -1 when the system had no eventfd to give: the waits then keep their
    // timeouts.
    int fd() const { return fd_; }
    void raise()
    {
        const uint64_t one = 1;
        if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
            // Only a counter at its maximum refuses: it is raised already.
        }
    }
    void clear()
    {
        uint64_t count = 0;
        if (fd_ >= 0 && ::read(fd_, &count, sizeof count) < 0) {
            // Not raised: nothing to clear.
        }
    }

private:
    int fd_;
};

} // namespace capture
