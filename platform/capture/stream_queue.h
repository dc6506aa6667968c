#pragma once
// The buffers between a driver's threads and the sequence loop on the
// user-interface thread: two fixed pools (frames, audio) and one queue of
// filled buffers in the order the driver handed them over. Nothing is
// allocated while data flows.
//
// What the driver lost keeps its place: the frames and samples lost since
// the last buffer travel with the next one (or, at the end, alone), so the
// window can hand an empty frame or silence to its callbacks right where
// the loss happened.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/capture/capture_driver.h"

namespace capture {

class StreamQueue final : public StreamSink {
public:
    struct Item {
        bool video = false;
        uint8_t* data = nullptr;
        uint32_t bytes = 0;
        uint64_t timeUs = 0;
        bool key = false;
        // Lost just before this buffer, in this order: frames, sound, and
        // frames lost after that sound. An item with no data carries only
        // the losses after the last buffer of the stream.
        uint32_t framesLostBefore = 0;
        uint64_t samplesLostBefore = 0;
        uint32_t framesLostAfterSound = 0;
    };

    ~StreamQueue() override;
    // False when the memory cannot be had.
    // `silenceByte`: the value of a silent sample byte (0x80 for 8-bit PCM).
    bool prepare(uint32_t frameBytes, uint32_t frames, uint32_t audioBytes, uint32_t audioBuffers,
                 std::function<void()> wake, uint8_t silenceByte = 0);
    void release();

    // The user-interface side.
    bool pop(Item& item);
    void recycle(const Item& item);
    // True once the driver has finished and every buffer before that was
    // taken; `error` is the driver's message, empty for the time limit.
    bool drained(std::string& error);
    void requestStop();
    uint32_t framesDropped() const { return framesDropped_; }
    uint64_t samplesDropped() const { return samplesDropped_; }
    // audioBytes of silence, to stand in for lost sound.
    const uint8_t* silence() const { return silence_; }
    uint32_t frameBuffers() const { return static_cast<uint32_t>(videoBlocks_.size()); }
    uint32_t audioBuffers() const { return static_cast<uint32_t>(audioBlocks_.size()); }

    // StreamSink, for the driver's threads.
    uint8_t* acquireVideo(bool wait) override;
    void commitVideo(uint8_t* buffer, uint32_t bytes, uint64_t timeUs, bool keyFrame) override;
    void releaseVideo(uint8_t* buffer) override;
    void frameDropped() override;
    uint8_t* acquireAudio(bool wait) override;
    void commitAudio(uint8_t* buffer, uint32_t bytes, uint64_t endTimeUs) override;
    void releaseAudio(uint8_t* buffer) override;
    void audioDropped(uint32_t samples) override;
    void finish(const std::string& error) override;
    bool stopping() const override { return stopping_; }

private:
    uint8_t* acquire(std::vector<uint8_t*>& pool, bool wait);
    void push(const Item& item);
    // Moves what the device lost since the last item into `item` (under the lock).
    void handOverLosses(Item& item);

    std::mutex mutex_;
    std::condition_variable freed_;
    void* videoMemory_ = nullptr;
    void* audioMemory_ = nullptr;
    uint8_t* silence_ = nullptr;                      // the page-rounded block after the audio pool
    std::vector<uint8_t*> videoBlocks_, audioBlocks_; // every block of each pool
    std::vector<uint8_t*> freeVideo_, freeAudio_;
    std::vector<Item> ring_;
    size_t head_ = 0, count_ = 0;
    bool finished_ = false;
    uint32_t framesLost_ = 0; // since the last item pushed, in the order of Item
    uint64_t samplesLost_ = 0;
    uint32_t framesLostAfterSound_ = 0;
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> framesDropped_{0};
    std::atomic<uint64_t> samplesDropped_{0};
    std::function<void()> wake_;
};

} // namespace capture
