// The V4L2 driver: finding and opening capture devices, and the formats and
// sizes they offer.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/capture/v4l2/v4l2_internal.h"
#include "platform/capture/v4l2/v4l2_syscalls.h"

namespace capture {

namespace {

// Sizes offered where a device takes any size in a range.
constexpr struct {
    int w, h;
} CommonSizes[] = {{160, 120}, {320, 240}, {352, 288}, {640, 480},  {720, 480},
                   {720, 576}, {768, 576}, {800, 600}, {1280, 720}, {1920, 1080}};

// Sizes a device reports are believed only within this range, so no frame
// size computed from them can overflow.
constexpr uint32_t MaxSide = 16384;
// At the limit a 24-bit picture takes 16384 x 16384 x 3 = 805306368 bytes, which still fits a
// signed 32-bit number.
bool sensibleSize(uint32_t w, uint32_t h) { return w > 0 && h > 0 && w <= MaxSide && h <= MaxSide; }

// What to ask VIDIOC_S_FMT for: the device picks the field order.
v4l2_format formatFor(uint32_t pixelFormat, int width, int height)
{
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    return f;
}

bool capturesVideo(const v4l2_capability& cap)
{
    // capabilities speaks for the whole physical device and device_caps for this node alone.
    // Without the choice, a node that carries no video could pass because a sibling node captures.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::string cardName(const v4l2_capability& cap)
{
    // The name may fill its field with no ending zero, so the length is bounded by the field.
    return std::string(reinterpret_cast<const char*>(cap.card),
                       strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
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
        // Closed before the result is looked at, so a node that is passed over does not leak its
        // descriptor.
        sys.close(fd);
        if (!ok)
            continue;
        std::string name = cardName(cap) + " (" + path + ")";
        // The card name is cut and the path kept whole, since the path tells two equal cards
        // apart. The 3 is for " (" and ")": a path of 11 bytes leaves 65 for the name.
        if (name.size() > 79)
            name = cardName(cap).substr(0, 79 - path.size() - 3) + " (" + path + ")";
        // The path is captured by value because the entry outlives this loop. The node is opened
        // again only when the entry is used, and that can fail if the device has gone by then.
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
    // A signal can interrupt the call before it has done its work, so it is repeated. Any other
    // failure is returned with errno intact for the caller.
    do
        rc = V4l2System().ioctl(fd_, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

V4l2Driver::~V4l2Driver()
{
    // Each step ends something that uses the next: the stream's threads work on the buffers, and
    // the buffers belong to the open device.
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
    // From here on a failure leaves fd_ open, and the destructor closes it.
    if (xioctl(VIDIOC_QUERYCAP, &cap) < 0 || !capturesVideo(cap)) {
        error = path + " is no video capture device.";
        return false;
    }
    card_ = cardName(cap);
    capabilities_ = cap.capabilities;
    audio_ = MakePcmFormat(44100, 16, 2);
    // Must come before readFormat, which checks the device's current format against the modes
    // found here.
    enumerateModes();
    if (!readFormat() || modes_.empty()) {
        error = path + " offers no picture format this program can record.";
        return false;
    }
    return true;
}

std::vector<v4l2_fract> V4l2Driver::intervalsOf(uint32_t pixelFormat, int width, int height) const
{
    std::vector<v4l2_fract> list;
    v4l2_frmivalenum fi{};
    fi.pixel_format = pixelFormat;
    fi.width = static_cast<uint32_t>(width);
    fi.height = static_cast<uint32_t>(height);
    // The device ends its list by failing the call; MaxListed ends it for a device that never
    // does.
    for (fi.index = 0; fi.index < MaxListed && xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &fi) == 0; ++fi.index) {
        if (fi.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            list.push_back(fi.discrete);
        } else {
            // A range comes as a single answer, so only its two ends are kept. Shortest interval
            // first, 1/60 and 1/5 read as "60, 5 frames per second" in the format dialog.
            list.push_back(fi.stepwise.min);
            list.push_back(fi.stepwise.max);
            break;
        }
    }
    return list;
}

bool V4l2Driver::hasMode(uint32_t pixelFormat, int width, int height) const
{
    return std::any_of(modes_.begin(), modes_.end(), [&](const Mode& m) {
        return m.pixelFormat == pixelFormat && m.width == width && m.height == height;
    });
}

bool V4l2Driver::hasMode(const v4l2_pix_format& p) const
{
    return hasMode(p.pixelformat, static_cast<int>(p.width), static_cast<int>(p.height));
}

void V4l2Driver::addMode(uint32_t pixelFormat, uint32_t compression, int width, int height)
{
    // A size listed again adds nothing, and the modes stay within MaxListed
    // however many the device lists.
    if (modes_.size() >= MaxListed || hasMode(pixelFormat, width, height))
        return;
    // The intervals take further calls to the device, so they are asked for only once the mode is
    // known to be new.
    modes_.push_back({pixelFormat, compression, width, height, intervalsOf(pixelFormat, width, height)});
}

void V4l2Driver::addModesOf(uint32_t pf, uint32_t compression)
{
    v4l2_frmsizeenum fs{};
    fs.pixel_format = pf;
    for (fs.index = 0; fs.index < MaxListed && xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
        if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            const int w = static_cast<int>(fs.discrete.width), h = static_cast<int>(fs.discrete.height);
            // Outside BI_RGB an odd width is passed over, since formats such as YUY2 store pixels
            // in pairs that share their colour: 641 is kept for BI_RGB only.
            if (sensibleSize(fs.discrete.width, fs.discrete.height) && (compression == BI_RGB || (w % 2) == 0))
                addMode(pf, compression, w, h);
            continue;
        }
        const auto& sw = fs.stepwise;
        for (auto s : CommonSizes) {
            const uint32_t w = static_cast<uint32_t>(s.w), h = static_cast<uint32_t>(s.h);
            // This check also keeps the unsigned subtractions below from wrapping.
            if (w < sw.min_width || w > sw.max_width || h < sw.min_height || h > sw.max_height)
                continue;
            // A size must lie a whole number of steps above the minimum. With min_width 48 and
            // step_width 32, 640 leaves 592 % 32 = 16 and is passed over. A step of 0 or 1 allows
            // any size and is never divided by.
            if ((sw.step_width > 1 && (w - sw.min_width) % sw.step_width) ||
                (sw.step_height > 1 && (h - sw.min_height) % sw.step_height))
                continue;
            addMode(pf, compression, s.w, s.h);
        }
        // One range describes all the sizes of the format, so there is no further entry to ask
        // for.
        break;
    }
}

void V4l2Driver::enumerateModes()
{
    modes_.clear();
    // A format listed again adds nothing; of the JPEG formats only the
    // first counts, as the window names them all MJPG.
    std::vector<uint32_t> formatsSeen;
    bool haveJpeg = false;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; desc.index < MaxListed && xioctl(VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        const uint32_t pf = desc.pixelformat;
        const uint32_t compression = compressionOf(pf);
        // UINT32_MAX marks a pixel format that cannot be recorded.
        if (compression == UINT32_MAX || (compression == FCC_MJPG && haveJpeg) ||
            std::find(formatsSeen.begin(), formatsSeen.end(), pf) != formatsSeen.end())
            continue;
        formatsSeen.push_back(pf);
        haveJpeg = haveJpeg || compression == FCC_MJPG;
        addModesOf(pf, compression);
    }
}

bool V4l2Driver::readFormat()
{
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_G_FMT, &f) < 0)
        return false;
    // With no modes listed, a current format that can be recorded is accepted as it stands.
    if (compressionOf(f.fmt.pix.pixelformat) == UINT32_MAX || (!modes_.empty() && !hasMode(f.fmt.pix))) {
        // The device is set to something we cannot record: take the first
        // mode it offers that we can.
        bool set = false;
        for (const Mode& m : modes_) {
            v4l2_format want = formatFor(m.pixelFormat, m.width, m.height);
            // The device may succeed and still change the request to something nearby, so what it
            // granted, now in want, is checked against the modes.
            if (xioctl(VIDIOC_S_FMT, &want) == 0 && hasMode(want.fmt.pix)) {
                f = want;
                set = true;
                break;
            }
        }
        if (!set)
            return false;
    }
    // Listed modes were checked when they were added; this catches a current format taken without
    // a list.
    if (!sensibleSize(f.fmt.pix.width, f.fmt.pix.height))
        return false;
    // The device lists no sizes, so its current format becomes the one mode. It has no intervals,
    // which the format dialog shows as the device's choice.
    if (modes_.empty())
        modes_.push_back({f.fmt.pix.pixelformat,
                          compressionOf(f.fmt.pix.pixelformat),
                          static_cast<int>(f.fmt.pix.width),
                          static_cast<int>(f.fmt.pix.height),
                          {}});
    // pix_ keeps the device's own record, and format_ the header given to the rest of the program.
    // They are set together so that they describe the same picture.
    pix_ = f.fmt.pix;
    const uint32_t compression = compressionOf(pix_.pixelformat);
    format_ = MakeVideoHeader(compression, static_cast<int>(pix_.width), static_cast<int>(pix_.height));
    // The largest JPEG the device says it sends, believed up to twice a
    // 24-bit picture of its size: every frame buffer is that large.
    const uint64_t jpegRoom = uint64_t{pix_.width} * pix_.height * 6 + 65536;
    // For 640 x 480 the cap is 640 * 480 * 6 + 65536 = 1908736 bytes: a reported 4000000 is cut to
    // that, while 614400 is kept. A report of 0 leaves the size from MakeVideoHeader.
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
    // A height below zero would mean a top-down bitmap, which is not offered.
    if (size < sizeof(BITMAPINFOHEADER) || h.biSize < sizeof(BITMAPINFOHEADER) || h.biHeight <= 0 || gone_)
        return false;
    if ((h.biCompression == BI_RGB && h.biBitCount != 24) ||
        ((h.biCompression == FCC_YUY2 || h.biCompression == FCC_UYVY) && h.biBitCount != 16))
        return false;
    // A header names a compression and not a pixel format, so where two modes match, the first
    // listed is taken.
    const auto mode = std::find_if(modes_.begin(), modes_.end(), [&](const Mode& m) {
        return m.compression == h.biCompression && m.width == h.biWidth && m.height == h.biHeight;
    });
    if (mode == modes_.end())
        return false;
    // A size of 0 counts as not given. JPEG frames vary in length, so theirs is not compared.
    if (h.biCompression != FCC_MJPG && h.biSizeImage != 0 &&
        h.biSizeImage != MakeVideoHeader(h.biCompression, h.biWidth, h.biHeight).biSizeImage)
        return false;

    // Comes after all the checks on the header, so a request refused by them does not disturb a
    // running preview.
    stopPreview();
    const v4l2_pix_format previous = pix_;
    v4l2_format f = formatFor(mode->pixelFormat, h.biWidth, h.biHeight);
    bool ok = xioctl(VIDIOC_S_FMT, &f) == 0;
    if (ok && f.fmt.pix.field == V4L2_FIELD_ALTERNATE) {
        // Fields one by one would give half pictures: ask for whole frames.
        f.fmt.pix.field = V4L2_FIELD_INTERLACED;
        ok = xioctl(VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.field != V4L2_FIELD_ALTERNATE;
    }
    // Success alone is not enough: a device may grant the nearest size or another pixel format
    // instead of failing.
    ok = ok && f.fmt.pix.width == static_cast<uint32_t>(h.biWidth) &&
         f.fmt.pix.height == static_cast<uint32_t>(h.biHeight) && f.fmt.pix.pixelformat == mode->pixelFormat;
    if (!ok) {
        v4l2_format back{};
        back.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        back.fmt.pix = previous;
        // The result is not needed, because readFormat then asks what the device really holds and
        // brings pix_ and format_ in line with it.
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
    // PCM has no extra bytes after the structure, and none are copied here, so a caller's count
    // must not be kept.
    audio_.cbSize = 0;
    return true;
}

} // namespace capture
