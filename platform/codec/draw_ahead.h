#pragma once
// Decoding ahead of the picture shown: a drawing decompressor given its
// frames a few before they are due decodes them on a thread of its own and
// converts them on another (the next frame decodes while the last one is
// converted), so that a picture that takes longer than a frame time to
// decode now and then is still ready when it is due. Frames go in in
// stream order and their pictures come out in the same order, one for
// every frame (a zero-length frame shows the picture before it again).
// A frame's bytes are read where they are: they must stay as they are
// until the frame has been shown or dropped (release()) or a reset().
// Used by the drawing half of the compression manager only; the caller's
// side runs on one thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codec/codec_backend.h"
#include "platform/codec/picture.h"

namespace codec {

class DrawAhead {
public:
    // `decoder` is the decompressor's own: this object uses it alone,
    // on its thread, until it is destroyed or reset. Pictures are
    // converted from the rectangle `source` of the decoded picture (the
    // whole picture when empty) to width x height.
    DrawAhead(Decompressor* decoder, int width, int height, RECT source);
    ~DrawAhead();
    DrawAhead(const DrawAhead&) = delete;
    DrawAhead& operator=(const DrawAhead&) = delete;

    // Frames to give before the first is shown: the lead, and the frames
    // the decoder holds back itself.
    int wanted() const { return wanted_; }
    // A frame in stream order. False when as many frames as `wanted` and
    // one more are already waiting to be shown.
    bool queue(const void* data, uint32_t size);
    // No more frames come: what the decoder holds back is given out.
    void drain();
    // Returns once every frame given so far is decoded (or the decoder
    // holds it back): before the clock starts, so that playback begins
    // with the frames ahead in hand rather than building them up while
    // frames come due.
    void settle();

    enum class Next { Picture, Same, Failed, Nothing };
    // The picture of the oldest frame not shown yet, waited for while it is
    // being made. Picture: `pixels` (width x height, rows of width words)
    // stay valid until release(); Same: the picture before stays; Failed:
    // the frame did not decode; Nothing: no frame is waiting.
    Next next(const uint32_t** pixels);
    // The oldest frame is done with: shown, or, when next() was not asked,
    // dropped unseen (its picture is not even converted if not yet made).
    // Returns once its bytes are no longer read.
    void release();
    // Everything waiting is dropped and the decoder starts afresh, as
    // after a seek.
    void reset();

private:
    enum class State { Pending, Decoded, Converting, Ready, Same, Failed };
    struct Slot {
        const void* data = nullptr;
        uint32_t size = 0;
        State state = State::Pending;
        int image = -1;
        Picture picture; // Decoded: the picture, kept by `held`
        std::shared_ptr<void> held;
    };

    void run();
    void convertLoop();
    void deliver(const Picture& picture);
    bool convertInto(const Picture& picture, size_t image);
    void settleConverted(Slot& slot, uint64_t seq, size_t image, bool converted);
    Slot& at(uint64_t seq) { return slots_[seq % slots_.size()]; }
    bool idleLocked() const { return !busy_ && nextJob_ == back_ && !drainAsked_; }

    Decompressor* decoder_;
    const int width_, height_;
    RECT source_;
    int heldBack_ = 0; // frames the decoder itself holds back
    int wanted_ = 0;
    Converter converter_;

    std::mutex lock_;
    std::condition_variable workWake_, doneWake_, convertWake_;
    std::vector<Slot> slots_;
    std::vector<std::vector<uint32_t>> images_;
    std::vector<bool> imageFree_;
    uint64_t front_ = 0;        // the oldest frame not yet released
    uint64_t back_ = 0;         // the next frame queued
    uint64_t nextJob_ = 0;      // the next frame the thread decodes
    uint64_t fill_ = 0;         // where the next picture out of the decoder goes
    uint32_t owed_ = 0;         // pictures still coming for frames already gone
    uint64_t decoding_ = ~0ull; // the frame the thread is decoding, if any
    bool busy_ = false, converting_ = false, drainAsked_ = false, stop_ = false, resetAsked_ = false;
    bool waitingImage_ = false; // the decoding thread waits to convert a picture it cannot keep
    std::thread thread_, converterThread_;
};

} // namespace codec
