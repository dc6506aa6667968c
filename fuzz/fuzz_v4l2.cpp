// The V4L2 driver against a device that lies: behind the driver's
// system-call table sits a plain working camera whose every answer the
// input may spoil, so formats, sizes, intervals, line lengths, image sizes,
// buffer counts, lengths and offsets, the index, flags, sequence and bytes
// used from DQBUF, and the names of the card, inputs, controls and menu
// items are whatever the input says, and so are the frame bytes. Whatever
// the device answers, the driver refuses, recovers or reports the device
// lost; it never reads past a buffer, never loops without end and never
// crashes. The frames it hands on go through the preview's conversions.
//
// Input: a stream of answers, taken in the order the driver asks. Each
// system call first takes a control byte (none left: the honest answer):
//   0                the honest answer;
//   1..15            the call fails with one of a table of errors;
//   16..255          the honest answer, then (byte & 7) + 1 patches of the
//                    answer's record, each a 16-bit offset (modulo the
//                    record's size) and 4 bytes written there; with bit 3
//                    set the call succeeds even where the honest device
//                    would have said no.
// A buffer handed out by DQBUF then takes a 16-bit length and that many
// bytes over its start. A few bytes at the very start choose what the
// driver is asked to do (see LLVMFuzzerTestOneInput).
#include <QApplication>
#include <QImage>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_syscalls.h"
#include "platform/codec/frame_image.h"
#include "platform/kernel/kernel.h"
#include "tests/capture/fake_v4l2.h"
#include "tests/capture/video_only_sink.h"

using namespace capture;

namespace {

constexpr int Fd = 7;

struct Answers {
    const uint8_t* p = nullptr;
    size_t left = 0;
    std::mutex mutex; // the preview and the stream's thread ask in turn, never together

    uint32_t take(size_t n)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < n && left; ++i, --left)
            v |= uint32_t(*p++) << (8 * i);
        return v;
    }
};
Answers answers;

// The device's own state: what an honest camera would answer.
struct Device {
    v4l2_pix_format pix{};
    uint32_t requested = 0;
    std::map<uint32_t, std::vector<uint8_t>> mapped; // by offset
    std::vector<uint32_t> queued;
    bool streaming = false;
    bool ready = true; // a frame is ready every other time it is asked for
    uint32_t sequence = 0;
    int input = 0;
    v4l2_std_id standard = V4L2_STD_PAL;

    void fix(v4l2_pix_format& p) const
    {
        const bool jpeg = p.pixelformat == V4L2_PIX_FMT_MJPEG;
        const uint32_t bpp = p.pixelformat == V4L2_PIX_FMT_BGR24 ? 3 : 2;
        p.field = V4L2_FIELD_NONE;
        p.bytesperline = jpeg ? 0 : p.width * bpp + 8;
        p.sizeimage = jpeg ? p.width * p.height : p.bytesperline * p.height;
    }
};
Device device;

const uint32_t Formats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_MJPEG,
                            V4L2_PIX_FMT_NV12};
const std::pair<uint32_t, uint32_t> Sizes[] = {{32, 24}, {64, 48}};
const int Errors[] = {EINVAL, EAGAIN, EIO,   ENODEV, EINTR,  EBUSY, ENOMEM, ENXIO,
                      ENOTTY, EFAULT, EPERM, ENOSPC, EINVAL, EIO,   EAGAIN};

int fail(int code)
{
    errno = code;
    return -1;
}

// The control byte: -1 to answer honestly, else an errno to fail with.
// Patches come after the honest answer, through spoil().
int verdict(uint8_t* control)
{
    *control = static_cast<uint8_t>(answers.take(1));
    return *control >= 1 && *control <= 15 ? Errors[*control - 1] : -1;
}

void spoil(uint8_t control, void* record, size_t size)
{
    if (control < 16)
        return;
    for (int n = (control & 7) + 1; n > 0; --n) {
        const size_t at = answers.take(2) % size;
        const uint32_t v = answers.take(4);
        std::memcpy(static_cast<uint8_t*>(record) + at, &v, std::min<size_t>(4, size - at));
    }
}

void name(uint8_t* field, size_t size, const char* text)
{
    std::strncpy(reinterpret_cast<char*>(field), text, size - 1);
}

