// The capture library with the test pattern generator: driver list,
// formats, sequences (exact stream time, clock offset, ESC, control stop,
// lost signal, refusal), input while capturing, preview and dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "capture_recorder.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

using namespace capture;

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');

// A device that connects but will not stream.
class RefusingDriver : public CaptureDriver {
public:
    DriverCaps caps() const override { return {}; }
    std::vector<uint8_t> videoFormat() const override
    {
        const BITMAPINFOHEADER h = MakeVideoHeader(YUY2, 160, 120);
        return {reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h};
    }
    bool setVideoFormat(const BITMAPINFOHEADER&, uint32_t) override { return false; }
    WAVEFORMATEX audioFormat() const override { return MakePcmFormat(8000, 8, 1); }
    bool setAudioFormat(const WAVEFORMATEX&) override { return false; }
    bool hasAudio() const override { return false; }
    bool previewFrame(std::vector<uint8_t>&, std::string&) override { return false; }
    void stopPreview() override {}
    bool startStream(const StreamRequest&, StreamSink*, std::string& error) override
    {
        error = "The device is busy.";
        return false;
    }
    void stopStream() override {}
    bool sourceDialog(QWidget*) override { return false; }
    bool formatDialog(QWidget*) override { return false; }
};

class CaptureLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetTestPatternConfig();
        parent_ = new TopLevelWindow;
        parent_->resize(400, 300);
        parent_->show();
        window = capCreateCaptureWindow("Video Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                        ToHandle(parent_), 0);
        ASSERT_TRUE(capDriverConnect(window, 0));
        recorder.install(window);
    }
    void TearDown() override
    {
        capDriverDisconnect(window);
        delete parent_;
        ResetTestPatternConfig();
    }
    static void fast() { TestPatternConfig().speed = static_cast<int>(PatternSpeed::AsFastAsPossible); }

    ScopedDriverTable table_{{{0, TestPatternEntry()}}};
    TopLevelWindow* parent_ = nullptr;
    HWND window = nullptr;
    CaptureRecorder recorder;
};

TEST(CaptureRegistry, ListsTheDriversAtTheirNumbers)
{
    ScopedDriverTable table({{0, TestPatternEntry()},
                             {3, {"Refusing", [] { return std::unique_ptr<CaptureDriver>(new RefusingDriver); }}}});
    char name[80];
    std::vector<unsigned> found;
    for (unsigned i = 0; i < 10; ++i)
        if (capGetDriverDescription(i, name, sizeof name, nullptr, 0))
            found.push_back(i);
    EXPECT_EQ(found, (std::vector<unsigned>{0, 3}));
    ASSERT_TRUE(capGetDriverDescription(3, name, 5, nullptr, 0));
    EXPECT_STREQ(name, "Refu"); // cut to the room given, terminated

    HWND w = capCreateCaptureWindow("w", 0, 0, 0, 0, 0, nullptr, 0);
    EXPECT_FALSE(capDriverConnect(w, 1));
    ASSERT_TRUE(capDriverConnect(w, 3));
    CAPDRIVERCAPS caps;
    capDriverGetCaps(w, &caps, sizeof caps);
    EXPECT_EQ(caps.wDeviceIndex, 3u);
    // Without a sound input the device has no current audio format.
    WAVEFORMATEX wf{};
    EXPECT_EQ(capGetAudioFormatSize(w), 0u);
    EXPECT_EQ(capGetAudioFormat(w, &wf, sizeof wf), 0u);
    EXPECT_EQ(wf.wFormatTag, 0);
    DestroyWindow(w);
}

TEST(CaptureRegistry, TheSystemListEndsWithTheTestPattern)
{
    RestoreDefaultDrivers();
    char name[80];
    unsigned last = 99;
    for (unsigned i = 0; i < 10; ++i)
        if (capGetDriverDescription(i, name, sizeof name, nullptr, 0))
            last = i;
    ASSERT_NE(last, 99u);
    capGetDriverDescription(last, name, sizeof name, nullptr, 0);
    EXPECT_STREQ(name, "Test pattern generator");
}

