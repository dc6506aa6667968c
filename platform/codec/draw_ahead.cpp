#include "platform/codec/draw_ahead.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace codec {

namespace {

// Frames decoded ahead of the one shown: enough to ride out a picture that
// takes two or three frame times now and then, each a picture in memory.
constexpr int Lead = 3;
// Converted pictures: the one due next and the one being converted. The
// frames decoded beyond them wait as the decoder's pictures, which are
// smaller (a 4K picture converted is 33 MB, in 4:2:2 17 MB).
constexpr size_t Images = 2;

// Threads for the conversion: as many as the CPUs this process may use,
// within reason.
int conversionThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, 8);
}

} // namespace

DrawAhead::DrawAhead(Decompressor* decoder, int width, int height, RECT source)
    : decoder_(decoder), width_(width), height_(height), source_(source)
{
    heldBack_ = std::max(decoder_->delay(), 0);
    wanted_ = Lead + heldBack_;
    slots_.resize(static_cast<size_t>(wanted_) + 2);
    images_.resize(std::min(static_cast<size_t>(wanted_), Images));
    imageFree_.assign(images_.size(), true);
    converter_.setThreads(conversionThreads());
    thread_ = std::thread([this] { run(); });
    converterThread_ = std::thread([this] { convertLoop(); });
}

DrawAhead::~DrawAhead()
{
    {
        std::lock_guard l(lock_);
        stop_ = true;
    }
    workWake_.notify_all();
    doneWake_.notify_all();
    convertWake_.notify_all();
    thread_.join();
    converterThread_.join();
}

bool DrawAhead::queue(const void* data, uint32_t size)
{
    {
        std::lock_guard l(lock_);
        if (back_ - front_ >= slots_.size() - 1)
            return false;
        Slot& s = at(back_);
        s.data = data;
        s.size = data ? size : 0;
        s.state = s.size ? State::Pending : State::Same;
        s.image = -1;
        ++back_;
    }
    workWake_.notify_one();
    return true;
}

void DrawAhead::drain()
{
    {
        std::lock_guard l(lock_);
        drainAsked_ = true;
    }
    workWake_.notify_one();
}

void DrawAhead::settle()
{
    std::unique_lock l(lock_);
    // (A decoder that cannot keep its pictures waits for an image to be
    // shown: what it has made by then is all there is.)
    doneWake_.wait(l, [&] { return stop_ || resetAsked_ || waitingImage_ || (!busy_ && nextJob_ == back_); });
}

DrawAhead::Next DrawAhead::next(const uint32_t** pixels)
{
    std::unique_lock l(lock_);
    if (front_ == back_)
        return Next::Nothing;
    Slot& s = at(front_);
    doneWake_.wait(l, [&] {
        return stop_ || s.state == State::Ready || s.state == State::Same || s.state == State::Failed ||
               (s.state == State::Pending && idleLocked());
    });
    if (s.state == State::Pending) {
        // Everything given is decoded and the decoder still holds this
        // picture back for frames that have not come: it is shown when
        // they do no more than any other late picture would be, and the
        // one before stays. Its picture, when it comes, goes nowhere.
        s.state = State::Same;
        ++owed_;
    }
    switch (s.state) {
    case State::Ready: *pixels = images_[static_cast<size_t>(s.image)].data(); return Next::Picture;
    case State::Failed: return Next::Failed;
    default: return Next::Same;
    }
}

void DrawAhead::release()
{
    {
        std::unique_lock l(lock_);
        if (front_ == back_)
            return;
        Slot& s = at(front_);
        if (s.state == State::Ready) {
            imageFree_[static_cast<size_t>(s.image)] = true;
            s.state = State::Same;
            doneWake_.notify_all();
            convertWake_.notify_one();
        } else if (s.state == State::Decoded) {
            s.held.reset(); // dropped before it was converted
            s.state = State::Same;
        }
        // Its bytes go back to the caller: the thread must be past them.
        // The frames before it are decoded, so no picture the thread waits
        // to convert can be waiting for an image held after it.
        doneWake_.wait(l, [&] { return stop_ || (nextJob_ > front_ && decoding_ != front_); });
        if (s.state == State::Ready)
            imageFree_[static_cast<size_t>(s.image)] = true;
        else if (s.state == State::Decoded)
            s.held.reset();
        else if (s.state == State::Pending)
            ++owed_; // its picture is still to come out of the decoder
        // (a picture being converted is freed by the thread once it finds
        // its frame gone)
        s.state = State::Same;
        s.image = -1;
        ++front_;
        fill_ = std::max(fill_, front_);
    }
    doneWake_.notify_all();
    convertWake_.notify_one();
}

void DrawAhead::reset()
{
    {
        std::unique_lock l(lock_);
        resetAsked_ = true;
        doneWake_.notify_all();
        doneWake_.wait(l, [&] { return !busy_ && !converting_; });
        for (Slot& slot : slots_) {
            slot.held.reset();
            slot.state = State::Same;
        }
        front_ = nextJob_ = fill_ = back_;
        owed_ = 0;
        drainAsked_ = false;
        imageFree_.assign(images_.size(), true);
        resetAsked_ = false;
    }
    // The thread finds nothing to do until the next frame is queued.
    decoder_->flush();
}

