// The V4L2 driver's streaming: mmap buffers, the newest frame for the
// preview, and the video and sound threads of a sequence.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_internal.h"
#include "platform/capture/v4l2/v4l2_syscalls.h"
#include "platform/kernel/kernel.h"

namespace capture {

const std::string& V4l2Driver::markGone(int code)
{
    gone_ = true;
    goneText_ = "The capture device \"" + card_ + "\" (" + path_ + ") stopped working: " + std::strerror(code) + ".";
    return goneText_;
}

void V4l2Driver::askFramePeriod(uint32_t microSecPerFrame)
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_PARM, &parm) < 0 || !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return;
    const uint32_t g = std::gcd(microSecPerFrame, 1000000u);
    parm.parm.capture.timeperframe = {microSecPerFrame / g, 1000000u / g};
    // A device that cannot give the period keeps its own; the frame times
    // it stamps are what the capture goes by.
    xioctl(VIDIOC_S_PARM, &parm);
}

const char* V4l2Driver::queueBuffers()
{
    const V4l2Syscalls& sys = V4l2System();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // Room for a quarter second at 30 frames per second, so a slow moment
    // on the user-interface thread does not cost frames.
    req.count = 8;
    if (xioctl(VIDIOC_REQBUFS, &req) < 0)
        return "refuses to stream";
    if (req.count < 2) {
        errno = ENOMEM;
        return "has not enough buffers";
    }
    if (req.count > VIDEO_MAX_FRAME) {
        errno = EINVAL;
        return "asks for too many buffers";
    }
    buffers_.assign(req.count, Buffer{});
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (xioctl(VIDIOC_QUERYBUF, &b) < 0)
            return "refuses to stream";
        void* p = sys.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        if (p == MAP_FAILED)
            return "cannot share its buffers";
        buffers_[i] = {p, b.length};
        if (xioctl(VIDIOC_QBUF, &b) < 0)
            return "refuses to stream";
    }
    return nullptr;
}

bool V4l2Driver::startCapture(uint32_t microSecPerFrame, std::string& error)
{
    if (microSecPerFrame)
        askFramePeriod(microSecPerFrame);
    const char* refusal = queueBuffers();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!refusal && xioctl(VIDIOC_STREAMON, &type) < 0)
        refusal = "refuses to stream";
    if (refusal) {
        const int code = errno;
        if (code == ENODEV || code == ENXIO)
            error = markGone(code);
        else
            error = "The capture device \"" + card_ + "\" (" + path_ + ") " + refusal + ": " + std::strerror(code) +
                    ".";
        stopCapture();
        return false;
    }
    zeroUs_ = MonotonicUs();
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

int V4l2Driver::dequeue(v4l2_buffer& b) const
{
    b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = UINT32_MAX; // out of range unless the device names a buffer
    return xioctl(VIDIOC_DQBUF, &b);
}

uint32_t V4l2Driver::bytesIn(const v4l2_buffer& filled) const
{
    const Buffer& src = buffers_[filled.index];
    return filled.bytesused ? std::min<uint32_t>(filled.bytesused, static_cast<uint32_t>(src.length))
                            : static_cast<uint32_t>(src.length);
}

