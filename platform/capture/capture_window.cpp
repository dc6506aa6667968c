// The capture window: a child surface that owns the connected driver, its
// formats and the sequence setup, previews at the preview rate and runs a
// streaming sequence without a file on the user-interface thread.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/preview_image.h"
#include "platform/capture/stream_queue.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

using namespace capture;

namespace {

class CaptureWindow;

// While a sequence runs, the abort key ends it and every other input is
// swallowed, so no menu can be opened and nothing else starts. Dialogs that
// a callback opens (message boxes) still get their input.
class SequenceInputFilter : public QObject {
public:
    explicit SequenceInputFilter(CaptureWindow* window) : window_(window) {}

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    CaptureWindow* window_;
};

class CaptureWindow : public Surface {
public:
    explicit CaptureWindow(QWidget* parent) : Surface(parent)
    {
        setBackground(RGB(0, 0, 0));
        onRepaint = [this] { paintPicture(); };
        previewTimer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&previewTimer_, &QTimer::timeout, this, [this] { previewTick(); });
    }
    ~CaptureWindow() override { disconnectDriver(); }

    CAPTUREPARMS parms;
    CAPVIDEOCALLBACK video = nullptr;
    CAPWAVECALLBACK wave = nullptr;
    CAPSTATUSCALLBACK status = nullptr;
    CAPCONTROLCALLBACK control = nullptr;

    CaptureDriver* driver() const { return driver_.get(); }
    bool sequenceRunning() const { return running_; }

    bool connectDriver(unsigned index)
    {
        if (running_)
            return false;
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

    void disconnectDriver()
    {
        if (running_)
            return;
        setPreview(false);
        driver_.reset();
        picture_ = QImage();
        paintPicture();
    }

    uint32_t driverIndex() const { return driverIndex_; }

    BITMAPINFOHEADER header() const
    {
        BITMAPINFOHEADER h{};
        if (driver_) {
            const std::vector<uint8_t> block = driver_->videoFormat();
            if (block.size() >= sizeof h)
                std::memcpy(&h, block.data(), sizeof h);
        }
        return h;
    }

    bool setPreview(bool on)
    {
        if (on && !driver_)
            return false;
        previewOn_ = on;
        if (on) {
            // The first picture comes with the first tick, so switching the
            // preview on and off again at once does not start the device.
            previewTimer_.start(static_cast<int>(rateMs_));
        } else {
            previewTimer_.stop();
            if (driver_ && !running_)
                driver_->stopPreview();
            picture_ = QImage();
            message_.clear();
            paintPicture();
        }
        return true;
    }
    bool previewOn() const { return previewOn_; }

    void setPreviewRate(uint32_t ms)
    {
        rateMs_ = std::max<uint32_t>(1, ms);
        if (previewTimer_.isActive())
            previewTimer_.start(static_cast<int>(rateMs_));
    }
    uint32_t previewRate() const { return rateMs_; }
    bool scaling() const { return scale_; }
    void setScaling(bool on)
    {
        scale_ = on;
        invalidate(true);
    }
    uint64_t framesShown() const { return framesShown_; }

    void fillStatus(CAPSTATUS& s) const
    {
        s = CAPSTATUS{};
        if (!driver_)
            return;
        // Asked after every callback: no format query while data flows.
        const BITMAPINFOHEADER h = running_ ? sequenceHeader_ : header();
        s.uiImageWidth = static_cast<uint32_t>(h.biWidth);
        s.uiImageHeight = static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
        s.fLiveWindow = previewOn_;
        s.fScale = scale_;
        s.fAudioHardware = driver_->hasAudio();
        s.dwCurrentVideoFrame = framesDelivered_;
        s.dwCurrentVideoFramesDropped = queue_.framesDropped();
        s.dwCurrentWaveSamples = static_cast<uint32_t>(samplesDelivered_);
        s.dwCurrentWaveSamplesLost = static_cast<uint32_t>(std::min<uint64_t>(queue_.samplesDropped(), UINT32_MAX));
        s.dwCurrentTimeElapsedMS = static_cast<uint32_t>(streamTimeUs_ / 1000);
        s.fCapturingNow = running_;
        s.wNumVideoAllocated = queue_.frameBuffers();
        s.wNumAudioAllocated = queue_.audioBuffers();
    }

    bool runSequence();
    bool displayDialog();

    // Called by the input filter.
    void abortKeyPressed() { abort_ = true; }
    bool deliveringToCallback() const { return inCallback_; }

private:
    void previewTick()
    {
        if (!driver_ || running_ || !previewOn_)
            return;
        std::string error;
        if (driver_->previewFrame(frame_, error)) {
            message_.clear();
            showFrame(frame_.data(), static_cast<uint32_t>(frame_.size()));
        } else if (!error.empty() && error != message_) {
            message_ = error;
            picture_ = QImage();
            invalidate(true);
            if (error != NoSignalText)
                tellStatus(IDS_CAP_DEVICE_ERROR, error);
        }
    }

    void showFrame(const uint8_t* data, uint32_t bytes)
    {
        if (converter_.convert(header(), data, bytes, picture_)) {
            ++framesShown_;
            paintPicture();
        }
    }

    void paintPicture()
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
            p.drawImage(area, picture_);
        } else {
            p.fillRect(area, Qt::black);
            const QPoint at((area.width() - picture_.width()) / 2, (area.height() - picture_.height()) / 2);
            p.drawImage(at, picture_);
        }
        p.end();
        update();
    }

    void tellStatus(int id, const std::string& text)
    {
        if (status)
            deliver([&] { status(ToHandle(this), id, text.c_str()); });
    }

    // Every callback goes through here: one at a time, never re-entered.
    template <typename F>
    void deliver(F&& call)
    {
        if (inCallback_)
            return;
        inCallback_ = true;
        call();
        inCallback_ = false;
    }
    bool askToGoOn(int state)
    {
        long answer = 1;
        if (control)
            deliver([&] { answer = control(ToHandle(this), state); });
        return answer != 0;
    }

    std::unique_ptr<CaptureDriver> driver_;
    uint32_t driverIndex_ = 0;
    QTimer previewTimer_;
    uint32_t rateMs_ = 66;
    bool previewOn_ = false;
    bool scale_ = true;
    std::vector<uint8_t> frame_;
    PreviewImage converter_;
    QImage picture_;
    std::string message_;
    std::string deviceError_;
    uint64_t framesShown_ = 0;

    StreamQueue queue_;
    bool running_ = false;
    bool inCallback_ = false;
    bool abort_ = false;
    uint32_t framesDelivered_ = 0;
    uint64_t samplesDelivered_ = 0;
    uint64_t streamTimeUs_ = 0;
    BITMAPINFOHEADER sequenceHeader_{};
};