TEST_F(CaptureLibrary, ConnectsWithItsCapabilitiesAndDefaults)
{
    CAPDRIVERCAPS caps;
    ASSERT_TRUE(capDriverGetCaps(window, &caps, sizeof caps));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_TRUE(caps.fHasDlgVideoSource && caps.fHasDlgVideoFormat && caps.fHasDlgVideoDisplay);
    EXPECT_FALSE(capOverlay(window, true));

    CAPTUREPARMS p;
    ASSERT_TRUE(capCaptureGetSetup(window, &p, sizeof p));
    EXPECT_EQ(p.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(p.vKeyAbort, VK_ESCAPE);
    EXPECT_TRUE(p.fCaptureAudio);
    EXPECT_FALSE(p.fLimitEnabled);

    CAPSTATUS s;
    ASSERT_TRUE(capGetStatus(window, &s, sizeof s));
    EXPECT_EQ(s.uiImageWidth, 320u);
    EXPECT_EQ(s.uiImageHeight, 240u);

    ASSERT_EQ(capGetVideoFormatSize(window), sizeof(BITMAPINFOHEADER));
    BITMAPINFO info{};
    ASSERT_EQ(capGetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER)), sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biHeight, 240); // bottom-up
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
    EXPECT_EQ(s.uiImageWidth, 0u);
    EXPECT_EQ(capGetVideoFormatSize(window), 0u);
    EXPECT_EQ(capGetAudioFormatSize(window), 0u);
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_FALSE(capPreview(window, true));
    EXPECT_TRUE(recorder.statuses.empty());
}

struct VideoCase {
    uint32_t compression;
    int width, height;
    uint16_t bits;
    bool accepted;
    uint32_t sizeImage;
};

TEST_F(CaptureLibrary, TakesTheFormatsItCanDeliverAndRefusesTheRest)
{
    const VideoCase cases[] = {
        {YUY2, 720, 576, 16, true, 720 * 576 * 2},     {UYVY, 1920, 1080, 16, true, 1920 * 1080 * 2},
        {BI_RGB, 352, 288, 24, true, 352 * 288 * 3},   {BI_RGB, 160, 120, 24, true, 160 * 120 * 3},
        {YUY2, 768, 576, 16, true, 768 * 576 * 2},     {UYVY, 1280, 720, 16, true, 1280 * 720 * 2},
        {YUY2, 640, 480, 16, true, 640 * 480 * 2},     {BI_RGB, 100, 100, 24, false, 0},
        {YUY2, 800, 600, 16, false, 0},                {BI_RGB, 320, -240, 24, false, 0}, // top-down
        {BI_RGB, 320, 240, 16, false, 0},              {YUY2, 320, 240, 24, false, 0},
        {MakeFourCC('M', 'J', 'P', 'G'), 320, 240, 24, false, 0},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " bits " << c.bits);
        ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
        EXPECT_EQ(SetVideoFormat(window, c.compression, c.width, c.height, c.bits), c.accepted);
        CAPSTATUS s;
        capGetStatus(window, &s, sizeof s);
        BITMAPINFO info{};
        capGetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER));
        if (c.accepted) {
            EXPECT_EQ(s.uiImageWidth, static_cast<uint32_t>(c.width));
            EXPECT_EQ(s.uiImageHeight, static_cast<uint32_t>(c.height));
            EXPECT_EQ(info.bmiHeader.biCompression, c.compression);
            EXPECT_EQ(info.bmiHeader.biSizeImage, c.sizeImage);
        } else {
            EXPECT_EQ(s.uiImageWidth, 160u); // unchanged
            EXPECT_EQ(info.bmiHeader.biCompression, BI_RGB);
        }
    }
    BITMAPINFO wrongSize{};
    wrongSize.bmiHeader = MakeVideoHeader(YUY2, 320, 240);
    wrongSize.bmiHeader.biSizeImage = 1234;
    EXPECT_FALSE(capSetVideoFormat(window, &wrongSize, sizeof(BITMAPINFOHEADER)));
    EXPECT_FALSE(capSetVideoFormat(window, &wrongSize, 20)); // a block too short to be a format
}

