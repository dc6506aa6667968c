// The capture library with the test pattern generator as its device: the
// driver list, connecting, formats, how a sequence ends (ESC, the control
// callback), a device that will not stream, a modal box in a callback,
// input while capturing, and the preview.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include "capture_library.h"
#include "video_format_cases.h"
#include "platform/ui/seam.h"

using namespace capture;

namespace {

// A device that connects but will not stream.
class RefusingDriver : public CaptureDriver {
public:
    DriverCaps caps() const override { return {}; }
    // The header is built on the stack and its bytes are copied into the vector, so nothing points
    // at the local afterwards. No colour table follows it.
    std::vector<uint8_t> videoFormat() const override
    {
        const BITMAPINFOHEADER h = MakeVideoHeader(YUY2, 160, 120);
        return {reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h};
    }
    bool setVideoFormat(const BITMAPINFOHEADER&, uint32_t) override { return false; }
    // A valid format although hasAudio() says no: the registry test below uses this pair to check
    // that the library goes by hasAudio() and does not pass this format on.
    WAVEFORMATEX audioFormat() const override { return MakePcmFormat(8000, 8, 1); }
    bool setAudioFormat(const WAVEFORMATEX&) override { return false; }
    bool hasAudio() const override { return false; }
    bool previewFrame(std::vector<uint8_t>&, std::string&) override { return false; }
    void stopPreview() override {}
    // The sink is never called and the text goes out through the error parameter; the library
    // hands that text on with the device error status.
    bool startStream(const StreamRequest&, StreamSink*, std::string& error) override
    {
        error = "The device is busy.";
        return false;
    }
    void stopStream() override {}
    bool sourceDialog(QWidget*) override { return false; }
    bool formatDialog(QWidget*) override { return false; }
};

TEST(CaptureRegistry, ListsTheDriversAtTheirNumbers)
{
    // Numbers 1 and 2 are left free on purpose, so the test shows that drivers keep the number
    // they were entered at and are not moved up to fill a gap.
    ScopedDriverTable table({{0, TestPatternEntry()},
                             {3, {"Refusing", [] { return std::unique_ptr<CaptureDriver>(new RefusingDriver); }}}});
    char name[80];
    std::vector<unsigned> found;
    for (unsigned i = 0; i < 10; ++i)
        if (capGetDriverDescription(i, name, sizeof name, nullptr, 0))
            found.push_back(i);
    EXPECT_EQ(found, (std::vector<unsigned>{0, 3}));
    // The size counts the terminator: 5 bytes hold four letters and the zero.
    ASSERT_TRUE(capGetDriverDescription(3, name, 5, nullptr, 0));
    EXPECT_STREQ(name, "Refu"); // cut to the room given, terminated

    HWND w = capCreateCaptureWindow("w", 0, 0, 0, 0, 0, nullptr, 0);
    // Number 1 lies in the gap. The failed attempt must leave the window able to connect to number
    // 3 next.
    EXPECT_FALSE(capDriverConnect(w, 1));
    ASSERT_TRUE(capDriverConnect(w, 3));
    CAPDRIVERCAPS caps;
    capDriverGetCaps(w, &caps, sizeof caps);
    // The number in the table, not the position among the drivers found, which would be 1.
    EXPECT_EQ(caps.wDeviceIndex, 3u);
    // Without a sound input the device has no current audio format.
    WAVEFORMATEX wf{};
    // The driver does return a PCM format, so zero sizes here come from the missing sound input.
    // The zeroed struct must also stay as it was.
    EXPECT_EQ(capGetAudioFormatSize(w), 0u);
    EXPECT_EQ(capGetAudioFormat(w, &wf, sizeof wf), 0u);
    EXPECT_EQ(wf.wFormatTag, 0);
    DestroyWindow(w);
}

TEST(CaptureRegistry, TheSystemListEndsWithTheTestPattern)
{
    RestoreDefaultDrivers();
    char name[80];
    // 99 lies outside the numbers tried, so it still stands if no driver answers and the assertion
    // below catches that.
    unsigned last = 99;
    for (unsigned i = 0; i < 10; ++i)
        if (capGetDriverDescription(i, name, sizeof name, nullptr, 0))
            last = i;
    ASSERT_NE(last, 99u);
    // Asked for again because the loop passed the same buffer for the numbers after the last
    // driver too.
    capGetDriverDescription(last, name, sizeof name, nullptr, 0);
    EXPECT_STREQ(name, "Test pattern generator");
}

TEST_F(CaptureLibrary, ConnectsWithItsCapabilitiesAndDefaults)
{
    CAPDRIVERCAPS caps;
    ASSERT_TRUE(capDriverGetCaps(window, &caps, sizeof caps));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_TRUE(caps.fHasDlgVideoSource && caps.fHasDlgVideoFormat && caps.fHasDlgVideoDisplay);
    // Must agree with the capability above: a device that reports no overlay also refuses to
    // switch it on.
    EXPECT_FALSE(capOverlay(window, true));

    CAPTUREPARMS p;
    ASSERT_TRUE(capCaptureGetSetup(window, &p, sizeof p));
    // Microseconds: 1,000,000 / 66667 is about 15 frames a second.
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(p.vKeyAbort, VK_ESCAPE);
    EXPECT_TRUE(p.fCaptureAudio);
    EXPECT_FALSE(p.fLimitEnabled);

    CAPSTATUS s;
    ASSERT_TRUE(capGetStatus(window, &s, sizeof s));
    EXPECT_EQ(s.uiImageWidth, 320u);
    EXPECT_EQ(s.uiImageHeight, 240u);

    // The bare header is the whole format, since 24-bit RGB needs no colour table.
    ASSERT_EQ(capGetVideoFormatSize(window), sizeof(BITMAPINFOHEADER));
    BITMAPINFO info{};
    ASSERT_EQ(capGetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER)), sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biHeight, 240); // bottom-up
    // A row of 320 * 3 = 960 bytes is already a multiple of four, so there is no row padding to
    // count: 230400 bytes in all.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 320u * 3 * 240);

    ASSERT_EQ(capGetAudioFormatSize(window), sizeof(WAVEFORMATEX));
    WAVEFORMATEX wf{};
    ASSERT_EQ(capGetAudioFormat(window, &wf, sizeof wf), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
}

