// The V4L2 driver against a scripted device: listing, format negotiation,
// streaming with interruptions, row layout, device loss, refusal and the
// source dialog.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "capture_recorder.h"
#include "fake_v4l2.h"
#include "video_format_cases.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

using namespace capture;

namespace {

// Drives the capture API and the V4L2 driver behind it against a fake device, so that no hardware
// is needed. The fixture connects a capture window to driver 0, the fake card, and attaches a
// recorder that collects frames and status messages. Tests then set faults or limits on the fake,
// run a sequence, a preview or a dialog, and compare what the recorder, the message responder and
// the fake itself hold afterwards. The last test leaves out the window and talks to V4l2Driver
// directly, with a device that answers without end.
constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t MJPG = MakeFourCC('M', 'J', 'P', 'G');

class V4l2Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list has to be rebuilt while the fake exists, and before driver 0 is looked up and
        // connected below.
        RestoreDefaultDrivers(); // the system's list, which now sees the fake
        window = capCreateCaptureWindow("Video Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, nullptr, 0);
        char name[80];
        ASSERT_TRUE(capGetDriverDescription(0, name, sizeof name, nullptr, 0));
        ASSERT_TRUE(capDriverConnect(window, 0));
        recorder.install(window);
    }
    void TearDown() override
    {
        capDriverDisconnect(window);
        DestroyWindow(window);
        RestoreDefaultDrivers();
    }

    // As a member, the fake is built before SetUp() and destroyed after TearDown(), so the driver
    // is disconnected while its device is still there.
    FakeV4l2 device;
    HWND window = nullptr;
    CaptureRecorder recorder;
};

TEST_F(V4l2Capture, CaptureNodesComeFirstThenTheTestPattern)
{
    std::vector<std::string> names;
    char name[80];
    for (unsigned i = 0; i < 10; ++i)
        if (capGetDriverDescription(i, name, sizeof name, nullptr, 0))
            names.push_back(name);
    // The metadata node and the node that does not open are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"Fake Capture Card (/dev/video0)", "Test pattern generator"}));
    CAPDRIVERCAPS caps;
    ASSERT_TRUE(capDriverGetCaps(window, &caps, sizeof caps));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_TRUE(caps.fHasDlgVideoSource && caps.fHasDlgVideoFormat && caps.fHasDlgVideoDisplay);
    EXPECT_FALSE(capOverlay(window, true));
}

TEST_F(V4l2Capture, NegotiatesOnlyWhatTheDeviceOffers)
{
    // A row holds the compression, width, height, bit depth, whether the format is accepted, and
    // the image size. For MJPG the size is 640 * 480 = 307200 bytes, not three bytes per pixel. A
    // negative height asks for a top-down picture. The 65536 x 65536 picture would need 2^33
    // bytes, which wraps to 0 in 32 bits.
    const VideoCase cases[] = {
        {YUY2, 640, 480, 16, true, 640 * 480 * 2},
        {BI_RGB, 320, 240, 24, true, 320 * 3 * 240},
        {MJPG, 640, 480, 24, true, 640 * 480},
        {YUY2, 800, 600, 16, false, 0}, // no such size
        {UYVY, 320, 240, 16, false, 0},
        {BI_RGB, 640, 480, 24, false, 0}, // not in that format
        {BI_RGB, 320, -240, 24, false, 0},
        {YUY2, 65536, 65536, 16, false, 0}, // listed, but absurd
    };
    ExpectVideoFormats(window, {YUY2, 320, 240, 16, true, 320 * 240 * 2}, cases);
}