TEST_F(CaptureLibrary, TakesThePcmFormatsOfTheRange)
{
    struct {
        uint32_t rate;
        uint16_t bits, channels;
        bool accepted;
    } cases[] = {{8000, 8, 1, true},    {48000, 16, 2, true}, {11025, 16, 1, true}, {7999, 16, 2, false},
                 {48001, 16, 2, false}, {44100, 24, 2, false}, {44100, 16, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SetAudioFormat(window, c.rate, c.bits, c.channels), c.accepted);
    }
    WAVEFORMATEX odd = MakePcmFormat(44100, 16, 2);
    odd.nBlockAlign = 3;
    EXPECT_FALSE(capSetAudioFormat(window, &odd, sizeof odd));
    odd = MakePcmFormat(44100, 16, 2);
    odd.wFormatTag = 2;
    EXPECT_FALSE(capSetAudioFormat(window, &odd, sizeof odd));
    WAVEFORMATEX now{};
    capGetAudioFormat(window, &now, sizeof now);
    EXPECT_EQ(now.nSamplesPerSec, 11025u); // the last one taken
}

// ---------------------------------------------------------------- sequences

struct SequenceCase {
    const char* name;
    bool fastMode;
    uint32_t period;
    int limit;
    uint32_t rate;
    uint16_t bits, channels;
    uint32_t bufferBytes; // 0: the library's choice
    uint32_t frames;      // expected
    uint32_t samples;
    uint32_t expectedBufferBytes;
};

