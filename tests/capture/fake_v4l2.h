/*
 * Plays a capture device for the driver, which reaches it through a table of functions in place of
 * the system calls. The constructor installs the table, and its static functions find the one live
 * object through instance(). VIDIOC_S_FMT fixes the frame layout, VIDIOC_REQBUFS makes the
 * buffers, VIDIOC_QUERYBUF and fMmap hand them out, VIDIOC_QBUF queues them and VIDIOC_STREAMON
 * starts the clock. From then on fPoll waits until the next frame is due and VIDIOC_DQBUF fills
 * the buffer queued longest. The public settings choose the faults on the way.
 */
#pragma once
// A scripted V4L2 device behind the driver's system-call table: formats,
// sizes, intervals, inputs, standards, controls and mmap streaming paced
// like a real device, with interruptions, timeouts and a device that goes
// away on cue.

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/v4l2/v4l2_syscalls.h"
#include "platform/kernel/kernel.h"

// A control as a device describes it: whole steps from 0 to `maximum`.
inline v4l2_queryctrl ControlRecord(uint32_t id, const char* name, uint32_t type, int32_t maximum, int32_t defaultValue)
{
    v4l2_queryctrl q{};
    q.id = id;
    // At most one byte less than the field is copied into a zeroed record, so a name that is too
    // long is cut and still ends in a zero.
    std::strncpy(reinterpret_cast<char*>(q.name), name, sizeof q.name - 1);
    q.type = type;
    q.maximum = maximum;
    q.step = 1;
    q.default_value = defaultValue;
    return q;
}

class FakeV4l2 {
public:
    // An invented number, as no real file is opened. Fd + 1 stands for the metadata node, and
    // VIDIOC_QUERYCAP tells the two apart by it.
    static constexpr int Fd = 42;
    // What the driver sees once the device is gone: DequeueFails gives ENODEV from VIDIOC_DQBUF,
    // PollError gives POLLERR from fPoll and EIO from VIDIOC_DQBUF. Queuing a buffer fails with
    // ENODEV in either case.
    enum class Loss { None, DequeueFails, PollError };

    struct Format {
        uint32_t pixelFormat;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
    };

    // Configuration, set before use.
    std::string path = "/dev/video0";
    std::string card = "Fake Capture Card";
    // 65536 x 65536: a size no frame buffer can hold, which must not be offered.
    std::vector<Format> formats = {{V4L2_PIX_FMT_YUYV, {{320, 240}, {640, 480}, {65536, 65536}}},
                                   {V4L2_PIX_FMT_BGR24, {{320, 240}}},
                                   {V4L2_PIX_FMT_MJPEG, {{640, 480}}},
                                   {V4L2_PIX_FMT_NV12, {{320, 240}}}}; // one we cannot record
    // Set it before the driver sets the format: pix_ takes it over only in VIDIOC_S_FMT, while
    // fill() subtracts the present value.
    uint32_t padding = 64;                                             // bytes after every row, as some drivers have
    uint32_t periodUs = 20000;
    // -1 keeps the device for good and 0 loses it before the first frame. The count runs on over a
    // stop and a new start.
    int lossAfter = -1; // frames handed out before the device goes away
    Loss loss = Loss::None;
    bool refuseStreamOn = false;
    bool hiccups = true;   // EINTR, timeouts and EAGAIN now and then
    uint32_t eioEvery = 0; // every n-th frame is a glitch: DQBUF hands its buffer out and fails with EIO
    // A device that lies: its lists never end (the same control comes back
    // again and again), its names fill their fields without an end, its
    // menu control runs to INT_MAX, and a frame is always ready.
    bool hostile = false;

    // What the driver did.
    int input = 0;
    v4l2_std_id standard = V4L2_STD_PAL;
    // Sorted by id, which is the order in which VIDIOC_QUERYCTRL walks through them.
    std::map<uint32_t, int> controls = {{V4L2_CID_BRIGHTNESS, 128}, {V4L2_CID_AUTOGAIN, 1}};
    int streamOns = 0, opens = 0, closes = 0;
    uint32_t framesHandedOut = 0;

