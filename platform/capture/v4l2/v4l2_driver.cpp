#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_syscalls.h"

namespace capture {

namespace {

uint64_t monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The device formats the capture window can hand on, and how it names them.
uint32_t compressionOf(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV: return FCC_YUY2;
    case V4L2_PIX_FMT_UYVY: return FCC_UYVY;
    case V4L2_PIX_FMT_BGR24: return BI_RGB;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return FCC_MJPG;
    default: return UINT32_MAX;
    }
}

// Sizes offered where a device takes any size in a range.
constexpr struct {
    int w, h;
} CommonSizes[] = {{160, 120}, {320, 240}, {352, 288}, {640, 480}, {720, 480},
                   {720, 576}, {768, 576}, {800, 600}, {1280, 720}, {1920, 1080}};

// Sizes a device reports are believed only within this range, so no frame
// size computed from them can overflow.
constexpr uint32_t MaxSide = 16384;
bool sensibleSize(uint32_t w, uint32_t h) { return w > 0 && h > 0 && w <= MaxSide && h <= MaxSide; }

// Lists are read until the device says there is no more; a device that
// never says so would keep us asking for ever. No real device lists more
// formats, sizes, intervals, inputs, controls or menu items than this.
constexpr uint32_t MaxListed = 256;

// A name field of a device's record as a string: the device need not end it.
void endName(uint8_t* field, size_t size) { field[size - 1] = 0; }

bool capturesVideo(const v4l2_capability& cap)
{
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::string cardName(const v4l2_capability& cap)
{
    return std::string(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card),
                                                                         sizeof cap.card));
}

} // namespace

std::vector<DriverEntry> V4l2Devices()
{
    const V4l2Syscalls& sys = V4l2System();
    std::vector<DriverEntry> entries;
    for (const std::string& path : sys.listDevices()) {
        const int fd = sys.open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        const bool ok = sys.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && capturesVideo(cap);
        sys.close(fd);
        if (!ok)
            continue;
        std::string name = cardName(cap) + " (" + path + ")";
        if (name.size() > 79)
            name = cardName(cap).substr(0, 79 - path.size() - 3) + " (" + path + ")";
        entries.push_back({name, [path] { return OpenV4l2(path); }});
    }
    return entries;
}

std::unique_ptr<CaptureDriver> OpenV4l2(const std::string& path)
{
    auto driver = std::make_unique<V4l2Driver>();
    std::string error;
    if (!driver->open(path, error))
        return nullptr;
    return driver;
}

int V4l2Driver::xioctl(unsigned long request, void* arg) const
{
    int rc;
    do
        rc = V4l2System().ioctl(fd_, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

V4l2Driver::~V4l2Driver()
{
    stopStream();
    stopCapture();
    if (fd_ >= 0)
        V4l2System().close(fd_);
}

bool V4l2Driver::open(const std::string& path, std::string& error)
{
    path_ = path;
    fd_ = V4l2System().open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    v4l2_capability cap{};
    if (xioctl(VIDIOC_QUERYCAP, &cap) < 0 || !capturesVideo(cap)) {
        error = path + " is no video capture device.";
        return false;
    }
    card_ = cardName(cap);
    capabilities_ = cap.capabilities;
    audio_ = MakePcmFormat(44100, 16, 2);
    enumerateModes();
    if (!readFormat() || modes_.empty()) {
        error = path + " offers no picture format this program can record.";
        return false;
    }
    return true;
}

void V4l2Driver::enumerateModes()
{
    modes_.clear();
    auto intervalsOf = [this](uint32_t pf, int w, int h) {
        std::vector<v4l2_fract> list;
        v4l2_frmivalenum fi{};
        fi.pixel_format = pf;
        fi.width = static_cast<uint32_t>(w);
        fi.height = static_cast<uint32_t>(h);
        for (fi.index = 0; fi.index < MaxListed && xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi) == 0; ++fi.index) {
            if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                list.push_back(fi.discrete);
            } else {
                list.push_back(fi.stepwise.min);
                list.push_back(fi.stepwise.max);
                break;
            }
        }
        return list;
    };
    // A format or size listed again adds nothing, and the modes stay
    // within MaxListed however many the device lists.
    auto listed = [this](uint32_t pf, int w, int h) {
        return modes_.size() >= MaxListed || std::any_of(modes_.begin(), modes_.end(), [&](const Mode& m) {
                   return m.pixelFormat == pf && m.width == w && m.height == h;
               });
    };
    std::vector<uint32_t> formatsSeen;
    bool haveJpeg = false;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; desc.index < MaxListed && xioctl(VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        const uint32_t pf = desc.pixelformat;
        const uint32_t compression = compressionOf(pf);
        if (compression == UINT32_MAX || (compression == FCC_MJPG && haveJpeg) ||
            std::find(formatsSeen.begin(), formatsSeen.end(), pf) != formatsSeen.end())
            continue;
        formatsSeen.push_back(pf);
        haveJpeg = haveJpeg || compression == FCC_MJPG;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = pf;
        for (fs.index = 0; fs.index < MaxListed && xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const int w = static_cast<int>(fs.discrete.width), h = static_cast<int>(fs.discrete.height);
                if (sensibleSize(fs.discrete.width, fs.discrete.height) && (compression == BI_RGB || (w % 2) == 0) &&
                    !listed(pf, w, h))
                    modes_.push_back({pf, compression, w, h, intervalsOf(pf, w, h)});
                continue;
            }
            const auto& sw = fs.stepwise;
            for (auto s : CommonSizes) {
                const uint32_t w = static_cast<uint32_t>(s.w), h = static_cast<uint32_t>(s.h);
                if (w < sw.min_width || w > sw.max_width || h < sw.min_height || h > sw.max_height)
                    continue;
                if ((sw.step_width > 1 && (w - sw.min_width) % sw.step_width) ||
                    (sw.step_height > 1 && (h - sw.min_height) % sw.step_height) || listed(pf, s.w, s.h))
                    continue;
                modes_.push_back({pf, compression, s.w, s.h, intervalsOf(pf, s.w, s.h)});
            }
            break;
        }
    }
}