class ExactStreamTime : public CaptureLibrary, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ExactStreamTime, DeliversTheFramesAndSamplesOfTheTimeLimit)
{
    const SequenceCase& c = GetParam();
    if (c.fastMode)
        fast();
    ASSERT_TRUE(SetVideoFormat(window, YUY2, 160, 120, 16));
    ASSERT_TRUE(SetAudioFormat(window, c.rate, c.bits, c.channels));
    SetSequence(window, c.period, true, c.bufferBytes, c.limit);

    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    ASSERT_EQ(recorder.frames.size(), c.frames);
    const uint32_t align = c.bits / 8 * c.channels;
    EXPECT_EQ(recorder.audio.size(), static_cast<size_t>(c.samples) * align);
    for (size_t i = 0; i < recorder.audioBuffers.size(); ++i) {
        if (i + 1 < recorder.audioBuffers.size())
            ASSERT_EQ(recorder.audioBuffers[i], c.expectedBufferBytes) << "buffer " << i;
        else
            EXPECT_TRUE(recorder.audioBuffers[i] > 0 && recorder.audioBuffers[i] <= c.expectedBufferBytes);
    }
    for (size_t k = 0; k < recorder.frames.size(); ++k) {
        const RecordedFrame& f = recorder.frames[k];
        ASSERT_EQ(f.bytesUsed, 160u * 120 * 2);
        ASSERT_TRUE(f.flags & VHDR_KEYFRAME);
        ASSERT_EQ(f.timeMs, static_cast<uint32_t>(k * c.period / 1000));
    }
    // Frames and sound arrive in the order the device took them: before the
    // n-th buffer come exactly the frames taken by the time it was full.
    size_t framesSeen = 0, buffersSeen = 0, samplesSeen = 0;
    for (char kind : recorder.order) {
        if (kind == 'v') {
            ++framesSeen;
            continue;
        }
        samplesSeen += recorder.audioBuffers[buffersSeen++] / align;
        const uint64_t full = TimeOfSamples(samplesSeen, c.rate, 0);
        const size_t framesBy = std::min<size_t>(c.frames, full / c.period + 1);
        ASSERT_EQ(framesSeen, framesBy) << "before audio buffer " << buffersSeen;
    }
    EXPECT_TRUE(recorder.hasStatus(IDS_CAP_BEGIN));
    EXPECT_NE(recorder.statusText(IDS_CAP_END).find(std::to_string(c.frames) + " frames"), std::string::npos);
    EXPECT_EQ(recorder.maxDepth, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ExactStreamTime,
    ::testing::Values(SequenceCase{"fast25fps", true, 40000, 3, 44100, 16, 2, 17640, 75, 132300, 17640},
                      SequenceCase{"fastNtscOddBuffer", true, 33367, 2, 48000, 8, 1, 1000, 60, 96000, 1000},
                      SequenceCase{"fastDefaultBuffer", true, 66667, 1, 22050, 16, 1, 0, 15, 22050, 4410},
                      SequenceCase{"fastPartialLastBuffer", true, 333333, 1, 44100, 16, 2, 4002, 4, 44100, 4000},
                      SequenceCase{"realTime", false, 40000, 1, 44100, 16, 2, 8820, 25, 44100, 8820}),
    [](const auto& info) { return std::string(info.param.name); });

struct DriftCase {
    int ppm;
    uint32_t samples;   // in 600 s of stream time at 48 kHz
    uint32_t beepAt500; // first sample of the beep of second 500
};

class ClockOffset : public CaptureLibrary, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(ClockOffset, StaysSampleExactOverTenMinutes)
{
    const DriftCase& c = GetParam();
    fast();
    TestPatternConfig().ppmOffset = c.ppm;
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
    ASSERT_TRUE(SetAudioFormat(window, 48000, 16, 1));
    SetSequence(window, 40000, true, 9600, 600);
    recorder.keepAudio = false;
    uint64_t position = 0;
    int16_t beforeBeep = 1, beepPeak = 0;
    recorder.onAudio = [&](const WAVEHDR& h) {
        const auto* s = reinterpret_cast<const int16_t*>(h.lpData);
        const uint64_t n = h.dwBytesRecorded / 2;
        for (uint64_t at : {uint64_t{c.beepAt500} - 1, uint64_t{c.beepAt500} + 12})
            if (at >= position && at < position + n)
                (at < c.beepAt500 ? beforeBeep : beepPeak) = s[at - position];
        position += n;
    };

    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    EXPECT_EQ(recorder.frames.size(), 15000u);
    EXPECT_EQ(position, c.samples);
    for (size_t i = 0; i + 1 < recorder.audioBuffers.size(); ++i)
        ASSERT_EQ(recorder.audioBuffers[i], 9600u);
    // The beep follows the device's own clock: silence just before, a
    // quarter period in it is at its peak.
    EXPECT_EQ(beforeBeep, 0);
    EXPECT_EQ(beepPeak, 16383);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ClockOffset,
                         ::testing::Values(DriftCase{3000, 28886400, 24072000}, DriftCase{-5000, 28656000, 23880000},
                                           DriftCase{1234, 28835539, 24029616}, DriftCase{0, 28800000, 24000000}));

TEST_F(CaptureLibrary, FlashesAndBeepsAtEveryWholeSecond)
{
    fast();
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
    ASSERT_TRUE(SetAudioFormat(window, 8000, 16, 1));
    SetSequence(window, 40000, true, 1600, 3);
    recorder.keepFrames = true;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    ASSERT_EQ(recorder.frames.size(), 75u);

    std::vector<size_t> flashes;
    for (size_t k = 0; k < recorder.frames.size(); ++k) {
        // Near the top (the last row of a bottom-up picture), in the yellow bar.
        const uint8_t* px = recorder.frames[k].bytes.data() + 115 * 480 + 34 * 3;
        if (px[0] == 255 && px[1] == 255 && px[2] == 255)
            flashes.push_back(k);
        else
            ASSERT_TRUE(px[0] == 0 && px[1] == 191 && px[2] == 191) << "frame " << k;
    }
    EXPECT_EQ(flashes, (std::vector<size_t>{0, 25, 50}));
    EXPECT_NE(recorder.frames[1].bytes, recorder.frames[2].bytes); // the marker and counters move

    const auto* s = reinterpret_cast<const int16_t*>(recorder.audio.data());
    std::vector<size_t> beepStarts;
    for (size_t i = 1; i < recorder.audio.size() / 2; ++i)
        if (s[i] != 0 && s[i - 1] == 0 && (i < 2 || s[i - 2] == 0) && (beepStarts.empty() || i - beepStarts.back() > 1000))
            beepStarts.push_back(i);
    // sin(0) is 0: the first sample of each beep is silent.
    EXPECT_EQ(beepStarts, (std::vector<size_t>{1, 8001, 16001}));
}

TEST_F(CaptureLibrary, ASynthesisedOrTypedEscEndsTheSequence)
{
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "synthesised");
        recorder = CaptureRecorder{};
        recorder.install(window);
        SetSequence(window, 20000, false, 0, -1);
        recorder.onFrame = [&](const RecordedFrame&) {
            if (recorder.frames.size() == 5) {
                if (typed)
                    QCoreApplication::postEvent(parent_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
                else
                    SynthesizeEscape();
            }
            if (recorder.frames.size() > 200)
                ADD_FAILURE() << "ESC was not seen";
        };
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
    recorder.onControl = [&] { return recorder.frames.size() >= 5 ? 0L : 1L; };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.frames.size(), 5u);