TEST_F(CaptureLibrary, WithoutADeviceNothingAnswers)
{
    capDriverDisconnect(window);
    CAPSTATUS s;
    EXPECT_FALSE(capGetStatus(window, &s, sizeof s));
    // Read after the call that failed: callers that ignore the result must still find a width of
    // zero.
    EXPECT_EQ(s.uiImageWidth, 0u);
    EXPECT_EQ(capGetVideoFormatSize(window), 0u);
    EXPECT_EQ(capGetAudioFormatSize(window), 0u);
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_FALSE(capPreview(window, true));
    // The refused capture and preview report through their return values alone; the status
    // callback stays silent.
    EXPECT_TRUE(recorder.statuses.empty());
}

TEST_F(CaptureLibrary, TakesTheFormatsItCanDeliverAndRefusesTheRest)
{
    // Each refused case breaks one condition: a size not offered, a negative height, a bit count
    // that does not go with the compression, or a compression not supported.
    const VideoCase cases[] = {
        {YUY2, 720, 576, 16, true, 720 * 576 * 2},
        {UYVY, 1920, 1080, 16, true, 1920 * 1080 * 2},
        {BI_RGB, 352, 288, 24, true, 352 * 288 * 3},
        {BI_RGB, 160, 120, 24, true, 160 * 120 * 3},
        {YUY2, 768, 576, 16, true, 768 * 576 * 2},
        {UYVY, 1280, 720, 16, true, 1280 * 720 * 2},
        {YUY2, 640, 480, 16, true, 640 * 480 * 2},
        {BI_RGB, 100, 100, 24, false, 0},
        {YUY2, 800, 600, 16, false, 0},
        {BI_RGB, 320, -240, 24, false, 0}, // top-down
        {BI_RGB, 320, 240, 16, false, 0},
        {YUY2, 320, 240, 24, false, 0},
        {MakeFourCC('M', 'J', 'P', 'G'), 320, 240, 24, false, 0},
    };
    ExpectVideoFormats(window, {BI_RGB, 160, 120, 24, true, 160 * 120 * 3}, cases);
    BITMAPINFO wrongSize{};
    wrongSize.bmiHeader = MakeVideoHeader(YUY2, 320, 240);
    // The true size would be 320 * 240 * 2 = 153600 bytes. Everything else in the header is
    // acceptable, so only the contradicting size can cause the refusal.
    wrongSize.bmiHeader.biSizeImage = 1234;
    EXPECT_FALSE(capSetVideoFormat(window, &wrongSize, sizeof(BITMAPINFOHEADER)));
    EXPECT_FALSE(capSetVideoFormat(window, &wrongSize, 20)); // a block too short to be a format
}