int honest(unsigned long request, void* arg)
{
    Device& d = device;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        *c = {};
        name(c->card, sizeof c->card, "Hostile Camera");
        c->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (f->index >= std::size(Formats))
            return fail(EINVAL);
        f->pixelformat = Formats[f->index];
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        if (s->index >= std::size(Sizes))
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {Sizes[s->index].first, Sizes[s->index].second};
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        if (i->index >= 2)
            return fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = {1, i->index == 0 ? 25u : 50u};
        return 0;
    }
    case VIDIOC_G_FMT: static_cast<v4l2_format*>(arg)->fmt.pix = d.pix; return 0;
    case VIDIOC_S_FMT: {
        if (d.streaming)
            return fail(EBUSY);
        v4l2_pix_format& p = static_cast<v4l2_format*>(arg)->fmt.pix;
        d.fix(p);
        d.pix = p;
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = {1, 25};
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (d.streaming)
            return fail(EBUSY);
        d.requested = std::min<uint32_t>(r->count, 4);
        r->count = d.requested;
        d.queued.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.requested)
            return fail(EINVAL);
        b->length = d.pix.sizeimage;
        b->m.offset = b->index << 20;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.requested)
            return fail(EINVAL);
        d.queued.push_back(b->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!d.streaming || d.queued.empty() || !d.ready) {
            d.ready = true;
            return fail(EAGAIN);
        }
        d.ready = false;
        b->index = d.queued.front();
        d.queued.erase(d.queued.begin());
        b->bytesused = d.pix.sizeimage;
        b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        const uint64_t now = MonotonicUs();
        b->timestamp.tv_sec = static_cast<time_t>(now / 1000000);
        b->timestamp.tv_usec = static_cast<suseconds_t>(now % 1000000);
        b->sequence = d.sequence++;
        return 0;
    }
    case VIDIOC_STREAMON: d.streaming = true; return 0;
    case VIDIOC_STREAMOFF:
        d.streaming = false;
        d.queued.clear();
        return 0;
    case VIDIOC_ENUMINPUT: {
        auto* in = static_cast<v4l2_input*>(arg);
        if (in->index >= 2)
            return fail(EINVAL);
        name(in->name, sizeof in->name, in->index ? "S-Video" : "Composite");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        in->std = V4L2_STD_PAL | V4L2_STD_NTSC;
        return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = d.input; return 0;
    case VIDIOC_S_INPUT: d.input = *static_cast<int*>(arg); return 0;
    case VIDIOC_G_STD: *static_cast<v4l2_std_id*>(arg) = d.standard; return 0;
    case VIDIOC_S_STD: d.standard = *static_cast<v4l2_std_id*>(arg); return 0;
    case VIDIOC_QUERYCTRL: {
        // Brightness, then a menu (power line frequency).
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        const uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        const uint32_t id = after < V4L2_CID_BRIGHTNESS             ? V4L2_CID_BRIGHTNESS
                            : after < V4L2_CID_POWER_LINE_FREQUENCY ? V4L2_CID_POWER_LINE_FREQUENCY
                                                                    : 0;
        if (!(q->id & V4L2_CTRL_FLAG_NEXT_CTRL) || id == 0)
            return fail(EINVAL);
        const bool menu = id == V4L2_CID_POWER_LINE_FREQUENCY;
        *q = ControlRecord(id, menu ? "Power Line Frequency" : "Brightness",
                           menu ? V4L2_CTRL_TYPE_MENU : V4L2_CTRL_TYPE_INTEGER, menu ? 2 : 255, menu ? 1 : 128);
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        if (m->index > 2)
            return fail(EINVAL);
        name(m->name, sizeof m->name, m->index == 0 ? "Disabled" : m->index == 1 ? "50 Hz" : "60 Hz");
        return 0;
    }
    case VIDIOC_G_CTRL: static_cast<v4l2_control*>(arg)->value = 1; return 0;
    case VIDIOC_S_CTRL: return 0;
    default: return fail(ENOTTY);
    }
}

size_t recordSize(unsigned long request) { return _IOC_SIZE(request); }

int fIoctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(answers.mutex);
    if (fd != Fd)
        return fail(EBADF);
    uint8_t control;
    if (const int code = verdict(&control); code >= 0)
        return fail(code);
    int rc = honest(request, arg);
    spoil(control, arg, recordSize(request));
    if (control >= 16 && (control & 8))
        rc = 0;
    if (rc == 0 && request == VIDIOC_DQBUF) {
        // The frame's bytes, over what the buffer held.
        const auto* b = static_cast<v4l2_buffer*>(arg);
        auto it = device.mapped.find(b->index << 20);
        const uint32_t n = std::min<uint32_t>(answers.take(2), static_cast<uint32_t>(answers.left));
        if (it != device.mapped.end() && n) {
            std::memcpy(it->second.data(), answers.p, std::min<size_t>(n, it->second.size()));
        }
        answers.p += n;
        answers.left -= n;
    }
    return rc;
}

int fOpen(const char*, int) { return Fd; }
int fClose(int) { return 0; }

// Mappings of exactly the length asked for, so a sanitizer sees any read
// past one.
void* fMmap(void*, size_t length, int, int, int fd, off_t offset)
{
    std::lock_guard lock(answers.mutex);
    uint8_t control;
    if (const int code = verdict(&control); code >= 0 || fd != Fd || length == 0 || length > (64u << 20)) {
        errno = code >= 0 ? code : EINVAL;
        return MAP_FAILED;
    }
    auto& buffer = device.mapped[static_cast<uint32_t>(offset)];
    if (!buffer.empty()) {
        errno = EINVAL; // mapped twice
        return MAP_FAILED;
    }
    buffer.assign(length, 0x80);
    return buffer.data();
}