bool V4l2Driver::readFormat()
{
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_FMT, &f) < 0)
        return false;
    const auto listed = [&](const v4l2_pix_format& p) {
        return std::any_of(modes_.begin(), modes_.end(), [&](const Mode& m) {
            return m.pixelFormat == p.pixelformat && m.width == static_cast<int>(p.width) &&
                   m.height == static_cast<int>(p.height);
        });
    };
    if (compressionOf(f.fmt.pix.pixelformat) == UINT32_MAX || (!modes_.empty() && !listed(f.fmt.pix))) {
        // The device is set to something we cannot record: take the first
        // mode it offers that we can.
        bool set = false;
        for (const Mode& m : modes_) {
            v4l2_format want{};
            want.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            want.fmt.pix.width = static_cast<uint32_t>(m.width);
            want.fmt.pix.height = static_cast<uint32_t>(m.height);
            want.fmt.pix.pixelformat = m.pixelFormat;
            want.fmt.pix.field = V4L2_FIELD_ANY;
            if (xioctl(VIDIOC_S_FMT, &want) == 0 && listed(want.fmt.pix)) {
                f = want;
                set = true;
                break;
            }
        }
        if (!set)
            return false;
    }
    if (!sensibleSize(f.fmt.pix.width, f.fmt.pix.height))
        return false;
    if (modes_.empty())
        modes_.push_back({f.fmt.pix.pixelformat, compressionOf(f.fmt.pix.pixelformat),
                          static_cast<int>(f.fmt.pix.width), static_cast<int>(f.fmt.pix.height), {}});
    pix_ = f.fmt.pix;
    const uint32_t compression = compressionOf(pix_.pixelformat);
    format_ = MakeVideoHeader(compression, static_cast<int>(pix_.width), static_cast<int>(pix_.height));
    // The largest JPEG the device says it sends, believed up to twice a
    // 24-bit picture of its size: every frame buffer is that large.
    const uint64_t jpegRoom = uint64_t{pix_.width} * pix_.height * 6 + 65536;
    if (compression == FCC_MJPG && pix_.sizeimage)
        format_.biSizeImage = static_cast<uint32_t>(std::min<uint64_t>(pix_.sizeimage, jpegRoom));
    return true;
}

std::vector<uint8_t> V4l2Driver::videoFormat() const
{
    std::vector<uint8_t> block(sizeof format_);
    std::memcpy(block.data(), &format_, sizeof format_);
    return block;
}