void DrawAhead::run()
{
    std::unique_lock l(lock_);
    for (;;) {
        workWake_.wait(l, [&] { return stop_ || nextJob_ < back_ || drainAsked_; });
        if (stop_)
            return;
        busy_ = true;
        if (nextJob_ < back_) {
            const uint64_t seq = nextJob_++;
            const Slot& s = at(seq);
            const void* data = s.data;
            const uint32_t size = s.size;
            decoding_ = seq;
            l.unlock();
            Picture picture;
            const int got = size ? decoder_->decode(data, size, &picture) : 0;
            {
                // The bytes are the caller's again once decoded; the
                // picture is the decoder's own. What the frame came to is
                // settled at the same moment, so that a frame dropped now
                // is known to wait for a picture or not.
                std::lock_guard g(lock_);
                decoding_ = ~0ull;
                if (seq >= front_ && at(seq).state == State::Pending) {
                    if (got < 0)
                        at(seq).state = State::Failed;
                    // A decoder that holds nothing back gave this frame no
                    // picture (a placeholder frame): the one before stays,
                    // and the next picture is the next frame's.
                    else if (got == 0 && heldBack_ == 0)
                        at(seq).state = State::Same;
                }
            }
            doneWake_.notify_all();
            if (got > 0)
                deliver(picture);
            l.lock();
        } else {
            // Every frame given is decoded: what the decoder holds back
            // comes out now, and any frame still without a picture gets
            // none. The decoder then takes frames afresh.
            l.unlock();
            Picture picture;
            while (decoder_->drain(&picture) > 0)
                deliver(picture);
            decoder_->flush();
            l.lock();
            for (uint64_t seq = front_; seq < back_; ++seq)
                if (at(seq).state == State::Pending)
                    at(seq).state = State::Same;
            owed_ = 0;
            fill_ = back_;
            drainAsked_ = false;
        }
        busy_ = false;
        doneWake_.notify_all();
    }
}

void DrawAhead::deliver(const Picture& picture)
{
    std::unique_lock l(lock_);
    if (owed_ > 0) {
        --owed_; // its frame went before it came
        return;
    }
    // The oldest frame decoded that waits for its picture.
    uint64_t seq = std::max(fill_, front_);
    while (seq < nextJob_ && at(seq).state != State::Pending)
        ++seq;
    if (seq >= nextJob_)
        return;
    fill_ = seq + 1;
    // Kept (a reference, made at once) for the converting thread, and the
    // next frame decodes meanwhile.
    Slot& slot = at(seq);
    if ((slot.held = decoder_->holdLast(&slot.picture))) {
        slot.state = State::Decoded;
        l.unlock();
        convertWake_.notify_one();
        return;
    }
    // A decoder that cannot keep its picture: converted here, before the
    // next frame is decoded (the converter is one: the other thread waits).
    size_t image = 0;
    waitingImage_ = true;
    doneWake_.notify_all();
    doneWake_.wait(l, [&] {
        if (stop_ || resetAsked_)
            return true;
        image = static_cast<size_t>(std::find(imageFree_.begin(), imageFree_.end(), true) - imageFree_.begin());
        return !converting_ && image < imageFree_.size();
    });
    waitingImage_ = false;
    if (stop_ || resetAsked_)
        return;
    imageFree_[image] = false;
    slot.state = State::Converting;
    converting_ = true;
    l.unlock();
    const bool converted = convertInto(picture, image);
    l.lock();
    converting_ = false;
    convertWake_.notify_one();
    settleConverted(slot, seq, image, converted);
    l.unlock();
    doneWake_.notify_all();
}

void DrawAhead::convertLoop()
{
    std::unique_lock l(lock_);
    for (;;) {
        uint64_t seq = 0;
        size_t image = 0;
        convertWake_.wait(l, [&] {
            if (stop_)
                return true;
            if (resetAsked_ || converting_)
                return false;
            for (seq = front_; seq < back_ && at(seq).state != State::Decoded; ++seq) {}
            if (seq >= back_)
                return false;
            image = static_cast<size_t>(std::find(imageFree_.begin(), imageFree_.end(), true) - imageFree_.begin());
            return image < imageFree_.size();
        });
        if (stop_)
            return;
        Slot& slot = at(seq);
        imageFree_[image] = false;
        slot.state = State::Converting;
        const Picture picture = slot.picture;
        std::shared_ptr<void> held = std::move(slot.held);
        converting_ = true;
        l.unlock();
        const bool converted = convertInto(picture, image);
        held.reset();
        l.lock();
        converting_ = false;
        settleConverted(slot, seq, image, converted);
        doneWake_.notify_all();
    }
}

// Under the lock, after a conversion: the slot takes its image, unless it
// was given up (flushed or reset) meanwhile, when the image is free again.
void DrawAhead::settleConverted(Slot& slot, uint64_t seq, size_t image, bool converted)
{
    if (seq >= front_ && !resetAsked_) {
        slot.state = converted ? State::Ready : State::Failed;
        slot.image = converted ? static_cast<int>(image) : -1;
        if (!converted)
            imageFree_[image] = true;
    } else {
        imageFree_[image] = true;
    }
}

bool DrawAhead::convertInto(const Picture& picture, size_t image)
{
    std::vector<uint32_t>& pixels = images_[image];
    pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    RECT s = source_;
    if (s.right <= s.left || s.bottom <= s.top)
        s = RECT{0, 0, picture.width, picture.height};
    return converter_.convert(picture, s.left, s.top, s.right - s.left, s.bottom - s.top,
                              ImagePicture(reinterpret_cast<uint8_t*>(pixels.data()), width_, height_, width_ * 4),
                              true, true);
}

} // namespace codec