    FakeV4l2()
    {
        pix_.width = 320;
        pix_.height = 240;
        pix_.pixelformat = V4L2_PIX_FMT_YUYV;
        // Works from the three fields above, so they have to be set first.
        fixSizes(pix_);
        instance() = this;
        // Filled by position, so this order must match the members of V4l2Syscalls.
        table_ = {fOpen, fClose, fIoctl, fMmap, fMunmap, fPoll, fList};
        capture::SetV4l2Syscalls(&table_);
    }
    ~FakeV4l2()
    {
        // The table is a member of this object, so it is taken out before the object goes.
        capture::SetV4l2Syscalls(nullptr);
        instance() = nullptr;
    }
    // Device nodes listed: ours, a node that only carries metadata, and one
    // that cannot be opened.
    std::vector<std::string> nodes() const { return {path, "/dev/video1", "/dev/video2"}; }

private:
    // The functions in the table have no object argument, so they get it from here; only one fake
    // can live at a time.
    static FakeV4l2*& instance()
    {
        static FakeV4l2* f = nullptr;
        return f;
    }
    // Returns -1 with errno set, as a system call does, so a handler can fail in one statement.
    static int fail(int code)
    {
        errno = code;
        return -1;
    }
    // Derives the row and image sizes from format, width and height. YUYV at 320 x 240 with 64
    // bytes of padding has rows of 640 + 64 = 704 bytes and an image of 168960. MJPEG has no rows,
    // and its size is only an upper bound for a frame.
    void fixSizes(v4l2_pix_format& p) const
    {
        const uint32_t bpp = p.pixelformat == V4L2_PIX_FMT_BGR24 ? 3 : 2;
        p.field = V4L2_FIELD_NONE;
        if (p.pixelformat == V4L2_PIX_FMT_MJPEG) {
            p.bytesperline = 0;
            p.sizeimage = p.width * p.height;
        } else {
            p.bytesperline = p.width * bpp + padding;
            p.sizeimage = p.bytesperline * p.height;
        }
    }
    // Frame n is taken half a period after the n-th period began.
    uint64_t dueUs(uint64_t n) const { return streamOnUs_ + n * periodUs + periodUs / 2; }
    // Compared with the frames handed out, so a frame that failed with EIO does not bring the loss
    // nearer.
    bool gone() const { return lossAfter >= 0 && framesHandedOut >= static_cast<uint32_t>(lossAfter); }