bool SequenceInputFilter::eventFilter(QObject* target, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close:
        break;
    default:
        return false;
    }
    if (event->type() == QEvent::KeyPress && window_->parms.vKeyAbort == VK_ESCAPE &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        window_->abortKeyPressed();
    // A dialog opened from a callback (a message box) must still be usable.
    auto* widget = qobject_cast<QWidget*>(target);
    QWidget* modal = QApplication::activeModalWidget();
    if (widget && modal && widget->window() == modal)
        return false;
    if (event->type() == QEvent::Close && !(widget && widget->isWindow()))
        return false;
    // Accepting the override keeps menu shortcuts from firing.
    event->accept();
    return true;
}

bool CaptureWindow::runSequence()
{
    if (running_ || !driver_)
        return false;
    const BITMAPINFOHEADER h = header();
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biSizeImage == 0 || parms.dwRequestMicroSecPerFrame == 0)
        return false;

    StreamRequest request;
    request.microSecPerFrame = parms.dwRequestMicroSecPerFrame;
    request.captureAudio = parms.fCaptureAudio && driver_->hasAudio();
    request.audioFormat = driver_->audioFormat();
    if (request.captureAudio) {
        if (!ValidPcmFormat(request.audioFormat))
            return false;
        const uint32_t align = request.audioFormat.nBlockAlign;
        uint32_t bytes = parms.dwAudioBufferSize / align * align;
        // The library's choice: about a tenth of a second.
        if (parms.dwAudioBufferSize == 0)
            bytes = std::max<uint32_t>(1, request.audioFormat.nSamplesPerSec / 10) * align;
        request.audioBufferBytes = std::max(bytes, align);
    }
    request.limitUs = parms.fLimitEnabled ? static_cast<uint64_t>(parms.wTimeLimit) * 1000000u
                                          : StreamRequest::NoLimit;

    // Half a second of frames and two seconds of sound, so a slow moment on
    // this thread loses nothing.
    const uint32_t period = request.microSecPerFrame;
    uint32_t frames = std::clamp<uint32_t>((500000 + period - 1) / period, 4, 32);
    frames = std::min<uint32_t>(frames, std::max<uint32_t>(2, (256u << 20) / h.biSizeImage));
    uint32_t audioBuffers = 0;
    if (request.captureAudio) {
        const uint64_t bufferUs = static_cast<uint64_t>(request.audioBufferBytes) * 1000000u /
                                  request.audioFormat.nAvgBytesPerSec;
        audioBuffers = static_cast<uint32_t>(std::clamp<uint64_t>(2000000 / std::max<uint64_t>(1, bufferUs), 8, 256));
    }
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!queue_.prepare(h.biSizeImage, frames, request.audioBufferBytes, audioBuffers,
                        [dispatcher] { if (dispatcher) dispatcher->wakeUp(); }))
        return false;

    framesDelivered_ = 0;
    samplesDelivered_ = 0;
    streamTimeUs_ = 0;
    abort_ = false;

    if (!askToGoOn(CONTROLCALLBACK_PREROLL)) {
        queue_.release();
        return true;
    }
    std::string error;
    if (!driver_->startStream(request, &queue_, error)) {
        queue_.release();
        if (!error.empty())
            tellStatus(IDS_CAP_DEVICE_ERROR, error);
        return false;
    }

    sequenceHeader_ = h;
    running_ = true;
    previewTimer_.stop();
    SequenceInputFilter filter(this);
    qApp->installEventFilter(&filter);
    // Wakes the loop now and then, for the control callback and the preview,
    // when the device is quiet.
    QTimer heartbeat;
    heartbeat.start(10);

    tellStatus(IDS_CAP_BEGIN, "Capture running: press ESC to stop");
    QElapsedTimer sinceEvents, sincePreview;
    sinceEvents.start();
    sincePreview.start();
    std::string deviceError;
    bool stopped = false;
    StreamQueue::Item item;

    while (!abort_ && !stopped) {
        if (queue_.pop(item)) {
            if (item.video) {
                VIDEOHDR hdr;
                hdr.lpData = item.data;
                hdr.dwBufferLength = h.biSizeImage;
                hdr.dwBytesUsed = item.bytes;
                hdr.dwTimeCaptured = static_cast<uint32_t>(item.timeUs / 1000);
                hdr.dwFlags = VHDR_DONE | (item.key ? VHDR_KEYFRAME : 0);
                ++framesDelivered_;
                streamTimeUs_ = std::max(streamTimeUs_, item.timeUs);
                if (video)
                    deliver([&] { video(ToHandle(this), &hdr); });
                if (previewOn_ && sincePreview.elapsed() >= rateMs_) {
                    sincePreview.restart();
                    showFrame(item.data, item.bytes);
                }
            } else {
                WAVEHDR hdr;
                hdr.lpData = reinterpret_cast<char*>(item.data);
                hdr.dwBufferLength = request.audioBufferBytes;
                hdr.dwBytesRecorded = item.bytes;
                hdr.dwFlags = WHDR_DONE;
                samplesDelivered_ += item.bytes / request.audioFormat.nBlockAlign;
                streamTimeUs_ = std::max(streamTimeUs_, item.timeUs);
                if (wave)
                    deliver([&] { wave(ToHandle(this), &hdr); });
            }
            queue_.recycle(item);
            stopped = !askToGoOn(CONTROLCALLBACK_CAPTURING);
            // A fast device never lets the queue run dry: look at the keys
            // and the window system every few milliseconds all the same.
            if (sinceEvents.elapsed() >= 2) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                sinceEvents.restart();
            }
            continue;
        }
        if (queue_.drained(deviceError))
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        sinceEvents.restart();
        if (!abort_)
            stopped = !askToGoOn(CONTROLCALLBACK_CAPTURING);
    }

    queue_.requestStop();
    driver_->stopStream();
    heartbeat.stop();
    qApp->removeEventFilter(&filter);
    running_ = false;
    const uint32_t dropped = queue_.framesDropped();
    queue_.release();

    if (!deviceError.empty()) {
        deviceError_ = deviceError;
        tellStatus(IDS_CAP_DEVICE_ERROR, deviceError);
        ShowMessage(ToHandle(window()), deviceError + "\rThe capture was ended.", "Capture device error",
                    MB_ICONERROR);
    }
    char lost[40] = "";
    if (const uint64_t samplesLost = queue_.samplesDropped())
        std::snprintf(lost, sizeof lost, " (%llu lost)", static_cast<unsigned long long>(samplesLost));
    char text[200];
    std::snprintf(text, sizeof text, "Capture ended: %u frames (%u dropped), %llu audio samples%s, %.3f s",
                  framesDelivered_, dropped, static_cast<unsigned long long>(samplesDelivered_), lost,
                  streamTimeUs_ / 1e6);
    tellStatus(IDS_CAP_END, text);
    if (previewOn_)
        previewTimer_.start(static_cast<int>(rateMs_));
    return true;
}