    recorder = CaptureRecorder{};
    recorder.install(window);
    recorder.onControl = [] { return 0L; }; // already at the pre-roll
    EXPECT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty() && recorder.audioBuffers.empty());
}

TEST_F(CaptureLibrary, AudioOnlyWithCaptureAudio)
{
    fast();
    SetSequence(window, 40000, false, 0, 1);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.frames.size(), 25u);
    EXPECT_TRUE(recorder.audioBuffers.empty());
}

TEST_F(CaptureLibrary, ALostSignalStopsFramesWhileSoundGoesOn)
{
    fast();
    ASSERT_TRUE(SetAudioFormat(window, 8000, 8, 1));
    TestPatternConfig().signalPresent = false;
    SetSequence(window, 40000, true, 800, 2);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty());
    EXPECT_EQ(recorder.audio.size(), 16000u);

    // Lost in the middle of a real-time sequence, back before its end.
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::RealTime);
    TestPatternConfig().signalPresent = true;
    recorder = CaptureRecorder{};
    recorder.install(window);
    SetSequence(window, 40000, true, 800, 1);
    recorder.onFrame = [&](const RecordedFrame& f) {
        if (recorder.frames.size() == 5)
            TestPatternConfig().signalPresent = false;
        // Frames already taken when the signal went may still arrive.
        if (f.timeMs >= 320 && f.timeMs < 800)
            ADD_FAILURE() << "a frame while the signal was lost, at " << f.timeMs << " ms";
    };
    recorder.onAudio = [&](const WAVEHDR&) {
        if (recorder.audio.size() >= 6400) // 0.8 s
            TestPatternConfig().signalPresent = true;
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.audio.size(), 8000u);
    EXPECT_GE(recorder.frames.size(), 8u); // 5 before, the rest from 0.84 s on
    EXPECT_LE(recorder.frames.size(), 13u);
    EXPECT_GE(recorder.frames.back().timeMs, 840u);
}