bool V4l2Driver::setVideoFormat(const BITMAPINFOHEADER& h, uint32_t size)
{
    if (size < sizeof(BITMAPINFOHEADER) || h.biSize < sizeof(BITMAPINFOHEADER) || h.biHeight <= 0 || gone_)
        return false;
    if ((h.biCompression == BI_RGB && h.biBitCount != 24) ||
        ((h.biCompression == FCC_YUY2 || h.biCompression == FCC_UYVY) && h.biBitCount != 16))
        return false;
    const auto mode = std::find_if(modes_.begin(), modes_.end(), [&](const Mode& m) {
        return m.compression == h.biCompression && m.width == h.biWidth && m.height == h.biHeight;
    });
    if (mode == modes_.end())
        return false;
    if (h.biCompression != FCC_MJPG && h.biSizeImage != 0 &&
        h.biSizeImage != MakeVideoHeader(h.biCompression, h.biWidth, h.biHeight).biSizeImage)
        return false;

    stopPreview();
    const v4l2_pix_format previous = pix_;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(h.biWidth);
    f.fmt.pix.height = static_cast<uint32_t>(h.biHeight);
    f.fmt.pix.pixelformat = mode->pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    bool ok = xioctl(VIDIOC_S_FMT, &f) == 0;
    if (ok && f.fmt.pix.field == V4L2_FIELD_ALTERNATE) {
        // Fields one by one would give half pictures: ask for whole frames.
        f.fmt.pix.field = V4L2_FIELD_INTERLACED;
        ok = xioctl(VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.field != V4L2_FIELD_ALTERNATE;
    }
    ok = ok && f.fmt.pix.width == static_cast<uint32_t>(h.biWidth) &&
         f.fmt.pix.height == static_cast<uint32_t>(h.biHeight) && f.fmt.pix.pixelformat == mode->pixelFormat;
    if (!ok) {
        v4l2_format back{};
        back.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        back.fmt.pix = previous;
        xioctl(VIDIOC_S_FMT, &back);
        readFormat();
        return false;
    }
    return readFormat();
}

bool V4l2Driver::setAudioFormat(const WAVEFORMATEX& f)
{
    if (!ValidPcmFormat(f))
        return false;
    audio_ = f;
    audio_.cbSize = 0;
    return true;
}

std::string V4l2Driver::lossText(int code) const
{
    return "The capture device \"" + card_ + "\" (" + path_ + ") stopped working: " + std::strerror(code) + ".";
}

bool V4l2Driver::startCapture(uint32_t microSecPerFrame, std::string& error)
{
    const V4l2Syscalls& sys = V4l2System();
    auto fail = [&](const char* what) {
        const int code = errno;
        if (code == ENODEV || code == ENXIO) {
            gone_ = true;
            goneText_ = lossText(code);
            error = goneText_;
        } else {
            error = "The capture device \"" + card_ + "\" (" + path_ + ") " + what + ": " + std::strerror(code) + ".";
        }
        stopCapture();
        return false;
    };

    if (microSecPerFrame) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            const uint32_t g = std::gcd(microSecPerFrame, 1000000u);
            parm.parm.capture.timeperframe = {microSecPerFrame / g, 1000000u / g};
            if (xioctl(VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator)
                grantedPeriodUs_ = static_cast<uint32_t>(
                    static_cast<uint64_t>(parm.parm.capture.timeperframe.numerator) * 1000000u /
                    parm.parm.capture.timeperframe.denominator);
        }
    }

    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // Room for a quarter second at 30 frames per second, so a slow moment
    // on the user-interface thread does not cost frames.
    req.count = 8;
    if (xioctl(VIDIOC_REQBUFS, &req) < 0)
        return fail("refuses to stream");
    if (req.count < 2) {
        errno = ENOMEM;
        return fail("has not enough buffers");
    }
    if (req.count > VIDEO_MAX_FRAME) {
        errno = EINVAL;
        return fail("asks for too many buffers");
    }
    buffers_.assign(req.count, Buffer{});
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(VIDIOC_QUERYBUF, &b) < 0)
            return fail("refuses to stream");
        void* p = sys.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        if (p == MAP_FAILED)
            return fail("cannot share its buffers");
        buffers_[i] = {p, b.length};
        if (xioctl(VIDIOC_QBUF, &b) < 0)
            return fail("refuses to stream");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) < 0)
        return fail("refuses to stream");
    zeroUs_ = monotonicUs();
    streaming_ = true;
    return true;
}