bool CaptureWindow::displayDialog()
{
    if (!driver_ || running_)
        return false;
    QDialog dialog(window());
    dialog.setObjectName("VideoDisplay");
    dialog.setWindowTitle("Video Display");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const BITMAPINFOHEADER h = header();
    auto* format = new QLabel(QString::fromStdString(DescribeVideoFormat(h)) +
                                  QString(", %1 bytes per frame").arg(h.biSizeImage),
                              &dialog);
    format->setObjectName("format");
    form->addRow("Picture:", format);
    auto* shown = new QLabel(QString::number(framesShown_), &dialog);
    shown->setObjectName("shown");
    form->addRow("Frames shown:", shown);
    auto* scale = new QCheckBox("Scale the picture to the window", &dialog);
    scale->setObjectName("scale");
    scale->setChecked(scale_);
    form->addRow(scale);
    auto* rate = new QSpinBox(&dialog);
    rate->setObjectName("rate");
    rate->setRange(10, 1000);
    rate->setSuffix(" ms");
    rate->setValue(static_cast<int>(rateMs_));
    form->addRow("Preview every:", rate);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    setScaling(scale->isChecked());
    setPreviewRate(static_cast<uint32_t>(rate->value()));
    return true;
}

CaptureWindow* windowOf(HWND h) { return dynamic_cast<CaptureWindow*>(ToWidget(h)); }

} // namespace

