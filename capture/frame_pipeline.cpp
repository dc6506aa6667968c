// The worker that compresses a frame beside the user-interface thread. It
// waits for one job at a time: the user-interface thread posts the frame, does what the
// last frame left, and waits for the result, so the compressor is never
// called from two threads at once and its output is read only after it
// is complete.
#include "capture/frame_pipeline.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/status_line.h"
#include "capture/capture_engine.h"
#include "capture/frame_queue.h"
#include "capture/interleave.h"
#include "capture/segment_plan.h"

using namespace capture_engine;

namespace {

// What the last received frame left to do (user-interface thread only).
struct Owed {
    bool pump = false;
    bool status = false;
};
Owed owed;

class Worker {
public:
    ~Worker() { stop(); }

    void* compress(COMPVARS* vars, uint32_t flags, const void* bits, int* isKey, int32_t* size, void (*meanwhile)())
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
            job_ = Job{vars, flags, bits, 0, 0, nullptr};
            posted_ = true;
            done_ = false;
        }
        wake_.notify_one();
        meanwhile();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        *isKey = job_.isKey;
        *size = job_.size;
        return job_.result;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable())
                return;
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
        quit_ = false;
    }

private:
    struct Job {
        COMPVARS* vars;
        uint32_t flags;
        const void* bits;
        int isKey;
        int32_t size;
        void* result;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return posted_ || quit_; });
            if (quit_)
                return;
            posted_ = false;
            Job job = job_;
            lock.unlock();
            job.result = ICSeqCompressFrame(job.vars, job.flags, job.bits, &job.isKey, &job.size);
            lock.lock();
            job_ = job;
            done_ = true;
            finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::thread thread_;
    Job job_{};
    bool posted_ = false, done_ = false, quit_ = false;
};

Worker worker;

void payOwed()
{
    const Owed o = owed;
    owed = Owed{};
    // After a failure the capture only reports it: nothing more is written.
    if (o.pump && !app->stateFlags.Test(SF_ERROR) && !atEndOfPlan() && PumpInterleave() != 0)
        app->stateFlags.Set(SF_ERROR);
    if (o.status)
        ShowCaptureStatus(StatusKind::CaptureRunning);
}

} // namespace

void* CompressFrameAside(COMPVARS* vars, uint32_t flags, const void* bits, int* isKey, int32_t* size)
{
    if (!owed.pump && !owed.status)
        return ICSeqCompressFrame(vars, flags, bits, isKey, size);
    return worker.compress(vars, flags, bits, isKey, size, payOwed);
}

int PutReceivedFrame(const void* data, uint32_t size, uint32_t flags, double time)
{
    if (!app->compressor.hic || !app->stateFlags.Test(SF_AUDIO))
        return PutFrame(data, size, flags, time);
    // PutFrame with sound, its pump left for later.
    planNextFrame();
    if (atEndOfPlan())
        return -1;
    if (QueueFrame(data, size, flags, time) != 0)
        return -1; // told by QueueFrame
    owed.pump = true;
    return 0;
}

void ShowReceivedFrameStatus()
{
    if (app->compressor.hic)
        owed.status = true;
    else
        ShowCaptureStatus(StatusKind::CaptureRunning);
}

void FinishFramePipeline()
{
    owed.status = false; // the capture's own end shows its status
    payOwed();
}

void StopFramePipeline()
{
    owed = Owed{};
    worker.stop();
}