TEST_F(V4l2Capture, StreamsExactlyTheTimeLimitThroughInterruptions)
{
    ASSERT_TRUE(SetVideoFormat(window, YUY2, 320, 240, 16));
    // The period is in microseconds, so 20000 is 50 frames per second. The last value is the time
    // limit in seconds; tests that pass -1 end the sequence by other means.
    SetSequence(window, 20000, false, 0, 1);
    recorder.keepFrames = true;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    // The period is a fraction of a second: 1/50 gives 1000000 / 50 = 20000 microseconds.
    EXPECT_EQ(device.requestedPeriod().numerator * 1000000u / device.requestedPeriod().denominator, 20000u);
    ASSERT_EQ(recorder.frames.size(), 50u); // 1 s at 50 frames per second
    // Row r of frame k begins with the byte k + r, which tells both frames and rows apart. A YUY2
    // row is 320 * 2 = 640 bytes, so byte 639 ends row 0 and byte 640 starts row 1. The expected
    // times are 0 for frame 0, then 10, 30, 50 and so on in steps of 20 ms.
    for (size_t k = 0; k < recorder.frames.size(); ++k) {
        const RecordedFrame& f = recorder.frames[k];
        ASSERT_EQ(f.bytesUsed, 320u * 240 * 2);
        ASSERT_TRUE(f.flags & VHDR_KEYFRAME);
        // The device's padding is gone: row r starts at r * 640.
        ASSERT_EQ(f.bytes[0], static_cast<uint8_t>(k));
        ASSERT_EQ(f.bytes[639], static_cast<uint8_t>(k));
        ASSERT_EQ(f.bytes[640], static_cast<uint8_t>(k + 1));
        // Stamped at its end, a frame is timed from its start.
        ASSERT_NEAR(f.timeMs, std::max<double>(0, k * 20.0 + 10 - 20), 2);
    }
    EXPECT_TRUE(recorder.hasStatus(IDS_CAP_BEGIN));
    EXPECT_TRUE(recorder.hasStatus(IDS_CAP_END));
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_DEVICE_ERROR));
}

TEST_F(V4l2Capture, GlitchesThatHandOutABufferDoNotStarveTheDevice)
{
    // Every third frame fails with EIO after its buffer was taken; the fake
    // has four buffers, so a driver that did not give them back would fall
    // silent after the fourth glitch.
    device.eioEvery = 3;
    ASSERT_TRUE(SetVideoFormat(window, YUY2, 320, 240, 16));
    SetSequence(window, 20000, false, 0, 1);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.frames.size(), 34u); // 50 frames in 1 s, less frames 2, 5, ... 47
    // A failed frame is only a gap in the picture. It must not be reported as the loss of the
    // device.
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_DEVICE_ERROR));
}

TEST_F(V4l2Capture, TurnsBgrRowsIntoABottomUpPictureAndPassesJpegOn)
{
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 320, 240, 24));
    SetSequence(window, 20000, false, 0, -1);
    recorder.keepFrames = true;
    // Returning 0 ends the sequence and 1 lets it go on. With no time limit set, this is what
    // stops the capture, after exactly three frames.
    recorder.onControl = [&] { return recorder.frames.size() >= 3 ? 0L : 1L; };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    ASSERT_EQ(recorder.frames.size(), 3u);
    // Frame 1 is used so that the added frame number shows: the bottom row, 239, begins with 240
    // and the top row, 0, with 1. A row is 320 * 3 = 960 bytes, already a multiple of four, so
    // there is no padding between rows.
    const RecordedFrame& f = recorder.frames[1];
    ASSERT_EQ(f.bytesUsed, 320u * 3 * 240);
    EXPECT_EQ(f.bytes[0], static_cast<uint8_t>(239 + 1));        // first row in memory: the bottom one
    EXPECT_EQ(f.bytes[239u * 960], static_cast<uint8_t>(0 + 1)); // last row: the top one

    ASSERT_TRUE(SetVideoFormat(window, MJPG, 640, 480, 24));
    // Assigning a new recorder drops the old frames and also the stop condition, so it must be
    // installed again and given onControl again before the next sequence.
    recorder = CaptureRecorder{};
    recorder.install(window);
    recorder.onControl = [&] { return recorder.frames.size() >= 3 ? 0L : 1L; };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    ASSERT_EQ(recorder.frames.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // The frame lengths differ by one byte, so a driver that reported the full image size or
        // repeated an earlier length would be noticed.
        EXPECT_EQ(recorder.frames[k].bytesUsed, 1000u + k); // as the device wrote it
        EXPECT_TRUE(recorder.frames[k].flags & VHDR_KEYFRAME);
    }
}