TEST_F(CaptureLibrary, JitterMovesFramesAndLossDropsThemWithoutChangingTheClock)
{
    fast();
    TestPatternConfig().jitterUs = 10000;
    SetSequence(window, 40000, false, 0, 2);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    ASSERT_EQ(recorder.frames.size(), 50u);
    int moved = 0;
    for (size_t k = 0; k < 50; ++k) {
        const int offset = static_cast<int>(recorder.frames[k].timeMs) - static_cast<int>(k * 40);
        ASSERT_LE(std::abs(offset), 10) << "frame " << k;
        moved += offset != 0;
        if (k > 0) {
            ASSERT_GE(recorder.frames[k].timeMs, recorder.frames[k - 1].timeMs);
        }
    }
    EXPECT_GT(moved, 10);

    TestPatternConfig().jitterUs = 0;
    TestPatternConfig().frameLossPercent = 50;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    EXPECT_GT(recorder.frames.size(), 5u);
    EXPECT_LT(recorder.frames.size(), 45u);
    EXPECT_EQ(recorder.frames.size() + s.dwCurrentVideoFramesDropped, 50u);
    EXPECT_EQ(s.dwCurrentVideoFrame, recorder.frames.size());
    for (const RecordedFrame& f : recorder.frames)
        ASSERT_EQ(f.timeMs % 40, 0u); // the survivors keep their times
    EXPECT_NE(recorder.statusText(IDS_CAP_END).find("(" + std::to_string(s.dwCurrentVideoFramesDropped) + " dropped)"),
              std::string::npos);
}

TEST_F(CaptureLibrary, ADeviceThatRefusesToStreamDeliversNothing)
{
    ScopedDriverTable refusing({{0, {"Refusing", [] { return std::unique_ptr<CaptureDriver>(new RefusingDriver); }}}});
    ASSERT_TRUE(capDriverConnect(window, 0));
    SetSequence(window, 40000, true, 0, 1);
    EXPECT_FALSE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty() && recorder.audioBuffers.empty());
    EXPECT_EQ(recorder.statusText(IDS_CAP_DEVICE_ERROR), "The device is busy.");
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_BEGIN));
}

