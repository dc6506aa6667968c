#pragma once
// A stream sink for video alone, for driving a capture driver without a
// capture window: every frame goes into one buffer, sound is refused, and
// the end of the stream can be waited for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/capture_driver.h"

class VideoOnlySink : public capture::StreamSink {
public:
    explicit VideoOnlySink(size_t frameBytes) : frame_(frameBytes) {}
    uint8_t* acquireVideo(bool) override { return frame_.data(); }
    void releaseVideo(uint8_t*) override {}
    uint8_t* acquireAudio(bool) override { return nullptr; }
    void commitAudio(uint8_t*, uint32_t, uint64_t) override {}
    void releaseAudio(uint8_t*) override {}
    void audioDropped(uint32_t) override {}
    void finish(const std::string&) override
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // Until the stream has ended, or the sink wants it to stop, for at most
    // `most`; then ready for the next stream.
    void waitForEnd(std::chrono::milliseconds most = std::chrono::hours(24))
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, most, [this] { return finished_ || stopping(); });
        finished_ = false;
    }

protected:
    // For subclasses whose stopping() changes: wakes a waitForEnd() to look.
    void notify()
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    std::vector<uint8_t> frame_;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};
