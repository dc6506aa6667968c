#include "player/read_ahead.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "app/app_state.h"

namespace {

// Start sets Queued, the helper sets Running and then Done, and taking or discarding returns to
// Idle.
enum class Stage { Idle, Queued, Running, Done };

// One read at a time: the reader consumes one buffer while the other is
// being filled, and more than that would only hold memory.
struct Helper {
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Stage::Idle;
    bool quit = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    bool ok = false;
    uint32_t got = 0;
    // A file whose discarded read could not be given back: it no longer
    // stands where the reader left it, so its next read must fail.
    HANDLE misplaced = INVALID_HANDLE_VALUE;
    std::thread thread;

    // A read already running is finished before the join returns; one still queued is dropped,
    // since run() tests quit first.
    ~Helper()
    {
        {
            std::lock_guard hold(lock);
            quit = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        std::unique_lock hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return quit || stage == Stage::Queued; });
            if (quit)
                return;
            // Set before the lock is released: from here on discard() can no longer cancel the
            // read and must wait for it.
            stage = Stage::Running;
            const HANDLE f = file;
            uint8_t* const into = buffer;
            const uint32_t n = size;
            hold.unlock();
            uint32_t read = 0;
            const bool success = ReadFile(f, into, n, &read);
            hold.lock();
            ok = success;
            got = read;
            stage = Stage::Done;
            changed.notify_all();
        }
    }

    // With the lock held: no read outstanding afterwards, and the file of
    // a finished one moved back to where the reader left it. False (and the
    // file marked misplaced) when it could not be moved back.
    bool discard(std::unique_lock<std::mutex>& hold)
    {
        if (stage == Stage::Queued)
            stage = Stage::Idle;
        changed.wait(hold, [this] { return stage != Stage::Running; });
        bool back = true;
        if (stage == Stage::Done && got > 0 && SetFilePointer(file, -static_cast<int64_t>(got), FILE_CURRENT) < 0) {
            misplaced = file;
            back = false;
        }
        stage = Stage::Idle;
        file = INVALID_HANDLE_VALUE;
        buffer = nullptr;
        return back;
    }
};

Helper& helper()
{
    static Helper h;
    return h;
}

} // namespace

void StartReadAhead(HANDLE file)
{
    Helper& h = helper();
    std::unique_lock hold(h.lock);
    h.discard(hold);
    if (file == INVALID_HANDLE_VALUE || file == h.misplaced || !app->stagingSpare || app->stagingReadSize == 0)
        return; // the reader reads for itself (a misplaced file fails it)
    if (!h.thread.joinable())
        h.thread = std::thread([&h] { h.run(); });
    h.file = file;
    h.buffer = app->stagingSpare;
    h.size = app->stagingReadSize;
    h.stage = Stage::Queued;
    h.changed.notify_all();
}

bool TakeReadAhead(HANDLE file, bool* ok, uint32_t* got)
{
    Helper& h = helper();
    std::unique_lock hold(h.lock);
    if (h.stage != Stage::Idle && (h.file != file || h.buffer != app->stagingSpare || h.size != app->stagingReadSize))
        h.discard(hold);
    // Read on from where it stands, the file would give the wrong bytes.
    if (file != INVALID_HANDLE_VALUE && file == h.misplaced) {
        h.misplaced = INVALID_HANDLE_VALUE;
        *ok = false;
        *got = 0;
        return true;
    }
    if (h.stage == Stage::Idle)
        return false;
    h.changed.wait(hold, [&h] { return h.stage == Stage::Done; });
    *ok = h.ok;
    *got = h.got;
    std::swap(app->stagingBuffer, app->stagingSpare);
    h.stage = Stage::Idle;
    h.file = INVALID_HANDLE_VALUE;
    h.buffer = nullptr;
    return true;
}

bool StopReadAhead()
{
    Helper& h = helper();
    std::unique_lock hold(h.lock);
    const bool back = h.discard(hold) && h.misplaced == INVALID_HANDLE_VALUE;
    h.misplaced = INVALID_HANDLE_VALUE; // told to the caller
    return back;
}