TEST_F(CaptureLibrary, AModalBoxInACallbackDoesNotReenterIt)
{
    SetSequence(window, 40000, true, 0, 1);
    bool shown = false;
    recorder.onFrame = [&](const RecordedFrame&) {
        if (recorder.frames.size() != 3 || shown)
            return;
        shown = true;
        QTimer::singleShot(300, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        InstallResponder(nullptr);
        ShowMessage(nullptr, "A message while capturing", "Test", MB_OK); // a real nested loop
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(shown);
    EXPECT_EQ(recorder.maxDepth, 1);
    EXPECT_EQ(recorder.frames.size(), 25u); // queued meanwhile, none lost
    EXPECT_EQ(recorder.audio.size(), 44100u * 4);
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
    auto postInput = [&] {
        QCoreApplication::postEvent(&other, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
        QCoreApplication::postEvent(&other, new QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    };
    recorder.onFrame = [&](const RecordedFrame&) {
        if (recorder.frames.size() == 2)
            postInput();
        if (recorder.frames.size() == 6)
            SynthesizeEscape();
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(other.events, 0);
    postInput();
    QCoreApplication::processEvents();
    EXPECT_EQ(other.events, 2); // afterwards input flows again
}

// ---------------------------------------------------------------- preview

std::vector<COLORREF> markerRow(HWND window)
{
    // 320x240: the band starts at row 160; the marker is a few rows below.
    std::vector<COLORREF> row;
    for (int x = 0; x < 320; ++x)
        row.push_back(GetPixel(window, x, 165));
    return row;
}

void runEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

TEST_F(CaptureLibrary, PreviewShowsTheMovingPatternAlsoWhileCapturing)
{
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
    recorder.onFrame = [&](const RecordedFrame&) {
        if (recorder.frames.size() == 5)
            at5 = markerRow(window);
        if (recorder.frames.size() == 20)
            at20 = markerRow(window);
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_NE(at5, at20);

    capPreview(window, false);
    EXPECT_EQ(GetPixel(window, 70, 20), RGB(0, 0, 0));
}

// ---------------------------------------------------------------- dialogs

TEST_F(CaptureLibrary, TheDialogsShowAndChangeTheDevice)
{
    ScopedResponder r;
    r->dialogScripts.push_back([](QDialog& d) {
        EXPECT_TRUE(d.findChild<QCheckBox*>("signal")->isChecked());
        d.findChild<QCheckBox*>("signal")->setChecked(false);
        d.findChild<QSpinBox*>("ppm")->setValue(-250);
        d.findChild<QSpinBox*>("jitter")->setValue(3000);
        d.findChild<QSpinBox*>("loss")->setValue(5);
        d.findChild<QComboBox*>("speed")->setCurrentText("as fast as possible");
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    const TestPatternSettings& s = TestPatternConfig();
    EXPECT_FALSE(s.signalPresent);
    EXPECT_EQ(s.ppmOffset, -250);
    EXPECT_EQ(s.jitterUs, 3000u);
    EXPECT_EQ(s.frameLossPercent, 5u);
    EXPECT_EQ(s.speed, static_cast<int>(PatternSpeed::AsFastAsPossible));

    r->dialogScripts.push_back([](QDialog& d) {
        auto* bytes = d.findChild<QLabel*>("bytes");
        EXPECT_EQ(bytes->text(), "230400"); // 320x240 RGB24 as it stands
        d.findChild<QComboBox*>("format")->setCurrentText("YUY2");
        d.findChild<QComboBox*>("size")->setCurrentText("640 x 480");
        EXPECT_EQ(bytes->text(), "614400");
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoFormat(window));
    CAPSTATUS st;
    capGetStatus(window, &st, sizeof st);
    EXPECT_EQ(st.uiImageWidth, 640u);
    EXPECT_EQ(st.uiImageHeight, 480u);

    r->dialogScripts.push_back([](QDialog& d) {
        EXPECT_TRUE(d.findChild<QLabel*>("format")->text().startsWith("YUY2 640x480"));
        d.findChild<QCheckBox*>("scale")->setChecked(false);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoDisplay(window));
    capGetStatus(window, &st, sizeof st);
    EXPECT_FALSE(st.fScale);

    // A cancelled dialog changes nothing.
    r->dialogScripts.push_back([](QDialog& d) {
        d.findChild<QComboBox*>("size")->setCurrentText("160 x 120");
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(capDlgVideoFormat(window));
    capGetStatus(window, &st, sizeof st);
    EXPECT_EQ(st.uiImageWidth, 640u);
    EXPECT_EQ(r->dialogTitles.size(), 4u);
}

} // namespace

TEST_F(CaptureLibrary, LostSoundIsCountedInTheStatusAndTheEndReport)
{
    fast();
    ASSERT_TRUE(SetAudioFormat(window, 44100, 16, 2));
    SetSequence(window, 40000, true, 0, 2);
    TestPatternConfig().soundLossPercent = 50;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    EXPECT_GT(s.dwCurrentWaveSamplesLost, 0u);
    EXPECT_EQ(s.dwCurrentWaveSamples, recorder.audio.size() / 4);
    EXPECT_EQ(s.dwCurrentWaveSamples + s.dwCurrentWaveSamplesLost, 2u * 44100) << "every sample delivered or counted";
    EXPECT_NE(recorder.statusText(IDS_CAP_END).find(" audio samples (" + std::to_string(s.dwCurrentWaveSamplesLost) +
                                                    " lost)"),
              std::string::npos)
        << recorder.statusText(IDS_CAP_END);

    TestPatternConfig().soundLossPercent = 0;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    capGetStatus(window, &s, sizeof s);
    EXPECT_EQ(s.dwCurrentWaveSamplesLost, 0u) << "counted again for each sequence";
    EXPECT_EQ(recorder.statusText(IDS_CAP_END).find("lost"), std::string::npos);

    ScopedResponder r;
    r->dialogScripts.push_back([](QDialog& d) {
        d.findChild<QSpinBox*>("soundLoss")->setValue(7);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    EXPECT_EQ(TestPatternConfig().soundLossPercent, 7u);
}