void V4l2Driver::stopCapture()
{
    const V4l2Syscalls& sys = V4l2System();
    if (streaming_) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    if (buffers_.empty())
        return;
    for (Buffer& b : buffers_)
        if (b.start)
            sys.munmap(b.start, b.length);
    buffers_.clear();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    req.count = 0;
    xioctl(VIDIOC_REQBUFS, &req);
}

uint32_t V4l2Driver::convert(const uint8_t* source, uint32_t used, uint8_t* out, uint32_t room) const
{
    const uint32_t compression = compressionOf(pix_.pixelformat);
    if (compression == FCC_MJPG) {
        const uint32_t n = std::min(used, room);
        std::memcpy(out, source, n);
        return n;
    }
    // In 64 bits: the sizes and the line length are the device's word.
    const uint64_t w = pix_.width, h = pix_.height;
    const uint64_t bpp = compression == BI_RGB ? 3 : 2;
    const uint64_t rowBytes = w * bpp;
    const uint64_t stride = std::max<uint64_t>(pix_.bytesperline, rowBytes);
    const uint64_t outStride = compression == BI_RGB ? (rowBytes + 3) / 4 * 4 : rowBytes;
    if (outStride * h > room)
        return 0;
    for (uint64_t r = 0; r < h; ++r) {
        // BGR24 comes top-down; the DIB is bottom-up.
        uint8_t* dst = out + (compression == BI_RGB ? h - 1 - r : r) * outStride;
        const uint64_t offset = r * stride;
        if (offset + rowBytes <= used)
            std::memcpy(dst, source + offset, rowBytes);
        else
            std::memset(dst, compression == BI_RGB ? 0 : 0x80, rowBytes); // a short frame: grey, not garbage
        if (outStride > rowBytes)
            std::memset(dst + rowBytes, 0, outStride - rowBytes);
    }
    return static_cast<uint32_t>(outStride * h);
}

bool V4l2Driver::previewFrame(std::vector<uint8_t>& frame, std::string& error)
{
    if (gone_) {
        error = goneText_;
        return false;
    }
    if (!streaming_ && !startCapture(0, error))
        return false;
    int held = -1;
    v4l2_buffer last{};
    // No more frames than there are buffers: a device that always has
    // another one ready would keep us here for ever.
    for (size_t n = 0; n < buffers_.size(); ++n) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = UINT32_MAX;
        if (xioctl(VIDIOC_DQBUF, &b) < 0) {
            const int code = errno;
            if (code == EIO && b.index < buffers_.size() && static_cast<int>(b.index) != held)
                xioctl(VIDIOC_QBUF, &b); // an empty buffer handed out with the error
            if (code == ENODEV || code == ENXIO) {
                gone_ = true;
                goneText_ = lossText(code);
                error = goneText_;
                stopCapture();
                return false;
            }
            break; // EAGAIN: nothing new; EIO: a bad moment, try again later
        }
        if (held >= 0)
            xioctl(VIDIOC_QBUF, &last);
        held = static_cast<int>(b.index);
        last = b;
    }
    if (held < 0 || static_cast<size_t>(held) >= buffers_.size())
        return false;
    const Buffer& src = buffers_[static_cast<size_t>(held)];
    const uint32_t used = last.bytesused ? std::min<uint32_t>(last.bytesused, static_cast<uint32_t>(src.length))
                                         : static_cast<uint32_t>(src.length);
    frame.resize(std::max<uint32_t>(format_.biSizeImage, used));
    const uint32_t n = convert(static_cast<const uint8_t*>(src.start), used, frame.data(),
                               static_cast<uint32_t>(frame.size()));
    frame.resize(n);
    xioctl(VIDIOC_QBUF, &last);
    return n > 0;
}

void V4l2Driver::stopPreview()
{
    if (!video_.joinable())
        stopCapture();
}

bool V4l2Driver::startStream(const StreamRequest& request, StreamSink* sink, std::string& error)
{
    stopStream();
    stopPreview();
    if (gone_) {
        error = goneText_;
        return false;
    }
    if (request.captureAudio) {
        if (!ValidPcmFormat(request.audioFormat) || request.audioBufferBytes < request.audioFormat.nBlockAlign) {
            error = "The audio format is not supported.";
            return false;
        }
        if (!sound_.open(soundDevice_, request.audioFormat, error))
            return false;
    }
    if (!startCapture(request.microSecPerFrame, error)) {
        sound_.close();
        return false;
    }
    request_ = request;
    sink_ = sink;
    stop_ = false;
    finished_ = false;
    running_ = request.captureAudio ? 2 : 1;
    video_ = std::thread([this] { videoLoop(); });
    if (request.captureAudio)
        audioThread_ = std::thread([this] { audioLoop(); });
    return true;
}

