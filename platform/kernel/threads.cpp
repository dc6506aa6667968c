// Threads, semaphores and sleeping.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

class Thread {
public:
    std::thread thread;
    pid_t tid = 0;
};

HTHREAD CreateThread(std::function<void()> body)
{
    auto* t = new Thread;
    std::promise<pid_t> started;
    auto tidReady = started.get_future();
    try {
        // The promise is captured by reference and lives in this call's frame, so CreateThread
        // must not return before the new thread has delivered its id; the get() below waits for
        // that.
        t->thread = std::thread([body = std::move(body), &started]() mutable {
            started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
            body();
        });
    } catch (...) {
        delete t;
        SetLastError(EAGAIN);
        return nullptr;
    }
    // The priority is set per kernel thread, so its id must be known before
    // the caller can raise it.
    t->tid = tidReady.get();
    return t;
}

bool SetThreadPriority(HTHREAD thread, ThreadPriority priority)
{
    if (!thread)
        return false;
    const int nice = priority == THREAD_PRIORITY_ABOVE_NORMAL ? -5 : 0;
    // On Linux, PRIO_PROCESS with a kernel thread id changes that one thread, not the whole
    // process.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread->tid), nice) != 0) {
        SetLastError(errno);
        return false;
    }
    return true;
}

int GetThreadNice(HTHREAD thread)
{
    // -1 is a valid nice value as well as the error result, so errno is cleared to let the caller
    // tell them apart.
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread->tid));
}

bool RaiseCurrentThreadPriority(int* previous)
{
    const id_t self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        return false;
    *previous = now;
    // A thread at -10, say, stays there, and the restore later sets the same -10 again.
    if (now <= -5)
        return true;
    if (::setpriority(PRIO_PROCESS, self, -5) != 0) {
        SetLastError(errno);
        return false;
    }
    return true;
}

void RestoreCurrentThreadPriority(int previous)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), previous);
}

void JoinThread(HTHREAD thread)
{
    if (!thread)
        return;
    if (thread->thread.joinable())
        thread->thread.join();
    delete thread;
}

bool Semaphore::Release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ >= 1)
            return false;
        count_ = 1;
    }
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex.
    cv_.notify_one();
    return true;
}

WaitResult Semaphore::Wait(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (milliseconds == INFINITE) {
        // The condition is tested before sleeping and after each wake-up, so an earlier Release is
        // not missed and a spurious wake-up does not end the wait.
        cv_.wait(lock, [this] { return count_ > 0; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return count_ > 0; })) {
        return WAIT_TIMEOUT;
    }
    // Taking the count under the lock lets one release admit one waiter.
    count_ = 0;
    return WAIT_OBJECT_0;
}

int Semaphore::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