TEST_F(CaptureLibrary, TakesThePcmFormatsOfTheRange)
{
    // The rates 7999 and 48001 lie one step outside the two ends of the range; the last two cases
    // have a good rate but a wrong sample width or channel count.
    struct {
        uint32_t rate;
        uint16_t bits, channels;
        bool accepted;
    } cases[] = {{8000, 8, 1, true},    {48000, 16, 2, true},  {11025, 16, 1, true}, {7999, 16, 2, false},
                 {48001, 16, 2, false}, {44100, 24, 2, false}, {44100, 16, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SetAudioFormat(window, c.rate, c.bits, c.channels), c.accepted);
    }
    WAVEFORMATEX odd = MakePcmFormat(44100, 16, 2);
    // 16-bit stereo takes 4 bytes a sample frame, so 3 contradicts the other fields. The next
    // block keeps the fields consistent and changes only the tag.
    odd.nBlockAlign = 3;
    EXPECT_FALSE(capSetAudioFormat(window, &odd, sizeof odd));
    odd = MakePcmFormat(44100, 16, 2);
    odd.wFormatTag = 2;
    EXPECT_FALSE(capSetAudioFormat(window, &odd, sizeof odd));
    WAVEFORMATEX now{};
    capGetAudioFormat(window, &now, sizeof now);
    // The third case was the last accepted. The four refused after it and the two odd formats must
    // not have replaced it, even in part.
    EXPECT_EQ(now.nSamplesPerSec, 11025u); // the last one taken
}

// ---------------------------------------------------------------- sequences

TEST_F(CaptureLibrary, ASynthesisedOrTypedEscEndsTheSequence)
{
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "synthesised");
        // A new recorder drops the frames and callbacks of the round before; it has to be
        // installed again before the callbacks below are set on it.
        recorder = CaptureRecorder{};
        recorder.install(window);
        // With -1 the sequence has no time limit, so only ESC or the control callback can end it.
        SetSequence(window, 20000, false, 0, -1);
        recorder.onFrame = [&](const RecordedFrame&) {
            // Tested for equality so that ESC is sent once, not again with each later frame.
            if (recorder.frames.size() == 5) {
                if (typed)
                    QCoreApplication::postEvent(parent_,
                                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
                else
                    SynthesizeEscape();
            }
            if (recorder.frames.size() > 200)
                ADD_FAILURE() << "ESC was not seen";
        };
        // The way out if ESC goes unnoticed: after 200 frames the sequence is stopped here and the
        // test fails instead of running forever.
        recorder.onControl = [&] { return recorder.frames.size() > 200 ? 0L : 1L; };
        ASSERT_TRUE(capCaptureSequenceNoFile(window));
        EXPECT_GE(recorder.frames.size(), 5u);
        EXPECT_LE(recorder.frames.size(), 10u); // what was already on its way
        EXPECT_TRUE(recorder.hasStatus(IDS_CAP_END));
    }
}

TEST_F(CaptureLibrary, StopsWhenTheControlCallbackSaysSo)
{
    fast();
    SetSequence(window, 40000, true, 0, -1);
    // A return of 0 stops the sequence and 1 lets it go on.
    recorder.onControl = [&] { return recorder.frames.size() >= 5 ? 0L : 1L; };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // Exactly five: the control callback is asked again before a sixth frame is handed over, even
    // with the device running as fast as it can.
    EXPECT_EQ(recorder.frames.size(), 5u);

    recorder = CaptureRecorder{};
    recorder.install(window);
    recorder.onControl = [] { return 0L; }; // already at the pre-roll
    // Stopping at the pre-roll counts as success, though nothing was captured.
    EXPECT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty() && recorder.audioBuffers.empty());
}

