// The capture window's streaming sequence: planned from the setup, run on
// the user-interface thread until the abort key, the time limit, the
// control callback or the device ends it, with all other input swallowed.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "platform/capture/capture_window.h"
#include "platform/capture/paint_pacer.h"

namespace capture {

namespace {

// How often the control callback is asked while no item comes.
constexpr int QuietDeviceMs = 100;

// While a sequence runs, the abort key ends it and every other input is
// swallowed, so no menu can be opened and nothing else starts. Dialogs that
// a callback opens (message boxes) still get their input. Closing a window
// is no input to swallow: the window decides (the main window stops the
// capture through capCaptureStop and closes after it).
class SequenceInputFilter : public QObject {
public:
    explicit SequenceInputFilter(CaptureWindow* window) : window_(window) {}

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    CaptureWindow* window_;
};

bool isUserInput(QEvent::Type type)
{
    switch (type) {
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
    case QEvent::TouchEnd: return true;
    default: return false;
    }
}

bool SequenceInputFilter::eventFilter(QObject* target, QEvent* event)
{
    if (!isUserInput(event->type()))
        return false;
    if (event->type() == QEvent::KeyPress && window_->parms.vKeyAbort == VK_ESCAPE &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        window_->abortKeyPressed();
    // A dialog opened from a callback (a message box) must still be usable.
    auto* widget = qobject_cast<QWidget*>(target);
    QWidget* modal = QApplication::activeModalWidget();
    if (widget && modal && widget->window() == modal)
        return false;
    // Accepting the override keeps menu shortcuts from firing.
    event->accept();
    return true;
}

} // namespace

bool CaptureWindow::runSequence()
{
    // Started from inside a callback (at the pre-roll, when none runs yet)
    // it could hand nothing over, and would take the queue from under the
    // sequence that asked.
    SequencePlan plan;
    if (running_ || inCallback_ || !driver_ || !planSequence(plan) || !prepareQueue(plan))
        return false;
    framesDelivered_ = 0;
    samplesDelivered_ = 0;
    streamTimeUs_ = 0;
    abort_ = false;
    if (!askToGoOn(CONTROLCALLBACK_PREROLL)) {
        queue_.release();
        return true;
    }
    if (!startDevice(plan))
        return false;

    sequenceHeader_ = plan.format;
    running_ = true;
    previewTimer_.stop();
    SequenceInputFilter filter(this);
    qApp->installEventFilter(&filter);
    PaintPacer pacer(PaintPacer::periodFor(plan.request.microSecPerFrame, previewOn_, rateMs_));
    qApp->installEventFilter(&pacer);
    // Wakes the loop for the control callback when the device is quiet
    // (every item asks it too): what it watches has no event of its own.
    QTimer heartbeat;
    heartbeat.start(QuietDeviceMs);
    tellStatus(IDS_CAP_BEGIN, "Capture running: press ESC to stop");

    std::string deviceError;
    const bool stopped = streamUntilEnd(plan, deviceError);
    queue_.requestStop();
    driver_->stopStream();
    // What the device took before the abort key belongs to the recording:
    // it is delivered, so a capture restarted at once goes on without a gap.
    // (When the control callback said stop, it is not wanted.)
    if (abort_ && !stopped)
        deliverTakenBeforeAbort(plan);
    heartbeat.stop();
    qApp->removeEventFilter(&pacer);
    qApp->removeEventFilter(&filter);
    running_ = false;
    reportSequenceEnd(deviceError);
    if (previewOn_)
        previewTimer_.start(static_cast<int>(rateMs_));
    return true;
}

bool CaptureWindow::planSequence(SequencePlan& plan)
{
    const BITMAPINFOHEADER h = header();
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biSizeImage == 0 || parms.dwRequestMicroSecPerFrame == 0)
        return false;
    plan.format = h;
    StreamRequest& request = plan.request;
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
    request.limitUs = parms.fLimitEnabled ? static_cast<uint64_t>(parms.wTimeLimit) * 1000000u : StreamRequest::NoLimit;

    // Half a second of frames and two seconds of sound, so a slow moment on
    // this thread loses nothing.
    const uint32_t period = request.microSecPerFrame;
    plan.frameBuffers = std::clamp<uint32_t>((500000 + period - 1) / period, 4, 32);
    plan.frameBuffers = std::min<uint32_t>(plan.frameBuffers, std::max<uint32_t>(2, (256u << 20) / h.biSizeImage));
    if (request.captureAudio) {
        const uint64_t bufferUs = static_cast<uint64_t>(request.audioBufferBytes) * 1000000u /
                                  request.audioFormat.nAvgBytesPerSec;
        plan.audioBuffers = static_cast<uint32_t>(
            std::clamp<uint64_t>(2000000 / std::max<uint64_t>(1, bufferUs), 8, 256));
    }
    return true;
}

bool CaptureWindow::prepareQueue(const SequencePlan& plan)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    return queue_.prepare(
        plan.format.biSizeImage, plan.frameBuffers, plan.request.audioBufferBytes, plan.audioBuffers,
        [dispatcher] {
            if (dispatcher)
                dispatcher->wakeUp();
        },
        SilentSampleByte(plan.request.audioFormat));
}