bool capLoadLibrary() { return true; }
void capFreeLibrary() {}

bool capGetDriverDescription(unsigned index, char* name, int nameSize, char* version, int versionSize)
{
    if (name && nameSize > 0)
        name[0] = 0;
    if (version && versionSize > 0)
        version[0] = 0;
    const DriverEntry* entry = FindDriver(index, index == 0);
    if (!entry)
        return false;
    if (name && nameSize > 0) {
        const size_t n = std::min(entry->name.size(), static_cast<size_t>(nameSize - 1));
        std::memcpy(name, entry->name.data(), n);
        name[n] = 0;
    }
    return true;
}

HWND capCreateCaptureWindow(const char* title, uint32_t style, int x, int y, int width, int height, HWND parent,
                            int)
{
    auto* w = new CaptureWindow(parent ? ClientOf(parent) : nullptr);
    w->setObjectName(QString::fromUtf8(title ? title : ""));
    w->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE)
        w->show();
    return ToHandle(w);
}

bool capDriverConnect(HWND h, unsigned driverIndex)
{
    auto* w = windowOf(h);
    return w && w->connectDriver(driverIndex);
}

bool capDriverDisconnect(HWND h)
{
    auto* w = windowOf(h);
    if (!w || w->sequenceRunning())
        return false;
    w->disconnectDriver();
    return true;
}

bool capDriverGetCaps(HWND h, CAPDRIVERCAPS* caps, uint32_t)
{
    if (!caps)
        return false;
    *caps = CAPDRIVERCAPS{};
    auto* w = windowOf(h);
    if (!w || !w->driver())
        return false;
    const DriverCaps c = w->driver()->caps();
    caps->wDeviceIndex = w->driverIndex();
    caps->fHasOverlay = c.hasOverlay;
    caps->fHasDlgVideoSource = c.hasDlgVideoSource;
    caps->fHasDlgVideoFormat = c.hasDlgVideoFormat;
    caps->fHasDlgVideoDisplay = c.hasDlgVideoDisplay;
    caps->fCaptureInitialized = true;
    return true;
}