TEST_F(V4l2Capture, TellsWhenTheDeviceGoesAway)
{
    // The loss can show itself in two places: when a buffer is taken back from the device, or
    // already while waiting for one.
    for (FakeV4l2::Loss loss : {FakeV4l2::Loss::DequeueFails, FakeV4l2::Loss::PollError}) {
        SCOPED_TRACE(static_cast<int>(loss));
        // The driver is disconnected before the fake is changed and connected again afterwards.
        // The frame counter goes back to 0 so that the second pass also gets ten frames before the
        // loss.
        capDriverDisconnect(window);
        device.framesHandedOut = 0;
        device.lossAfter = 10;
        device.loss = loss;
        ASSERT_TRUE(capDriverConnect(window, 0));
        recorder = CaptureRecorder{};
        recorder.install(window);
        // A new responder for each pass keeps the message boxes of the first out of the comparison
        // below.
        ScopedResponder r;
        SetSequence(window, 20000, false, 0, -1);

        ASSERT_TRUE(capCaptureSequenceNoFile(window)); // it ran, and ended by itself
        EXPECT_EQ(recorder.frames.size(), 10u);
        const std::string text = recorder.statusText(IDS_CAP_DEVICE_ERROR);
        EXPECT_NE(text.find("\"Fake Capture Card\" (/dev/video0) stopped working"), std::string::npos) << text;
        // Exactly one box is expected for the loss. The assertion also makes sure that texts()[0]
        // exists.
        ASSERT_EQ(r->captions(), (std::vector<std::string>{"Capture device error"}));
        EXPECT_NE(r->texts()[0].find("stopped working"), std::string::npos);
        EXPECT_TRUE(recorder.hasStatus(IDS_CAP_END));

        // The device stays gone.
        recorder = CaptureRecorder{};
        recorder.install(window);
        EXPECT_FALSE(capCaptureSequenceNoFile(window));
        EXPECT_TRUE(recorder.frames.empty());
    }
}

TEST_F(V4l2Capture, ADeviceThatWillNotStreamIsRefused)
{
    device.refuseStreamOn = true;
    SetSequence(window, 20000, false, 0, 1);
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_NE(recorder.statusText(IDS_CAP_DEVICE_ERROR).find("refuses to stream"), std::string::npos);
    // The refusal has to come before the sequence is announced, so a listener never sees a
    // beginning without an end.
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_BEGIN));
}

TEST_F(V4l2Capture, PreviewShowsTheDevicePicture)
{
    capPreviewRate(window, 10);
    ASSERT_TRUE(capPreview(window, true));
    QElapsedTimer t;
    t.start();
    // The preview runs from the event loop, so events must be processed for frames to be fetched.
    // The two seconds keep a preview that never starts from hanging the test.
    while (t.elapsed() < 2000 && device.framesHandedOut < 3) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more round lets the window paint the latest frame before its pixel is read.
    QCoreApplication::processEvents();
    EXPECT_GE(device.framesHandedOut, 3u);
    EXPECT_NE(GetPixel(window, 10, 10), RGB(0, 0, 0));
    capPreview(window, false);
}