void V4l2Driver::stopStream()
{
    stop_ = true;
    if (video_.joinable())
        video_.join();
    if (audioThread_.joinable())
        audioThread_.join();
    if (sink_) {
        stopCapture();
        sound_.close();
        sink_ = nullptr;
    }
}

void V4l2Driver::finishOne(const std::string& error)
{
    if (!error.empty()) {
        if (!finished_.exchange(true))
            sink_->finish(error);
        return;
    }
    if (--running_ == 0 && !finished_.exchange(true))
        sink_->finish("");
}

void V4l2Driver::videoLoop()
{
    const V4l2Syscalls& sys = V4l2System();
    const uint64_t limit = request_.limitUs;
    const bool compressed = format_.biCompression == FCC_MJPG;
    int ioErrors = 0;
    bool haveSequence = false;
    uint32_t lastSequence = 0;
    uint64_t lastUs = 0;
    auto lost = [&](int code) {
        gone_ = true;
        goneText_ = lossText(code);
        finishOne(goneText_);
    };

    while (!stop_ && !sink_->stopping()) {
        // No picture for a while (no signal, a slow device, one that keeps
        // saying "not yet"): the time limit still counts, with room for a
        // frame taken before the limit that is still on its way.
        if (limit != StreamRequest::NoLimit && monotonicUs() - zeroUs_ >= limit + 250000)
            return finishOne("");
        pollfd p{fd_, POLLIN, 0};
        const int r = sys.poll(&p, 1, 200);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return lost(errno);
        }
        if (r == 0)
            continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return lost(ENODEV);

        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = UINT32_MAX;
        if (xioctl(VIDIOC_DQBUF, &b) < 0) {
            const int code = errno;
            if (code == EAGAIN)
                continue;
            // Drivers report a lost signal or a glitch this way, and may
            // hand out the (empty) buffer all the same: give it back, or
            // the device runs out of buffers and falls silent.
            if (code == EIO && b.index < buffers_.size())
                xioctl(VIDIOC_QBUF, &b);
            if (code == EIO && ++ioErrors < 50)
                continue;
            return lost(code);
        }
        ioErrors = 0;
        if (b.index >= buffers_.size())
            return lost(EIO);

        const bool monotonic = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        const uint64_t stamp = monotonic ? static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000u +
                                               static_cast<uint64_t>(b.timestamp.tv_usec)
                                         : monotonicUs();
        const uint64_t t = stamp > zeroUs_ ? stamp - zeroUs_ : 0;
        const bool done = limit != StreamRequest::NoLimit && t >= limit;

        const uint64_t now = monotonicUs();
        if (haveSequence && b.sequence > lastSequence + 1) {
            // Frames the device had no buffer free for: no more than fit in
            // the time since the last one came, whatever its count says.
            const uint64_t fit = (now - lastUs) / std::max<uint32_t>(request_.microSecPerFrame, 1) + 1;
            for (uint64_t gap = std::min<uint64_t>(b.sequence - lastSequence - 1, fit); gap && !done; --gap)
                sink_->frameDropped();
        }
        haveSequence = true;
        lastSequence = b.sequence;
        lastUs = now;

        if (!done && !(b.flags & V4L2_BUF_FLAG_ERROR) && !(compressed && b.bytesused == 0)) {
            if (uint8_t* out = sink_->acquireVideo(false)) {
                const Buffer& src = buffers_[b.index];
                const uint32_t used = b.bytesused ? std::min<uint32_t>(b.bytesused, static_cast<uint32_t>(src.length))
                                                  : static_cast<uint32_t>(src.length);
                const uint32_t n = convert(static_cast<const uint8_t*>(src.start), used, out, format_.biSizeImage);
                if (n)
                    sink_->commitVideo(out, n, t, true);
                else
                    sink_->releaseVideo(out);
            } else {
                sink_->frameDropped();
            }
        }
        if (xioctl(VIDIOC_QBUF, &b) < 0)
            return lost(errno);
        if (done)
            return finishOne("");
    }
}