bool CaptureWindow::startDevice(const SequencePlan& plan)
{
    std::string error;
    if (driver_->startStream(plan.request, &queue_, error))
        return true;
    queue_.release();
    if (!error.empty())
        tellStatus(IDS_CAP_DEVICE_ERROR, error);
    return false;
}

bool CaptureWindow::streamUntilEnd(const SequencePlan& plan, std::string& deviceError)
{
    // Input and the window system are looked at when the display is due,
    // not after every item: a fast device never lets the queue run dry.
    const int eventsMs = PaintPacer::displayPace(plan.request.microSecPerFrame);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    sincePreview_.start();
    bool stopped = false;
    StreamQueue::Item item;
    while (!abort_ && !stopped) {
        if (queue_.pop(item)) {
            deliverItem(plan, item, true);
            // An ESC synthesised by a callback (or typed) ends the sequence
            // before the next item, wherever the device has got to.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::KeyPress);
            if (abort_)
                break;
            stopped = !askToGoOn(CONTROLCALLBACK_CAPTURING);
            if (sinceEvents.elapsed() >= eventsMs) {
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
    return stopped;
}

void CaptureWindow::deliverItem(const SequencePlan& plan, const StreamQueue::Item& item, bool preview)
{
    deliverLosses(plan, item);
    if (!item.data)
        return;
    if (item.video) {
        VIDEOHDR hdr;
        hdr.lpData = item.data;
        hdr.dwBufferLength = plan.format.biSizeImage;
        hdr.dwBytesUsed = item.bytes;
        hdr.dwTimeCaptured = static_cast<uint32_t>(item.timeUs / 1000);
        hdr.timeCapturedUs = static_cast<int64_t>(item.timeUs);
        hdr.dwFlags = VHDR_DONE | (item.key ? VHDR_KEYFRAME : 0);
        ++framesDelivered_;
        streamTimeUs_ = std::max(streamTimeUs_, item.timeUs);
        if (video)
            deliverStream([&] { video(ToHandle(this), &hdr); });
        if (preview && previewOn_ && sincePreview_.elapsed() >= rateMs_) {
            sincePreview_.restart();
            showFrame(plan.format, item.data, item.bytes);
        }
    } else {
        WAVEHDR hdr;
        hdr.lpData = reinterpret_cast<char*>(item.data);
        hdr.dwBufferLength = plan.request.audioBufferBytes;
        hdr.dwBytesRecorded = item.bytes;
        hdr.dwFlags = WHDR_DONE;
        hdr.timeCapturedUs = static_cast<int64_t>(item.timeUs);
        samplesDelivered_ += item.bytes / plan.request.audioFormat.nBlockAlign;
        streamTimeUs_ = std::max(streamTimeUs_, item.timeUs);
        if (wave)
            deliverStream([&] { wave(ToHandle(this), &hdr); });
    }
    queue_.recycle(item);
}

void CaptureWindow::deliverTakenBeforeAbort(const SequencePlan& plan)
{
    StreamQueue::Item item;
    while (queue_.pop(item)) {
        deliverItem(plan, item, false);
        if (!askToGoOn(CONTROLCALLBACK_CAPTURING))
            break;
    }
    // An ESC synthesised meanwhile asks for what has just happened; left
    // posted it would end the next sequence as soon as it starts.
    QCoreApplication::removePostedEvents(nullptr, QEvent::KeyPress);
}

void CaptureWindow::reportSequenceEnd(const std::string& deviceError)
{
    const uint32_t dropped = queue_.framesDropped();
    queue_.release();
    if (!deviceError.empty()) {
        deviceError_ = deviceError;
        tellStatus(IDS_CAP_DEVICE_ERROR, deviceError);
        ShowMessage(ToHandle(window()), deviceError + "\rThe capture was ended.", "Capture device error", MB_ICONERROR);
    }
    char lost[40] = "";
    if (const uint64_t samplesLost = queue_.samplesDropped())
        std::snprintf(lost, sizeof lost, " (%llu lost)", static_cast<unsigned long long>(samplesLost));
    char text[200];
    std::snprintf(text, sizeof text, "Capture ended: %u frames (%u dropped), %llu audio samples%s, %.3f s",
                  framesDelivered_, dropped, static_cast<unsigned long long>(samplesDelivered_), lost,
                  streamTimeUs_ / 1e6);
    tellStatus(IDS_CAP_END, text);
}

} // namespace capture