uint32_t V4l2Driver::convert(const v4l2_buffer& filled, uint8_t* out, uint32_t room) const
{
    const auto* source = static_cast<const uint8_t*>(buffers_[filled.index].start);
    const uint32_t used = bytesIn(filled);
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
        if (dequeue(b) < 0) {
            const int code = errno;
            if (code == EIO && b.index < buffers_.size() && static_cast<int>(b.index) != held)
                xioctl(VIDIOC_QBUF, &b); // an empty buffer handed out with the error
            if (code == ENODEV || code == ENXIO) {
                error = markGone(code);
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
    frame.resize(std::max<uint32_t>(format_.biSizeImage, bytesIn(last)));
    const uint32_t n = convert(last, frame.data(), static_cast<uint32_t>(frame.size()));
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
    stopWake_.clear();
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
    stopWake_.raise();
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

void V4l2Driver::streamLost(int code) { finishOne(markGone(code)); }

void V4l2Driver::videoLoop()
{
    const uint64_t limit = request_.limitUs;
    const bool compressed = format_.biCompression == FCC_MJPG;
    Arrivals arrivals;
    while (!stop_ && !sink_->stopping()) {
        // No picture for a while (no signal, a slow device, one that keeps
        // saying "not yet"): the time limit still counts, with room for a
        // frame taken before the limit that is still on its way.
        if (limit != StreamRequest::NoLimit && MonotonicUs() - zeroUs_ >= limit + 250000)
            return finishOne("");
        v4l2_buffer b{};
        const Next next = nextFrame(b, arrivals);
        if (next == Next::Lost)
            return;
        if (next == Next::Again)
            continue;
        const uint64_t t = streamTimeOf(b);
        const bool done = limit != StreamRequest::NoLimit && t >= limit;
        countSkipped(b, done, arrivals);
        // The capture times a frame by when it started, as it does the
        // sound: most drivers stamp a frame's end (and one without a stamp
        // is here once it has ended).
        const bool startStamped = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
                                  (b.flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) == V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
        const uint64_t period = request_.microSecPerFrame;
        if (!done)
            deliver(b, startStamped ? t : (t > period ? t - period : 0), compressed);
        if (xioctl(VIDIOC_QBUF, &b) < 0)
            return streamLost(errno);
        if (done)
            return finishOne("");
    }
}

V4l2Driver::Next V4l2Driver::nextFrame(v4l2_buffer& b, Arrivals& arrivals)
{
    // Asleep until a frame comes, the stop, or the time limit with room
    // for a late frame (the loop ends the sequence then).
    int timeoutMs = -1;
    if (request_.limitUs != StreamRequest::NoLimit) {
        const uint64_t due = zeroUs_ + request_.limitUs + 250000, now = MonotonicUs();
        timeoutMs = now >= due ? 0 : static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, 1000000));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopWake_.fd(), POLLIN, 0}};
    const nfds_t count = stopWake_.fd() >= 0 ? 2 : 1;
    if (count == 1 && (timeoutMs < 0 || timeoutMs > 200))
        timeoutMs = 200; // no other way to see the stop
    const int r = V4l2System().poll(fds, count, timeoutMs);
    if (r < 0) {
        if (errno == EINTR)
            return Next::Again;
        streamLost(errno);
        return Next::Lost;
    }
    const pollfd& p = fds[0];
    if (r == 0 || p.revents == 0)
        return Next::Again;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        streamLost(ENODEV);
        return Next::Lost;
    }
    if (dequeue(b) < 0) {
        const int code = errno;
        if (code == EAGAIN)
            return Next::Again;
        // Drivers report a lost signal or a glitch this way, and may hand
        // out the (empty) buffer all the same: give it back, or the device
        // runs out of buffers and falls silent.
        if (code == EIO && b.index < buffers_.size())
            xioctl(VIDIOC_QBUF, &b);
        if (code == EIO && ++arrivals.ioErrors < 50)
            return Next::Again;
        streamLost(code);
        return Next::Lost;
    }
    arrivals.ioErrors = 0;
    if (b.index >= buffers_.size()) {
        streamLost(EIO);
        return Next::Lost;
    }
    return Next::Frame;
}

uint64_t V4l2Driver::streamTimeOf(const v4l2_buffer& b) const
{
    const bool monotonic = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    const uint64_t stamp = monotonic ? static_cast<uint64_t>(b.timestamp.tv_sec) * 1000000u +
                                           static_cast<uint64_t>(b.timestamp.tv_usec)
                                     : MonotonicUs();
    return stamp > zeroUs_ ? stamp - zeroUs_ : 0;
}

void V4l2Driver::countSkipped(const v4l2_buffer& b, bool done, Arrivals& arrivals)
{
    const uint64_t now = MonotonicUs();
    if (arrivals.haveSequence && b.sequence > arrivals.lastSequence + 1) {
        // Frames the device had no buffer free for: no more than fit in
        // the time since the last one came, whatever its count says.
        const uint64_t fit = (now - arrivals.lastUs) / std::max<uint32_t>(request_.microSecPerFrame, 1) + 1;
        for (uint64_t gap = std::min<uint64_t>(b.sequence - arrivals.lastSequence - 1, fit); gap && !done; --gap)
            sink_->frameDropped();
    }
    arrivals.haveSequence = true;
    arrivals.lastSequence = b.sequence;
    arrivals.lastUs = now;
}

void V4l2Driver::deliver(const v4l2_buffer& b, uint64_t t, bool compressed)
{
    if ((b.flags & V4L2_BUF_FLAG_ERROR) || (compressed && b.bytesused == 0))
        return;
    uint8_t* out = sink_->acquireVideo(false);
    if (!out)
        return sink_->frameDropped();
    const uint32_t n = convert(b, out, format_.biSizeImage);
    if (n)
        sink_->commitVideo(out, n, t, true);
    else
        sink_->releaseVideo(out);
}

void V4l2Driver::audioLoop()
{
    const uint32_t rate = request_.audioFormat.nSamplesPerSec;
    const uint32_t align = request_.audioFormat.nBlockAlign;
    const uint32_t perBuffer = request_.audioBufferBytes / align;
    const uint64_t total = request_.limitUs != StreamRequest::NoLimit ? request_.limitUs * rate / 1000000u : UINT64_MAX;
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
        const long got = sound_.read(out ? out : scratch.data(), n, stop_, error, stopWake_.fd());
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
            // On the frames' clock, so the capture compares the two by when
            // they were taken, not by when they arrived.
            const uint64_t at = sound_.lastReadSampleUs();
            sink_->commitAudio(out, static_cast<uint32_t>(got) * align, at > zeroUs_ ? at - zeroUs_ : 0);
        }
    }
}

} // namespace capture