void V4l2Driver::audioLoop()
{
    const uint32_t rate = request_.audioFormat.nSamplesPerSec;
    const uint32_t align = request_.audioFormat.nBlockAlign;
    const uint32_t perBuffer = request_.audioBufferBytes / align;
    const uint64_t total =
        request_.limitUs != StreamRequest::NoLimit ? request_.limitUs * rate / 1000000u : UINT64_MAX;
    std::vector<uint8_t> scratch(static_cast<size_t>(perBuffer) * align);
    uint64_t taken = 0;
    std::string error;
    if (!sound_.start(error))
        return finishOne(error);
    while (!stop_ && !sink_->stopping()) {
        if (taken >= total)
            return finishOne("");
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(perBuffer, total - taken));
        uint8_t* out = sink_->acquireAudio(false);
        const long got = sound_.read(out ? out : scratch.data(), n, stop_, error);
        if (const uint32_t overrun = sound_.takeSamplesLost())
            sink_->audioDropped(overrun);
        if (got < 0) {
            if (out)
                sink_->releaseAudio(out);
            return finishOne(error);
        }
        taken += static_cast<uint64_t>(got);
        if (!out) {
            sink_->audioDropped(static_cast<uint32_t>(got));
        } else if (got == 0) {
            sink_->releaseAudio(out);
        } else {
            sink_->commitAudio(out, static_cast<uint32_t>(got) * align, taken * 1000000u / rate);
        }
    }
}

// ---------------------------------------------------------------- controls

std::vector<v4l2_input> V4l2Driver::inputs() const
{
    std::vector<v4l2_input> list;
    v4l2_input in{};
    for (in.index = 0; in.index < MaxListed && xioctl(VIDIOC_ENUMINPUT, &in) == 0; ++in.index) {
        endName(in.name, sizeof in.name);
        list.push_back(in);
    }
    return list;
}

int V4l2Driver::currentInput() const
{
    int index = 0;
    return xioctl(VIDIOC_G_INPUT, &index) == 0 ? index : -1;
}

bool V4l2Driver::setInput(int index)
{
    stopPreview();
    return xioctl(VIDIOC_S_INPUT, &index) == 0;
}

v4l2_std_id V4l2Driver::currentStandard() const
{
    v4l2_std_id id = 0;
    return xioctl(VIDIOC_G_STD, &id) == 0 ? id : 0;
}

bool V4l2Driver::setStandard(v4l2_std_id id)
{
    stopPreview();
    if (xioctl(VIDIOC_S_STD, &id) < 0)
        return false;
    // A new standard brings new picture sizes.
    enumerateModes();
    readFormat();
    return true;
}

std::vector<V4l2Driver::Control> V4l2Driver::controls() const
{
    std::vector<Control> list;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Each answer must name a later control than the one asked after.
    uint32_t after = 0;
    for (uint32_t n = 0; n < MaxListed && xioctl(VIDIOC_QUERYCTRL, &q) == 0; ++n) {
        const uint32_t id = q.id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        if (n > 0 && id <= after)
            break;
        after = id;
        endName(q.name, sizeof q.name);
        const bool usable = !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                            (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN ||
                             q.type == V4L2_CTRL_TYPE_MENU);
        if (usable) {
            Control c{q, {}, q.default_value};
            v4l2_control value{};
            value.id = q.id;
            if (xioctl(VIDIOC_G_CTRL, &value) == 0)
                c.value = value.value;
            if (q.type == V4L2_CTRL_TYPE_MENU) {
                // In 64 bits: the range is the device's word, up to INT_MAX.
                for (int64_t i = std::max<int64_t>(q.minimum, 0);
                     i <= q.maximum && i - std::max<int64_t>(q.minimum, 0) < MaxListed; ++i) {
                    v4l2_querymenu m{};
                    m.id = q.id;
                    m.index = static_cast<uint32_t>(i);
                    if (xioctl(VIDIOC_QUERYMENU, &m) == 0) {
                        endName(m.name, sizeof m.name);
                        c.menu.emplace_back(static_cast<int>(i), reinterpret_cast<const char*>(m.name));
                    }
                }
            }
            list.push_back(std::move(c));
        }
        q.id = after | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return list;
}

bool V4l2Driver::setControl(uint32_t id, int value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return xioctl(VIDIOC_S_CTRL, &c) == 0;
}

} // namespace capture
