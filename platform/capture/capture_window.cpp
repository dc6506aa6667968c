// The capture window's driver, preview and status; the sequence and the
// display dialog have files of their own.
#include "platform/capture/capture_window.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "platform/capture/capture_registry.h"

namespace capture {

CaptureWindow::CaptureWindow(QWidget* parent) : Surface(parent)
{
    setBackground(RGB(0, 0, 0));
    onRepaint = [this] { paintPicture(); };
    // Qt's default coarse timer may be off by about 5% of its interval, which would show as uneven
    // motion at preview rates.
    previewTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&previewTimer_, &QTimer::timeout, this, [this] { previewTick(); });
}

CaptureWindow::~CaptureWindow() { disconnectDriver(); }

// False while a sequence runs, and the old driver then stays. Any later failure leaves the window
// with no driver, since the old one is given up before the new one is looked up.
bool CaptureWindow::connectDriver(unsigned index)
{
    if (running_)
        return false;
    // Before the open, so that connecting to the same index again does not open a device this
    // window still holds.
    disconnectDriver();
    const DriverEntry* entry = FindDriver(index, false);
    if (!entry || !entry->open)
        return false;
    driver_ = entry->open();
    if (!driver_)
        return false;
    driverIndex_ = index;
    deviceError_.clear();
    picture_ = QImage();
    invalidate(true);
    return true;
}

void CaptureWindow::disconnectDriver()
{
    if (running_)
        return;
    // While the driver still exists: switching the preview off is what calls its stopPreview().
    setPreview(false);
    driver_.reset();
    picture_ = QImage();
    paintPicture();
}

// All zero without a driver or when its format block is shorter than the header. A longer block,
// with a colour table for instance, is cut to the header.
BITMAPINFOHEADER CaptureWindow::header() const
{
    BITMAPINFOHEADER h{};
    if (driver_) {
        const std::vector<uint8_t> block = driver_->videoFormat();
        if (block.size() >= sizeof h)
            std::memcpy(&h, block.data(), sizeof h);
    }
    return h;
}

bool CaptureWindow::setPreview(bool on)
{
    // Only switching on needs a driver. Switching off succeeds without one and still clears the
    // picture.
    if (on && !driver_)
        return false;
    previewOn_ = on;
    if (on) {
        // The first picture comes with the first tick, so switching the
        // preview on and off again at once does not start the device.
        previewTimer_.start(static_cast<int>(rateMs_));
    } else {
        previewTimer_.stop();
        // During a sequence the device belongs to the stream, so only the timer and the picture
        // are dealt with here.
        if (driver_ && !running_)
            driver_->stopPreview();
        picture_ = QImage();
        message_.clear();
        paintPicture();
    }
    return true;
}

void CaptureWindow::setPreviewRate(uint32_t ms)
{
    // A QTimer with interval 0 fires whenever the event loop is idle, so 0 becomes 1 ms.
    rateMs_ = std::max<uint32_t>(1, ms);
    if (previewTimer_.isActive())
        previewTimer_.start(static_cast<int>(rateMs_));
}

void CaptureWindow::setScaling(bool on)
{
    scale_ = on;
    invalidate(true);
}

void CaptureWindow::fillStatus(CAPSTATUS& s) const
{
    // Without a driver the caller gets all zeros, not what its structure held before.
    s = CAPSTATUS{};
    if (!driver_)
        return;
    // Asked after every callback: no format query while data flows.
    const BITMAPINFOHEADER h = running_ ? sequenceHeader_ : header();
    s.uiImageWidth = static_cast<uint32_t>(h.biWidth);
    // A negative height marks a top-down picture: -480 is reported as 480.
    s.uiImageHeight = static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    s.fLiveWindow = previewOn_;
    s.fScale = scale_;
    s.fAudioHardware = driver_->hasAudio();
    s.dwCurrentVideoFrame = framesDelivered_;
    s.dwCurrentVideoFramesDropped = queue_.framesDropped();
    // A 32-bit field: at 384 kHz it would wrap after 3 h 6 min, so it stops
    // at its largest value, as the lost samples do.
    s.dwCurrentWaveSamples = static_cast<uint32_t>(std::min<uint64_t>(samplesDelivered_, UINT32_MAX));
    s.dwCurrentWaveSamplesLost = static_cast<uint32_t>(std::min<uint64_t>(queue_.samplesDropped(), UINT32_MAX));
    s.dwCurrentTimeElapsedMS = static_cast<uint32_t>(streamTimeUs_ / 1000);
    s.fCapturingNow = running_;
    s.wNumVideoAllocated = queue_.frameBuffers();
    s.wNumAudioAllocated = queue_.audioBuffers();
}

void CaptureWindow::previewTick()
{
    if (!driver_ || running_ || !previewOn_)
        return;
    std::string error;
    // A failure without a message leaves the last picture standing.
    if (driver_->previewFrame(frame_, error)) {
        message_.clear();
        showFrame(header(), frame_.data(), static_cast<uint32_t>(frame_.size()));
    } else if (!error.empty() && error != message_) {
        message_ = error;
        picture_ = QImage();
        invalidate(true);
        // A missing signal is shown in the window but is not reported to the status callback.
        if (error != NoSignalText)
            tellStatus(IDS_CAP_DEVICE_ERROR, error);
    }
}

void CaptureWindow::showFrame(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes)
{
    if (frameImage_.convert(format, data, bytes, picture_)) {
        ++framesShown_;
        paintPicture();
    }
}

void CaptureWindow::paintPicture()
{
    QImage& target = image();
    QPainter p(&target);
    const QRect area = rect();
    if (picture_.isNull()) {
        p.fillRect(area, Qt::black);
        if (!message_.empty()) {
            p.setPen(Qt::white);
            p.drawText(area.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                       QString::fromStdString(message_));
        }
    } else if (scale_) {
        // Stretched to the whole area without regard to its proportions, so no background has to
        // be filled first.
        p.drawImage(area, picture_);
    } else {
        p.fillRect(area, Qt::black);
        // A picture larger than the window gets a negative offset and is cropped evenly: 640
        // pixels in a width of 320 start at -160.
        const QPoint at((area.width() - picture_.width()) / 2, (area.height() - picture_.height()) / 2);
        p.drawImage(at, picture_);
    }
    p.end();
    update();
}

void CaptureWindow::tellStatus(int id, const std::string& text)
{
    if (!status)
        return;
    // One text is kept, so a later one replaces it. deliver() calls back here with it once the
    // running callback has returned.
    if (inCallback_) {
        statusOwed_ = true;
        owedStatusId_ = id;
        owedStatusText_ = text;
        return;
    }
    deliver([&] { status(ToHandle(this), id, text.c_str()); });
}

bool CaptureWindow::askToGoOn(int state)
{
    // Without a control callback the answer stays 1 and the sequence goes on. A callback stops it
    // by returning 0.
    long answer = 1;
    if (control)
        deliverStream([&] { answer = control(ToHandle(this), state); });
    return answer != 0;
}

} // namespace capture
