#pragma once
// The capture window: a child surface that owns the connected driver, its
// formats and the sequence setup, previews at the preview rate and runs a
// streaming sequence without a file on the user-interface thread. The cap*
// functions of capture.h are its public face; this header is for them.

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <cassert>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/stream_queue.h"
#include "platform/codec/frame_image.h"
#include "platform/ui/native_window.h"

namespace capture {

class CaptureWindow : public Surface {
public:
    explicit CaptureWindow(QWidget* parent);
    ~CaptureWindow() override;

    CAPTUREPARMS parms;
    CAPVIDEOCALLBACK video = nullptr;
    CAPWAVECALLBACK wave = nullptr;
    CAPSTATUSCALLBACK status = nullptr;
    CAPCONTROLCALLBACK control = nullptr;

    CaptureDriver* driver() const { return driver_.get(); }
    bool sequenceRunning() const { return running_; }

    bool connectDriver(unsigned index);
    void disconnectDriver();
    uint32_t driverIndex() const { return driverIndex_; }
    BITMAPINFOHEADER header() const;

    bool setPreview(bool on);
    bool previewOn() const { return previewOn_; }
    void setPreviewRate(uint32_t ms);
    uint32_t previewRate() const { return rateMs_; }
    bool scaling() const { return scale_; }
    void setScaling(bool on);
    uint64_t framesShown() const { return framesShown_; }

    void fillStatus(CAPSTATUS& s) const;

    // capture_sequence.cpp
    bool runSequence();
    // capture_dialogs.cpp
    bool displayDialog();

    // Called by the input filter.
    void abortKeyPressed() { abort_ = true; }
    // Ends a running sequence as the abort key does; false when none runs.
    bool stopSequence()
    {
        if (!running_)
            return false;
        abort_ = true;
        return true;
    }
    bool deliveringToCallback() const { return inCallback_; }

private:
    // The numbers a sequence is run with, worked out before it starts.
    struct SequencePlan {
        BITMAPINFOHEADER format{};
        StreamRequest request;
        uint32_t frameBuffers = 0;
        uint32_t audioBuffers = 0;
    };

    void previewTick();
    void showFrame(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes);
    void paintPicture();
    void tellStatus(int id, const std::string& text);

    // Every callback goes through here: one at a time, never re-entered.
    // A status text that comes while a callback runs (the preview's, under
    // a message box of the pre-roll's) is told once that one has returned.
    template <typename F>
    void deliver(F&& call)
    {
        if (inCallback_)
            return;
        inCallback_ = true;
        call();
        inCallback_ = false;
        if (statusOwed_) {
            statusOwed_ = false;
            tellStatus(owedStatusId_, owedStatusText_);
        }
    }
    // Frames and sound (and the control question) come only from a
    // sequence, and no sequence starts inside a callback: none can find
    // one still running, and none is lost so.
    template <typename F>
    void deliverStream(F&& call)
    {
        assert(!inCallback_ && "no sequence runs inside a callback");
        deliver(std::forward<F>(call));
    }
    bool askToGoOn(int state);

    // The steps of runSequence (capture_sequence.cpp).
    bool planSequence(SequencePlan& plan);
    bool prepareQueue(const SequencePlan& plan);
    bool startDevice(const SequencePlan& plan);
    // True when the control callback said stop.
    bool streamUntilEnd(const SequencePlan& plan, std::string& deviceError);
    void deliverItem(const SequencePlan& plan, const StreamQueue::Item& item, bool preview);
    // What the device lost before the item, in its place (capture_losses.cpp).
    void deliverLosses(const SequencePlan& plan, const StreamQueue::Item& item);
    void deliverLostFrames(const SequencePlan& plan, uint32_t count);
    void deliverTakenBeforeAbort(const SequencePlan& plan);
    void reportSequenceEnd(const std::string& deviceError);

    std::unique_ptr<CaptureDriver> driver_;
    uint32_t driverIndex_ = 0;
    QTimer previewTimer_;
    uint32_t rateMs_ = 66;
    bool previewOn_ = false;
    bool scale_ = true;
    std::vector<uint8_t> frame_;
    codec::FrameImage frameImage_;
    QImage picture_;
    std::string message_;
    std::string deviceError_;
    uint64_t framesShown_ = 0;

    StreamQueue queue_;
    bool running_ = false;
    bool inCallback_ = false;
    bool statusOwed_ = false; // the last status text that came during a callback
    int owedStatusId_ = 0;
    std::string owedStatusText_;
    bool abort_ = false;
    uint32_t framesDelivered_ = 0;
    uint64_t samplesDelivered_ = 0; // taken by the device, not the silence for lost ones
    uint64_t streamTimeUs_ = 0;
    BITMAPINFOHEADER sequenceHeader_{};
    QElapsedTimer sincePreview_; // while a sequence runs
};

} // namespace capture