    static int fOpen(const char* p, int)
    {
        FakeV4l2* f = instance();
        if (p == f->path || std::string(p) == "/dev/video1") {
            ++f->opens;
            return std::string(p) == "/dev/video1" ? Fd + 1 : Fd;
        }
        // Also the answer for /dev/video2, which is listed but does not open.
        return fail(ENOENT);
    }
    static int fClose(int) { return ++instance()->closes, 0; }
    static std::vector<std::string> fList() { return instance()->nodes(); }
    static void* fMmap(void*, size_t length, int, int, int, off_t offset)
    {
        FakeV4l2* f = instance();
        // Undoes the shift in VIDIOC_QUERYBUF: the offset is a token for the buffer's index, so
        // 2097152 means buffer 2.
        const size_t i = static_cast<size_t>(offset) >> 20;
        // The length has to be exactly the one VIDIOC_QUERYBUF reported.
        if (i >= f->buffers_.size() || length != f->buffers_[i].size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return f->buffers_[i].data();
    }
    // Nothing to release, since the memory belongs to `buffers_`. A mapping is good only until the
    // next VIDIOC_REQBUFS replaces them.
    static int fMunmap(void*, size_t) { return 0; }

    static int fPoll(pollfd* p, nfds_t, int timeoutMs)
    {
        FakeV4l2* f = instance();
        // Taken under the lock but waited for outside it, so other threads can still queue buffers
        // or stop the stream during the wait.
        uint64_t due;
        {
            std::lock_guard lock(f->mutex_);
            ++f->polls_;
            // Tested before the hiccups, so that every poll after the loss reports the error.
            if (f->gone() && f->loss == Loss::PollError) {
                p->revents = POLLERR;
                return 1;
            }
            // Polls 7, 14, 21 are interrupted and 11, 22, 33 time out. Poll 77 would be both, and
            // the interruption comes first.
            if (f->hiccups && f->polls_ % 7 == 0)
                return fail(EINTR);
            if (f->hiccups && f->polls_ % 11 == 0)
                return 0; // a timeout
            due = f->dueUs(f->sequence_);
        }
        const uint64_t now = MonotonicUs();
        if (due > now) {
            // Sleeps until the frame is due or the timeout ends, whichever is sooner. A negative
            // timeout turns into a huge unsigned number, so the frame's time decides.
            const uint64_t wait = std::min<uint64_t>(due - now, static_cast<uint64_t>(timeoutMs) * 1000);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            // The timeout ended first. With a period of 20000 the first frame is due 10 ms after
            // the start, so a poll of 5 ms made right then gives 0.
            if (MonotonicUs() < due)
                return 0;
        }
        // Says only that a frame is due; with no buffer queued, VIDIOC_DQBUF still answers EAGAIN.
        p->revents = POLLIN;
        return 1;
    }

    static int fIoctl(int fd, unsigned long request, void* arg)
    {
        FakeV4l2* f = instance();
        // Held for the whole request, so nothing in ioctl() may wait or take the lock again.
        std::lock_guard lock(f->mutex_);
        return f->ioctl(fd, request, arg);
    }

    int ioctl(int fd, unsigned long request, void* arg)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            *c = {};
            std::strncpy(reinterpret_cast<char*>(c->card), card.c_str(), sizeof c->card - 1);
            // These cover the whole device and are the same for both nodes. Only device_caps shows
            // that Fd + 1 carries metadata and no video.
            c->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                              V4L2_CAP_STREAMING;
            c->device_caps = fd == Fd ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                      : V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            // The index wraps around, so the list has no end and the driver needs a bound of its
            // own.
            if (hostile) {
                d->pixelformat = formats[d->index % formats.size()].pixelFormat;
                return 0;
            }
            // EINVAL is how a V4L2 list ends, here and in the other enumerations.
            if (d->index >= formats.size())
                return fail(EINVAL);
            d->pixelformat = formats[d->index].pixelFormat;
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            for (const Format& fm : formats)
                if (fm.pixelFormat == s->pixel_format && (hostile || s->index < fm.sizes.size())) {
                    // The remainder matters only to a hostile device; otherwise the index is
                    // already known to be in range.
                    const auto& size = fm.sizes[s->index % fm.sizes.size()];
                    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                    s->discrete = {size.first, size.second};
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            if (i->index >= 2 && !hostile)
                return fail(EINVAL);
            i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // A time per frame, not a rate: 1/25 s first, then 1/50 s.
            i->discrete = i->index == 0 ? v4l2_fract{1, 25} : v4l2_fract{1, 50};
            return 0;
        }
        case VIDIOC_G_FMT: static_cast<v4l2_format*>(arg)->fmt.pix = pix_; return 0;
        case VIDIOC_S_FMT: {
            // The buffers were made for the present format, so it cannot change while they are in
            // use.
            if (streaming_)
                return fail(EBUSY);
            v4l2_pix_format& want = static_cast<v4l2_format*>(arg)->fmt.pix;
            bool known = false;
            for (const Format& fm : formats)
                for (const auto& s : fm.sizes)
                    known = known ||
                            (fm.pixelFormat == want.pixelformat && s.first == want.width && s.second == want.height);
            if (!known) { // the nearest thing, as drivers do
                want.pixelformat = V4L2_PIX_FMT_YUYV;
                want.width = 320;
                want.height = 240;
            }
            fixSizes(want);
            // The driver reads the corrected format from its own structure, and the same values
            // govern later buffers and frames.
            pix_ = want;
            return 0;
        }
        case VIDIOC_G_PARM:
        case VIDIOC_S_PARM: {
            auto* p = static_cast<v4l2_streamparm*>(arg);
            p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            // The wish is kept for requestedPeriod(), but the answer is the device's own pace:
            // 20000 / 1000000 is 1/50 s.
            if (request == VIDIOC_S_PARM)
                requestedPeriod_ = p->parm.capture.timeperframe;
            p->parm.capture.timeperframe = {periodUs, 1000000};
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            if (streaming_)
                return fail(EBUSY);
            // At most 4 buffers whatever is asked for, each sized by the present format, so the
            // format has to be set first. A count of 0 frees them all.
            buffers_.assign(std::min<uint32_t>(r->count, 4), std::vector<uint8_t>(pix_.sizeimage));
            r->count = static_cast<uint32_t>(buffers_.size());
            queued_.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (b->index >= buffers_.size())
                return fail(EINVAL);
            b->length = static_cast<uint32_t>(buffers_[b->index].size());
            b->m.offset = b->index << 20;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (gone())
                return fail(ENODEV);
            if (b->index >= buffers_.size())
                return fail(EINVAL);
            // Buffers are filled in the order they were queued.
            queued_.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            if (gone())
                return fail(loss == Loss::DequeueFails ? ENODEV : EIO);
            // Every fourth call fails before a buffer leaves the queue, so trying again loses
            // nothing. The calls are counted only while `hiccups` is on.
            if (hiccups && ++dequeues_ % 4 == 0)
                return fail(EAGAIN);
            if (!streaming_ || queued_.empty() || (!hostile && MonotonicUs() < dueUs(sequence_)))
                return fail(EAGAIN);
            b->index = queued_.front();
            queued_.pop_front();
            // With eioEvery = 5 this hits frames 4, 9 and 14. The buffer has left the queue and
            // its index is filled in although the call fails, so the driver must queue it again or
            // run short of buffers.
            if (eioEvery && sequence_ % eioEvery == eioEvery - 1) {
                b->flags = V4L2_BUF_FLAG_ERROR;
                b->sequence = static_cast<uint32_t>(sequence_++);
                return fail(EIO);
            }
            fill(buffers_[b->index], sequence_);
            // An MJPEG length that differs from frame to frame, 1003 bytes for frame 3, shows
            // whether the driver uses bytesused and not the buffer's size.
            b->bytesused = pix_.pixelformat == V4L2_PIX_FMT_MJPEG ? 1000 + sequence_ : pix_.sizeimage;
            b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            // The time at which the frame was due, not the time it was fetched, so stamps stay
            // evenly spaced when the driver is late. 1234567 becomes 1 s and 234567 microseconds.
            const uint64_t stamp = dueUs(sequence_);
            b->timestamp.tv_sec = static_cast<time_t>(stamp / 1000000);
            b->timestamp.tv_usec = static_cast<suseconds_t>(stamp % 1000000);
            b->sequence = sequence_++;
            ++framesHandedOut;
            return 0;
        }
        case VIDIOC_STREAMON:
            // Refused before anything changes, so `streamOns` counts only real starts.
            if (refuseStreamOn)
                return fail(EBUSY);
            streaming_ = true;
            ++streamOns;
            // Each start begins again with frame 0 and a new time base, while framesHandedOut goes
            // on.
            sequence_ = 0;
            streamOnUs_ = MonotonicUs();
            return 0;
        case VIDIOC_STREAMOFF:
            streaming_ = false;
            // Stopping takes every buffer out of the queue, so the driver has to queue them again
            // before the next start.
            queued_.clear();
            return 0;
        case VIDIOC_ENUMINPUT: {
            auto* in = static_cast<v4l2_input*>(arg);
            const char* names[] = {"Composite", "S-Video"};
            if (in->index >= 2 && !hostile)
                return fail(EINVAL);
            if (hostile)
                std::memset(in->name, 'I', sizeof in->name);
            else
                std::strcpy(reinterpret_cast<char*>(in->name), names[in->index]);
            in->type = V4L2_INPUT_TYPE_CAMERA;
            in->std = V4L2_STD_PAL | V4L2_STD_NTSC | V4L2_STD_SECAM;
            return 0;
        }
        case VIDIOC_G_INPUT: *static_cast<int*>(arg) = input; return 0;
        case VIDIOC_S_INPUT: input = *static_cast<int*>(arg); return 0;
        case VIDIOC_G_STD: *static_cast<v4l2_std_id*>(arg) = standard; return 0;
        case VIDIOC_S_STD: standard = *static_cast<v4l2_std_id*>(arg); return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            // The id asked for is ignored and the same control comes back each time; a walk that
            // waits for EINVAL would not end.
            if (hostile) {
                *q = {};
                q->id = V4L2_CID_POWER_LINE_FREQUENCY;
                std::memset(q->name, 'C', sizeof q->name);
                q->type = V4L2_CTRL_TYPE_MENU;
                q->maximum = INT32_MAX;
                q->step = 1;
                return 0;
            }
            const uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
            // With the flag this finds the first id above the given one, without it the first id
            // not below it. Starting from 0 with the flag gives brightness, then automatic gain,
            // then EINVAL.
            auto it = controls.upper_bound((q->id & V4L2_CTRL_FLAG_NEXT_CTRL) ? after : after - 1);
            if (it == controls.end())
                return fail(EINVAL);
            // Any id other than brightness is described as the gain switch, so a control added to
            // the map needs a case of its own here.
            const bool brightness = it->first == V4L2_CID_BRIGHTNESS;
            *q = ControlRecord(it->first, brightness ? "Brightness" : "Gain, Automatic",
                               brightness ? V4L2_CTRL_TYPE_INTEGER : V4L2_CTRL_TYPE_BOOLEAN, brightness ? 255 : 1,
                               brightness ? 128 : 1);
            return 0;
        }
        case VIDIOC_G_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            // An unknown id reads as 0; asking with count first keeps the read from adding it to
            // the map.
            c->value = controls.count(c->id) ? controls.at(c->id) : 0;
            return 0;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            if (!hostile)
                return fail(ENOTTY);
            std::memset(m->name, 'M', sizeof m->name);
            return 0;
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(arg);
            // Stored without a check of the range, and an id not yet in the map is added.
            controls[c->id] = c->value;
            return 0;
        }
        // The error a real device gives for a request it does not know.
        default: return fail(ENOTTY);
        }
    }

    // Row r of frame n holds the byte (r + n); padding holds 0xEE.
    void fill(std::vector<uint8_t>& b, uint32_t n) const
    {
        if (pix_.pixelformat == V4L2_PIX_FMT_MJPEG) {
            std::memset(b.data(), static_cast<int>(n & 0xFF), b.size());
            return;
        }
        // The bytes that carry the picture: 704 - 64 = 640 for YUYV at 320 wide.
        const uint32_t row = pix_.bytesperline - padding;
        for (uint32_t r = 0; r < pix_.height; ++r) {
            uint8_t* p = b.data() + static_cast<size_t>(r) * pix_.bytesperline;
            // The byte wraps at 256: row 250 of frame 10 holds 260 & 255 = 4. It changes with both
            // row and frame, so a shifted row or an old frame can be told.
            std::memset(p, static_cast<int>((r + n) & 0xFF), row);
            std::memset(p + row, 0xEE, padding);
        }
    }

    std::mutex mutex_;
    capture::V4l2Syscalls table_{};
    v4l2_pix_format pix_{};
    std::vector<std::vector<uint8_t>> buffers_;
    std::deque<uint32_t> queued_;
    bool streaming_ = false;
    uint64_t streamOnUs_ = 0;
    // Number of the next frame, which also fixes when it is due.
    uint64_t sequence_ = 0;
    uint64_t polls_ = 0, dequeues_ = 0;
    v4l2_fract requestedPeriod_{};

public:
    // Holds zeros until the driver has sent a VIDIOC_S_PARM.
    v4l2_fract requestedPeriod() const { return requestedPeriod_; }
};