TEST_F(CaptureLibrary, AudioOnlyWithCaptureAudio)
{
    fast();
    SetSequence(window, 40000, false, 0, 1);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // One second at 40000 microseconds a frame gives 25 frames; leaving out the sound must not
    // change that.
    EXPECT_EQ(recorder.frames.size(), 25u);
    EXPECT_TRUE(recorder.audioBuffers.empty());
}

TEST_F(CaptureLibrary, ADeviceThatRefusesToStreamDeliversNothing)
{
    ScopedDriverTable refusing({{0, {"Refusing", [] { return std::unique_ptr<CaptureDriver>(new RefusingDriver); }}}});
    // Connecting again puts the refusing device in place of the one the fixture connected.
    ASSERT_TRUE(capDriverConnect(window, 0));
    SetSequence(window, 40000, true, 0, 1);
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty() && recorder.audioBuffers.empty());
    EXPECT_EQ(recorder.statusText(IDS_CAP_DEVICE_ERROR), "The device is busy.");
    // The begin status must wait until the stream has really started, or a user would be told of a
    // capture that never ran.
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_BEGIN));
}

TEST_F(CaptureLibrary, AModalBoxInACallbackDoesNotReenterIt)
{
    SetSequence(window, 40000, true, 0, 1);
    bool shown = false;
    recorder.onFrame = [&](const RecordedFrame&) {
        // The second condition matters if the callback were entered again while the box is open:
        // the count would still be 3 and another box would open.
        if (recorder.frames.size() != 3 || shown)
            return;
        shown = true;
        // Set before the box opens, because ShowMessage does not return until the box is closed.
        // The timer fires inside the box's own event loop, after about seven frame periods.
        QTimer::singleShot(300, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        // Without a responder to answer in its place, the message opens as a real window.
        InstallResponder(nullptr);
        ShowMessage(nullptr, "A message while capturing", "Test", MB_OK); // a real nested loop
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(shown);
    // The nested loop keeps handling events, so frames fall due while the callback is still
    // running; a depth of 1 shows that none was delivered into it.
    EXPECT_EQ(recorder.maxDepth, 1);
    EXPECT_EQ(recorder.frames.size(), 25u); // queued meanwhile, none lost
    // One second of 16-bit stereo at 44100 samples: 176400 bytes.
    EXPECT_EQ(recorder.audio.size(), 44100u * 4);
}

TEST_F(CaptureLibrary, ASequenceStartedFromACallbackIsRefused)
{
    // A control callback that starts a sequence of its own at the pre-roll,
    // and then one from inside a frame: neither can hand anything over (a
    // callback still runs), so neither starts, and the sequence asking
    // loses nothing to them.
    SetSequence(window, 40000, true, 0, 1);
    int controls = 0;
    std::vector<bool> nested;
    recorder.onControl = [&] {
        // Only the first call tries it; later ones just let the sequence go on.
        if (++controls == 1)
            nested.push_back(capCaptureSequenceNoFile(window));
        return 1L;
    };
    recorder.onFrame = [&](const RecordedFrame&) {
        if (recorder.frames.size() == 3)
            nested.push_back(capCaptureSequenceNoFile(window));
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // In the order of the attempts: the pre-roll first, then the third frame.
    EXPECT_EQ(nested, (std::vector<bool>{false, false}));
    EXPECT_EQ(recorder.frames.size(), 25u);
    EXPECT_EQ(recorder.lostFrames, 0u);
    EXPECT_EQ(recorder.audio.size(), 44100u * 4);
    CAPSTATUS s{};
    ASSERT_TRUE(capGetStatus(window, &s, sizeof s));
    // The status has to agree with the recorder: the refused attempts must not show up as dropped
    // frames or reset the running count.
    EXPECT_EQ(s.dwCurrentVideoFramesDropped, 0u);
}

class InputCounter : public QWidget {
public:
    int events = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++events; }
    void mousePressEvent(QMouseEvent*) override { ++events; }
};

TEST_F(CaptureLibrary, SwallowsUserInputWhileCapturing)
{
    InputCounter other;
    other.show();
    SetSequence(window, 20000, false, 0, -1);
    // Posts one key press and one mouse press, so an unhindered call adds 2 to the counter. The
    // event queue owns the posted events.
    auto postInput = [&] {
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
        QCoreApplication::postEvent(&other, new QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    };
    recorder.onFrame = [&](const RecordedFrame&) {
        // Posted early, so that several more frames pass in which the events could reach the
        // widget before ESC ends the sequence.
        if (recorder.frames.size() == 2)
            postInput();
        if (recorder.frames.size() == 6)
            SynthesizeEscape();
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(other.events, 0);
    postInput();
    QCoreApplication::processEvents();
    // Exactly 2, not 4: the input posted during the capture was discarded, not held back until the
    // end.
    EXPECT_EQ(other.events, 2); // afterwards input flows again
}

// ---------------------------------------------------------------- preview

std::vector<COLORREF> markerRow(HWND window)
{
    // 320x240: the band starts at row 160; the marker is a few rows below.
    std::vector<COLORREF> row;
    // The whole width is read, so the marker shows up wherever it has moved to, and two rows
    // differ once it has.
    for (int x = 0; x < 320; ++x)
        row.push_back(GetPixel(window, x, 165));
    return row;
}

// Keeps the event loop turning for the given time, because preview timers and repaints need it; a
// plain sleep would freeze the picture. It may run slightly over.
void runEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

TEST_F(CaptureLibrary, PreviewShowsTheMovingPatternAlsoWhileCapturing)
{
    // The rate is in milliseconds between preview frames, so the waits below span several of them.
    capPreviewRate(window, 15);
    ASSERT_TRUE(capPreview(window, true));
    runEventsFor(120);
    EXPECT_EQ(GetPixel(window, 70, 20), RGB(191, 191, 0)); // the yellow bar
    const auto before = markerRow(window);
    runEventsFor(250);
    EXPECT_NE(markerRow(window), before);
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    EXPECT_TRUE(s.fLiveWindow);

    SetSequence(window, 40000, false, 0, 1);
    std::vector<COLORREF> at5, at20;
    // Samples the window from inside the callback, 15 frames apart, which is 600 ms of pattern
    // movement at 40 ms a frame.
    recorder.onFrame = [&](const RecordedFrame&) {
        if (recorder.frames.size() == 5)
            at5 = markerRow(window);
        if (recorder.frames.size() == 20)
            at20 = markerRow(window);
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // Also fails if the callback never reached these frames, as both rows would then be empty and
    // equal.
    EXPECT_NE(at5, at20);

    capPreview(window, false);
    // Switching the preview off clears the window to black; the last picture does not stay.
    EXPECT_EQ(GetPixel(window, 70, 20), RGB(0, 0, 0));
}

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    // Installed on the application, the filter sees the events of every object, hence the
    // comparison with the one widget in eventFilter().
    explicit PaintCounter(QObject* of) : of_(of) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && target == of_)
            ++paints;
        // False lets the event continue to its target, so counting does not stop the painting it
        // measures.
        return false;
    }

private:
    QObject* of_;
};

// As fast as possible the device gives hundreds of frames a second; the
// preview shows them, but the window is painted at the display's pace (here
// the frame period, 40 ms), so not once a frame: every repaint costs a round
// trip to the X server.
TEST_F(CaptureLibrary, ThePreviewIsPaintedAtTheDisplaysPaceNotOnceAFrame)
{
    fast();
    capPreviewRate(window, 1);
    ASSERT_TRUE(capPreview(window, true));
    // Lets the first paints of the newly started preview happen before the counter exists.
    runEventsFor(30);
    // 60 seconds at 40 ms a frame: 1500 frames, delivered in far less real time.
    SetSequence(window, 40000, false, 0, 60);
    PaintCounter counter(ToWidget(window));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    const qint64 ms = t.elapsed();
    EXPECT_EQ(recorder.frames.size(), 1500u);
    // The bound follows the real time taken, with 3 spare for paints at the start and end. A run
    // of 400 ms may paint 400 / 40 + 3 = 13 times for its 1500 frames.
    EXPECT_LE(counter.paints, ms / 40 + 3) << ms << " ms";
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    EXPECT_GT(s.dwCurrentVideoFrame, 0u);
    capPreview(window, false);
}

} // namespace