bool capSetCallbackOnVideoStream(HWND h, CAPVIDEOCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->video = cb, true);
}
bool capSetCallbackOnWaveStream(HWND h, CAPWAVECALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->wave = cb, true);
}
bool capSetCallbackOnStatus(HWND h, CAPSTATUSCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->status = cb, true);
}
bool capSetCallbackOnCapControl(HWND h, CAPCONTROLCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->control = cb, true);
}

bool capPreviewRate(HWND h, uint32_t milliseconds)
{
    auto* w = windowOf(h);
    if (!w)
        return false;
    w->setPreviewRate(milliseconds);
    return true;
}

bool capPreview(HWND h, bool on)
{
    auto* w = windowOf(h);
    return w && w->setPreview(on);
}

bool capOverlay(HWND, bool) { return false; }

bool capGetStatus(HWND h, CAPSTATUS* status, uint32_t)
{
    if (!status)
        return false;
    auto* w = windowOf(h);
    if (!w) {
        *status = CAPSTATUS{};
        return false;
    }
    w->fillStatus(*status);
    return w->driver() != nullptr;
}

bool capCaptureGetSetup(HWND h, CAPTUREPARMS* parms, uint32_t)
{
    auto* w = windowOf(h);
    if (!w || !parms)
        return false;
    *parms = w->parms;
    return true;
}

bool capCaptureSetSetup(HWND h, const CAPTUREPARMS* parms, uint32_t)
{
    auto* w = windowOf(h);
    if (!w || !parms || w->sequenceRunning())
        return false;
    w->parms = *parms;
    return true;
}

bool capCaptureSequenceNoFile(HWND h)
{
    auto* w = windowOf(h);
    return w && w->runSequence();
}

// A device without a sound input has no current audio format: callers then
// keep the format they hold, and choosers start from their own default.
uint32_t capGetAudioFormatSize(HWND h)
{
    auto* w = windowOf(h);
    return w && w->driver() && w->driver()->hasAudio() ? sizeof(WAVEFORMATEX) : 0;
}

uint32_t capGetVideoFormatSize(HWND h)
{
    auto* w = windowOf(h);
    return w && w->driver() ? static_cast<uint32_t>(w->driver()->videoFormat().size()) : 0;
}

uint32_t capGetAudioFormat(HWND h, WAVEFORMATEX* format, uint32_t size)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || !w->driver()->hasAudio() || !format)
        return 0;
    const WAVEFORMATEX f = w->driver()->audioFormat();
    const uint32_t n = std::min<uint32_t>(size, sizeof f);
    std::memcpy(format, &f, n);
    return n;
}

uint32_t capGetVideoFormat(HWND h, BITMAPINFO* format, uint32_t size)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || !format)
        return 0;
    const std::vector<uint8_t> block = w->driver()->videoFormat();
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(block.size()));
    std::memcpy(format, block.data(), n);
    return n;
}

bool capSetAudioFormat(HWND h, const WAVEFORMATEX* format, uint32_t size)
{
    auto* w = windowOf(h);
    // The 16-byte form without cbSize is a whole PCM format too.
    if (!w || !w->driver() || !format || size < sizeof(WAVEFORMATEX) - 2 || w->sequenceRunning())
        return false;
    WAVEFORMATEX f{};
    std::memcpy(&f, format, std::min<uint32_t>(size, sizeof f));
    return w->driver()->setAudioFormat(f);
}

bool capSetVideoFormat(HWND h, const BITMAPINFO* format, uint32_t size)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || !format || size < sizeof(BITMAPINFOHEADER) || w->sequenceRunning())
        return false;
    if (!w->driver()->setVideoFormat(format->bmiHeader, size))
        return false;
    w->invalidate(true);
    return true;
}

bool capDlgVideoSource(HWND h)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || w->sequenceRunning() || !w->driver()->caps().hasDlgVideoSource)
        return false;
    return w->driver()->sourceDialog(w->window());
}

bool capDlgVideoFormat(HWND h)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || w->sequenceRunning() || !w->driver()->caps().hasDlgVideoFormat)
        return false;
    const bool changed = w->driver()->formatDialog(w->window());
    w->invalidate(true);
    return changed;
}

bool capDlgVideoDisplay(HWND h)
{
    auto* w = windowOf(h);
    if (!w || !w->driver() || !w->driver()->caps().hasDlgVideoDisplay)
        return false;
    return w->displayDialog();
}