TEST_F(V4l2Capture, SourceDialogSetsInputStandardControlsAndSoundInput)
{
    ScopedResponder r;
    // The script must be queued before the dialog opens, because capDlgVideoSource() does not
    // return until the dialog is closed. The script acts as the user, and its return value is the
    // dialog's result.
    r->dialogScripts.push_back([](QDialog& d) {
        auto* input = d.findChild<QComboBox*>("input");
        EXPECT_EQ(input->count(), 2);
        input->setCurrentText("S-Video");
        auto* standard = d.findChild<QComboBox*>("standard");
        EXPECT_EQ(standard->currentText(), "PAL");
        standard->setCurrentText("NTSC");
        // Controls have no fixed names in the dialog; their widgets are found by "control"
        // followed by the V4L2 control number.
        d.findChild<QSpinBox*>(QString("control%1").arg(V4L2_CID_BRIGHTNESS))->setValue(200);
        d.findChild<QCheckBox*>(QString("control%1").arg(V4L2_CID_AUTOGAIN))->setChecked(false);
        d.findChild<QComboBox*>("sound")->setCurrentText("no-such-sound-device");
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    EXPECT_EQ(device.input, 1);
    EXPECT_EQ(device.standard, V4L2_STD_NTSC);
    EXPECT_EQ(device.controls[V4L2_CID_BRIGHTNESS], 200);
    EXPECT_EQ(device.controls[V4L2_CID_AUTOGAIN], 0);

    // The chosen sound input is the one a sequence with sound opens.
    SetSequence(window, 20000, true, 0, 1);
    // No device has this name, so opening it fails, and the name in the message proves that the
    // dialog's choice reached the sound input.
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_NE(recorder.statusText(IDS_CAP_DEVICE_ERROR).find("\"no-such-sound-device\""), std::string::npos)
        << recorder.statusText(IDS_CAP_DEVICE_ERROR);

    // Cancelling puts the controls back.
    r->dialogScripts.push_back([](QDialog& d) {
        d.findChild<QSpinBox*>(QString("control%1").arg(V4L2_CID_BRIGHTNESS))->setValue(10);
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(capDlgVideoSource(window));
    // The value that comes back is the 200 accepted in the first dialog, not the 10 set before
    // cancelling.
    EXPECT_EQ(device.controls[V4L2_CID_BRIGHTNESS], 200);
}

TEST_F(V4l2Capture, FormatDialogListsTheModesAndRates)
{
    ScopedResponder r;
    r->dialogScripts.push_back([](QDialog& d) {
        auto* mode = d.findChild<QComboBox*>("mode");
        QStringList items;
        for (int i = 0; i < mode->count(); ++i)
            items << mode->itemText(i);
        EXPECT_EQ(items, (QStringList{"YUY2 320 x 240", "YUY2 640 x 480", "RGB24 320 x 240", "MJPG 640 x 480"}));
        mode->setCurrentText("RGB24 320 x 240");
        // The label follows the mode chosen just above, so the selection has to change before it
        // is read.
        EXPECT_EQ(d.findChild<QLabel*>("rates")->text(), "25, 50 frames per second");
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoFormat(window));
    BITMAPINFO info{};
    capGetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.bmiHeader.biCompression, BI_RGB);
    // The height is positive because an RGB picture is passed on bottom-up.
    EXPECT_EQ(info.bmiHeader.biHeight, 240);
}

} // namespace

TEST(V4l2HostileDevice, EndlessListsUnendedNamesAndAFloodOfFramesCannotHoldTheDriver)
{
    // The fake is declared before the driver, so it is destroyed after it and the driver can still
    // close its device.
    FakeV4l2 device;
    device.hostile = true;
    device.hiccups = false;
    V4l2Driver driver;
    std::string error;
    ASSERT_TRUE(driver.open(device.path, error)) << error;
    // Formats and sizes listed over and over count once: YUYV at two
    // sensible sizes, BGR24 and MJPEG (NV12 cannot be recorded).
    EXPECT_EQ(driver.modes().size(), 4u);
    for (const V4l2Driver::Mode& m : driver.modes())
        EXPECT_EQ(m.intervals.size(), 256u) << "the interval list ends after 256";

    const std::vector<v4l2_input> inputs = driver.inputs();
    ASSERT_EQ(inputs.size(), 256u);
    // The name field has 32 bytes and the fake fills it without a terminator. The driver must end
    // it itself, which leaves 31 characters.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(inputs[0].name)), sizeof inputs[0].name - 1);

    const std::vector<V4l2Driver::Control> controls = driver.controls();
    ASSERT_EQ(controls.size(), 1u) << "the same control again ends the list";
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(controls[0].query.name)), sizeof controls[0].query.name - 1);
    ASSERT_EQ(controls[0].menu.size(), 256u) << "a menu up to INT_MAX is read only so far";
    EXPECT_EQ(controls[0].menu.back().second.size(), 31u);

    // Always another frame: the preview still comes back with one.
    std::vector<uint8_t> frame;
    // A preview that took frames until none was waiting would never return here.
    EXPECT_TRUE(driver.previewFrame(frame, error)) << error;
    EXPECT_EQ(frame.size(), 320u * 240 * 2);
    driver.stopPreview();
}