int fMunmap(void* address, size_t)
{
    std::lock_guard lock(answers.mutex);
    for (auto it = device.mapped.begin(); it != device.mapped.end(); ++it)
        if (it->second.data() == address) {
            device.mapped.erase(it);
            return 0;
        }
    std::abort(); // unmapping what was never mapped
}

int fPoll(pollfd* p, nfds_t, int)
{
    std::lock_guard lock(answers.mutex);
    uint8_t control;
    if (const int code = verdict(&control); code >= 0)
        return fail(code);
    switch (control >> 6) {
    case 1: return 0; // a time-out
    case 2: p->revents = POLLERR; return 1;
    default: p->revents = POLLIN; return 1;
    }
}

std::vector<std::string> fList() { return {"/dev/video0"}; }

const V4l2Syscalls Table = {fOpen, fClose, fIoctl, fMmap, fMunmap, fPoll, fList};

// Takes a few frames of the stream, then asks it to stop.
class Sink : public VideoOnlySink {
public:
    using VideoOnlySink::VideoOnlySink;
    void commitVideo(uint8_t*, uint32_t bytes, uint64_t, bool) override
    {
        if (bytes > frame_.size())
            std::abort();
        count();
    }
    void frameDropped() override { count(); }
    bool stopping() const override { return events_ >= 6; }

private:
    void count()
    {
        ++events_;
        notify();
    }
    std::atomic<int> events_{0};
};

void setUp()
{
    static int argc = 1;
    static char program[] = "fuzz";
    static char* argv[] = {program, nullptr};
    static QApplication* qt = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        SetV4l2Syscalls(&Table);
        return new QApplication(argc, argv);
    }();
    (void)qt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    // What to ask: the mode to switch to, how many preview frames, whether
    // to stream.
    const uint8_t mode = size > 0 ? data[0] : 0;
    const uint8_t plan = size > 1 ? data[1] : 0;
    {
        std::lock_guard lock(answers.mutex);
        answers.p = data + std::min<size_t>(size, 2);
        answers.left = size - std::min<size_t>(size, 2);
        device = Device{};
        device.pix.width = 64;
        device.pix.height = 48;
        device.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        device.fix(device.pix);
    }

    for (const DriverEntry& e : V4l2Devices()) {
        std::unique_ptr<CaptureDriver> driver = e.open();
        if (!driver)
            continue;
        auto* v4l2 = static_cast<V4l2Driver*>(driver.get());
        codec::FrameImage preview;
        auto show = [&] {
            std::vector<uint8_t> frame;
            std::string error;
            if (!v4l2->previewFrame(frame, error))
                return;
            const std::vector<uint8_t> block = v4l2->videoFormat();
            BITMAPINFOHEADER format;
            std::memcpy(&format, block.data(), sizeof format);
            QImage image;
            preview.convert(format, frame.data(), static_cast<uint32_t>(frame.size()), image);
        };
        for (int i = 0; i < (plan & 3) + 1; ++i)
            show();

        if (!v4l2->modes().empty()) {
            const V4l2Driver::Mode& m = v4l2->modes()[mode % v4l2->modes().size()];
            BITMAPINFOHEADER h = MakeVideoHeader(m.compression, m.width, m.height);
            if (plan & 4)
                h.biSizeImage = 0;
            v4l2->setVideoFormat(h, sizeof h);
            show();
        }

        for (const v4l2_input& in : v4l2->inputs())
            if (std::strlen(reinterpret_cast<const char*>(in.name)) >= sizeof in.name)
                std::abort();
        v4l2->setInput(v4l2->currentInput() == 0 ? 1 : 0);
        if (v4l2->currentStandard())
            v4l2->setStandard(V4L2_STD_NTSC);
        for (const V4l2Driver::Control& c : v4l2->controls()) {
            if (std::strlen(reinterpret_cast<const char*>(c.query.name)) >= sizeof c.query.name)
                std::abort();
            v4l2->setControl(c.query.id, c.value);
        }
        show();

        if (plan & 8) {
            const std::vector<uint8_t> block = v4l2->videoFormat();
            BITMAPINFOHEADER format;
            std::memcpy(&format, block.data(), sizeof format);
            Sink sink(format.biSizeImage);
            StreamRequest request;
            request.microSecPerFrame = 40000;
            std::string error;
            if (v4l2->startStream(request, &sink, error))
                sink.waitForEnd(std::chrono::seconds(2));
            v4l2->stopStream();
        }
        v4l2->stopPreview();
    }
    return 0;
}
