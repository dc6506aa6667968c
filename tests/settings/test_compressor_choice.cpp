// Commands 108 (compressor) and 111 (audio format) through the dialog seam,
// against a real capture window connected to a fake device whose formats
// each case sets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "app/app_state.h"
#include "app/device.h"
#include "platform/audio/acm.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/settings_write.h"
#include "support/temp_dir.h"

namespace {

// Runs the compressor and audio format commands with scripts in place of the user, and checks what
// they leave in app->compressor and app->waveFormat. SetUp connects a capture window to
// FakeDriver, which answers from the global device, so a test changes the hardware by writing to
// that object. Choices travel from the script through the chooser into the app state, and an audio
// choice goes on to the driver, which records it. The audio tests build on the compressor fixture
// and share its window, driver and clean-up. Held compressors and formats are released before the
// app state is reset.
constexpr int W = 320, H = 240;

// The bytes of the header alone, because YUY2 has no colour table to follow it. They are copied,
// so the vector does not refer to the local header.
std::vector<uint8_t> yuy2Format()
{
    const BITMAPINFOHEADER f = capture::MakeVideoHeader(capture::FCC_YUY2, W, H);
    const auto* p = reinterpret_cast<const uint8_t*>(&f);
    return std::vector<uint8_t>(p, p + sizeof f);
}

WAVEFORMATEX pcm(uint32_t rate, uint16_t bits, uint16_t channels)
{
    return capture::MakePcmFormat(rate, bits, channels);
}

// What the fake device reports and what reached it. The driver reads it at
// every query, so a case can change the device while it is connected.
struct FakeDevice {
    std::vector<uint8_t> video = yuy2Format(); // empty: the device reports no format
    bool sound = true;                         // has a sound input
    WAVEFORMATEX audio = pcm(44100, 16, 2);
    bool takesAudio = true;                 // accepts every format it is given
    std::vector<WAVEFORMATEX> audioOffered; // every format given to the driver
};
// Global because the driver is created inside the capture code, where a test has no pointer to it.
// SetUp puts the defaults back so that no test sees the changes of another.
FakeDevice device;

// Holds no state of its own, so a driver created by a later connect answers just as the earlier
// one did.
class FakeDriver : public capture::CaptureDriver {
public:
    capture::DriverCaps caps() const override { return {}; }
    std::vector<uint8_t> videoFormat() const override { return device.video; }
    // Refused, so the video format changes only when a test writes to device.
    bool setVideoFormat(const BITMAPINFOHEADER&, uint32_t) override { return false; }
    WAVEFORMATEX audioFormat() const override { return device.audio; }
    bool setAudioFormat(const WAVEFORMATEX& f) override
    {
        // Recorded before the decision, so that formats the device refuses are seen too.
        device.audioOffered.push_back(f);
        if (device.takesAudio)
            device.audio = f;
        return device.takesAudio;
    }
    bool hasAudio() const override { return device.sound; }
    bool previewFrame(std::vector<uint8_t>&, std::string&) override { return false; }
    void stopPreview() override {}
    bool startStream(const capture::StreamRequest&, capture::StreamSink*, std::string& error) override
    {
        error = "The fake device does not stream.";
        return false;
    }
    void stopStream() override {}
    bool sourceDialog(QWidget*) override { return false; }
    bool formatDialog(QWidget*) override { return false; }
};

// The entry carries a function that makes the driver, not a driver, so each connection can get a
// new one.
capture::DriverEntry fakeEntry()
{
    return {"Fake camera", [] { return std::unique_ptr<capture::CaptureDriver>(new FakeDriver); }};
}

// Asks through the window rather than reading device directly, so the answer passes the same path
// as in the program. If nothing is written, all fields remain 0.
WAVEFORMATEX windowAudioFormat()
{
    WAVEFORMATEX f{};
    capGetAudioFormat(app->captureWindow, &f, sizeof f);
    return f;
}

// What the compressor chooser showed when it was opened.
struct ChooserView {
    QString compressor;
    int quality = -1;
    bool keyEnabled = false;
    int keyEvery = 0;
    bool rateEnabled = false;
    int rate = 0;
    QStringList entries;
};

ChooserView look(QDialog& d)
{
    ChooserView v;
    auto* combo = d.findChild<QComboBox*>("compressor");
    v.compressor = combo->currentText();
    for (int i = 0; i < combo->count(); ++i)
        v.entries << combo->itemText(i);
    v.quality = d.findChild<QSlider*>("quality")->value();
    v.keyEnabled = d.findChild<QCheckBox*>("keyFrameEnabled")->isChecked();
    v.keyEvery = d.findChild<QSpinBox*>("keyFrameEvery")->value();
    v.rateEnabled = d.findChild<QCheckBox*>("dataRateEnabled")->isChecked();
    v.rate = d.findChild<QSpinBox*>("dataRate")->value();
    return v;
}

// Takes the first entry containing the text, so tests pass the code in its brackets, as in
// "(MJPG)". If there is none, the failure is recorded but the script runs on with the selection
// unchanged.
void selectCompressor(QDialog& d, const QString& containing)
{
    auto* combo = d.findChild<QComboBox*>("compressor");
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).contains(containing)) {
            combo->setCurrentIndex(i);
            return;
        }
    ADD_FAILURE() << "no entry " << containing.toStdString();
}

// Asks twice: without a buffer for the size, then with one for the bytes. A negative answer
// becomes an empty vector instead of a huge size.
std::vector<uint8_t> stateOf(HIC h)
{
    const intptr_t n = ICSendMessage(h, ICM_GETSTATE, 0, 0);
    std::vector<uint8_t> s(static_cast<size_t>(std::max<intptr_t>(n, 0)));
    ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(s.data()), n);
    return s;
}

// Copies as many bytes as the header gives as its own size, and returns nothing where no output
// format is held. The copy stays valid after the compressor is closed or replaced.
std::vector<uint8_t> outputFormatOf(const COMPVARS& c)
{
    if (!c.lpbiOut)
        return {};
    const auto* p = reinterpret_cast<const uint8_t*>(c.lpbiOut);
    return std::vector<uint8_t>(p, p + c.lpbiOut->bmiHeader.biSize);
}

class CompressorChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The state starts empty, and only then are the window and the device entered into it.
        ResetAppState();
        device = FakeDevice{};
        app->captureWindow = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, W, H, nullptr, 0);
        // 0 means success. Connecting by index comes second because the index refers to the list
        // just built. A failed assertion here keeps the test body from running.
        ASSERT_EQ(EnumerateDevices(false), 0);
        ASSERT_EQ(ConnectDevice(0, false), 0);
    }
    void TearDown() override
    {
        // The compressor, the format and the window are released while app still refers to them;
        // the reset comes last.
        CloseCompressor();
        VirtualFree(app->waveFormat);
        DestroyWindow(app->captureWindow);
        ResetAppState();
    }

    // Command 108 with a chooser script.
    int choose(std::function<int(QDialog&)> script)
    {
        // Queued before the command, which opens the chooser and runs the script. The result is 0
        // after OK and after Cancel alike, so it does not tell whether something was chosen.
        r->dialogScripts.push_back(std::move(script));
        return ChooseCompressor();
    }

    // Chooses MJPG with these settings through the chooser.
    void chooseMjpg(int keyEvery, int quality)
    {
        // A failed assertion leaves only this helper and the calling test goes on, which is why
        // some callers check the handle again.
        ASSERT_EQ(choose([=](QDialog& d) {
                      selectCompressor(d, "(MJPG)");
                      d.findChild<QCheckBox*>("keyFrameEnabled")->setChecked(true);
                      d.findChild<QSpinBox*>("keyFrameEvery")->setValue(keyEvery);
                      // The slider runs in whole percent, while the record counts to 10000: 80 is
                      // held as 8000.
                      d.findChild<QSlider*>("quality")->setValue(quality);
                      return int(QDialog::Accepted);
                  }),
                  0);
    }

    // Puts the fake device at index 0. As a member it is in place before SetUp lists the devices,
    // and it goes only after TearDown has destroyed the window that uses its driver.
    capture::ScopedDriverTable drivers_{{{0, fakeEntry()}}};
    ScopedResponder r;
};

TEST_F(CompressorChoice, WithoutAnEarlierChoiceTheChooserStartsUncompressedAtFullQuality)
{
    // Empty until the script runs, so a chooser that never opened is told apart from one showing
    // default values.
    std::optional<ChooserView> seen;
    EXPECT_EQ(choose([&](QDialog& d) {
                  seen = look(d);
                  return int(QDialog::Rejected);
              }),
              0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->compressor, "Full Frames (Uncompressed)");
    EXPECT_EQ(seen->quality, 100) << "quality 10000";
    EXPECT_TRUE(seen->entries.contains("Full Frames (Uncompressed)"));
    EXPECT_GE(seen->entries.size(), 10) << "every compressor that takes YUY2";
    // No handle means no compression, the same state that choosing the uncompressed entry leaves
    // behind.
    EXPECT_EQ(app->compressor.hic, nullptr);
    EXPECT_EQ(r->dialogTitles, std::vector<std::string>{"Video Compression"});
    EXPECT_EQ(app->captureVideoFormat, nullptr) << "freed when the command ends";
}

TEST_F(CompressorChoice, AChosenCompressorIsHeldOpenWithItsSettings)
{
    chooseMjpg(12, 80);
    // A reference, so the checks read the live record and not a copy of it.
    const COMPVARS& c = app->compressor;
    ASSERT_TRUE(c.hic);
    // Compared with the plain number and not with sizeof(COMPVARS), which depends on the width of
    // a pointer.
    EXPECT_EQ(c.cbSize, 64);
    EXPECT_EQ(c.dwFlags, ICMF_COMPVARS_VALID);
    EXPECT_EQ(c.fccType, ICTYPE_VIDEO);
    EXPECT_EQ(c.fccHandler, FourCC("MJPG"));
    EXPECT_EQ(c.lKey, 12);
    EXPECT_EQ(c.lQ, 8000);
    EXPECT_EQ(c.lDataRate, 0) << "the record never holds a data rate";
    EXPECT_EQ(c.lpState, nullptr);
    // Its output format is that for the capture format, ready for capture.
    const auto in = yuy2Format();
    // Without an output buffer the message returns the size needed; the second call fills the
    // buffer. The result is what the held compressor itself gives for this input.
    std::vector<uint8_t> want(
        static_cast<size_t>(ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(in.data()), 0)));
    ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(in.data()),
                  reinterpret_cast<intptr_t>(want.data()));
    EXPECT_EQ(outputFormatOf(c), want);
    // Starting a sequence writes working fields into the record. A copy takes them, so the held
    // record keeps its values, while both use the same open compressor.
    COMPVARS run = c;
    EXPECT_TRUE(ICSeqCompressFrameStart(&run, reinterpret_cast<const BITMAPINFO*>(in.data())));
    ICSeqCompressFrameEnd(&run);
}

TEST_F(CompressorChoice, TheChooserIsPresetToThePreviousCompressor)
{
    chooseMjpg(12, 80);
    app->compressor.lDataRate = 450; // as a record could hold one
    std::optional<ChooserView> seen;
    choose([&](QDialog& d) {
        seen = look(d);
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->compressor.contains("(MJPG)")) << seen->compressor.toStdString();
    EXPECT_TRUE(seen->keyEnabled);
    EXPECT_EQ(seen->keyEvery, 12);
    EXPECT_EQ(seen->quality, 80);
    // The chooser has a separate box for the rate; a rate other than 0 in the record has to tick
    // it as well as fill the number.
    EXPECT_TRUE(seen->rateEnabled);
    EXPECT_EQ(seen->rate, 450);
}

// Settings made in the compressor's own dialog, reached from the chooser.
void configureFfv1Golomb(ScriptedResponder& r, QDialog& d)
{
    selectCompressor(d, "(FFV1)");
    // Queued first, because the click below opens the options dialog at once and does not return
    // until it is closed.
    r.dialogScripts.push_back([](QDialog& options) {
        options.findChild<QComboBox*>("option_coder")->setCurrentIndex(0);
        return int(QDialog::Accepted);
    });
    d.findChild<QPushButton*>("configure")->click();
}

TEST_F(CompressorChoice, CancellingRestoresThePreviousCompressorWithItsState)
{
    choose([&](QDialog& d) {
        configureFfv1Golomb(r.responder, d);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(app->compressor.hic);
    // The state and format are copied now because the next command may close this compressor and
    // open another.
    const std::vector<uint8_t> state = stateOf(app->compressor.hic);
    const std::vector<uint8_t> format = outputFormatOf(app->compressor);
    // A newly opened FFV1 gives the default state. Without this comparison the test could pass
    // although the option had never been taken over.
    HIC fresh = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    EXPECT_NE(state, stateOf(fresh)) << "the configuration reached the held compressor";
    ICClose(fresh);

    choose([&](QDialog& d) {
        // Another compressor is selected before cancelling, so the old one has to be restored and
        // cannot merely have been left alone.
        selectCompressor(d, "(HFYU)"); // looked around, then cancelled
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(app->compressor.hic);
    EXPECT_EQ(app->compressor.fccHandler, FourCC("FFV1"));
    // The state is compared and not the handle, since a reopened compressor with the same settings
    // is just as good.
    EXPECT_EQ(stateOf(app->compressor.hic), state);
    EXPECT_EQ(outputFormatOf(app->compressor), format);
}

TEST_F(CompressorChoice, ConfirmingWithoutConfiguringKeepsTheState)
{
    choose([&](QDialog& d) {
        configureFfv1Golomb(r.responder, d);
        return int(QDialog::Accepted);
    });
    const std::vector<uint8_t> state = stateOf(app->compressor.hic);
    choose([](QDialog& d) {
        // Changes something in the chooser but does not open the compressor's own dialog, so its
        // configuration has to survive the confirmation.
        d.findChild<QSlider*>("quality")->setValue(50);
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(app->compressor.hic);
    EXPECT_EQ(stateOf(app->compressor.hic), state);
}

TEST_F(CompressorChoice, ChoosingUncompressedClearsTheCompressor)
{
    chooseMjpg(12, 80);
    ASSERT_TRUE(app->compressor.hic);
    choose([](QDialog& d) {
        selectCompressor(d, "Full Frames (Uncompressed)");
        return int(QDialog::Accepted);
    });
    // Field by field: the padding between them holds whatever it held.
    auto fields = [](const COMPVARS& c) {
        return std::tuple(c.cbSize, c.dwFlags, c.hic, c.fccType, c.fccHandler, c.lpbiIn, c.lpbiOut, c.lpBitsOut,
                          c.lpBitsPrev, c.lFrame, c.lKey, c.lDataRate, c.lQ, c.lKeyCount, c.lpState, c.cbState);
    };
    EXPECT_EQ(fields(app->compressor), fields(COMPVARS{})) << "the whole record is zero";
}

TEST_F(CompressorChoice, AfterChoosingUncompressedTheSettingsHoldNoCompressor)
{
    TempDir dir;
    chooseMjpg(12, 80);
    // The first file shows that a held compressor is written under this key, which gives its
    // absence from the second file a meaning.
    ASSERT_EQ(SaveSettings(dir.file("mjpg.ini").c_str()), 0);
    EXPECT_NE(ReadWholeFile(dir.file("mjpg.ini")).find("\r\nVIDEOCOMP = "), std::string::npos);

    choose([](QDialog& d) {
        selectCompressor(d, "Full Frames (Uncompressed)");
        return int(QDialog::Accepted);
    });
    ASSERT_EQ(SaveSettings(dir.file("plain.ini").c_str()), 0);
    const std::string text = ReadWholeFile(dir.file("plain.ini"));
    EXPECT_NE(text.find("\r\nVIDEOFORMAT = "), std::string::npos) << "the rest is still saved";
    // Searched without line break or equals sign, so the key may not appear in any form.
    EXPECT_EQ(text.find("VIDEOCOMP"), std::string::npos);
}

TEST_F(CompressorChoice, WithoutAVideoFormatNothingChanges)
{
    chooseMjpg(12, 80);
    const HIC held = app->compressor.hic;
    // The window is disconnected in the first round and connected again in the second, so the
    // order matters. Both ways of having no format must end in the same message.
    for (bool noDevice : {true, false}) {
        SCOPED_TRACE(noDevice ? "no device" : "the device reports no format");
        r->clear();
        if (noDevice)
            capDriverDisconnect(app->captureWindow);
        else
            ASSERT_TRUE(capDriverConnect(app->captureWindow, 0));
        device.video.clear();
        // No script is queued, since the command has to stop before it opens a chooser. -1 sets
        // this case apart from the 0 of a cancel.
        EXPECT_EQ(ChooseCompressor(), -1);
        EXPECT_EQ(r->texts(), std::vector<std::string>{"You must choose the video format first!"});
        EXPECT_EQ(r->captions(), std::vector<std::string>{"Information"});
        ASSERT_EQ(r->messages.size(), 1u);
        // The mask keeps only the icon bits, so the kind of buttons does not matter here.
        EXPECT_EQ(r->messages[0].style & 0xF0, uint32_t{MB_ICONERROR});
        EXPECT_TRUE(r->dialogTitles.empty()) << "no chooser";
        // The same handle, so the held compressor was neither closed nor opened again.
        EXPECT_EQ(app->compressor.hic, held);
        EXPECT_EQ(app->captureVideoFormat, nullptr);
    }
}

// ------------------------------------------------------------ audio

class AudioChoice : public CompressorChoice {
protected:
    // Command 111; the script sees the chooser and picks `tag` / `attributes`
    // (by their texts), or cancels when `tag` is empty.
    int chooseAudio(const QString& tag, const QString& attributes, QString* shownTag = nullptr,
                    QString* shownAttributes = nullptr)
    {
        // The lambda copies the two pointers; what they point to only has to last until
        // ChooseAudioFormat returns.
        r->dialogScripts.push_back([=](QDialog& d) {
            auto* t = d.findChild<QComboBox*>("formatTag");
            auto* a = d.findChild<QComboBox*>("attributes");
            // Read before anything is selected, and before the exit for Cancel, so even a
            // cancelled call reports what the chooser started with.
            if (shownTag)
                *shownTag = t->currentText();
            if (shownAttributes)
                *shownAttributes = a->currentText();
            if (tag.isEmpty())
                return int(QDialog::Rejected);
            // The tag goes first because the attributes on offer belong to it.
            t->setCurrentIndex(t->findText(tag));
            // The entries carry more text after the part given, so the start is enough to match.
            // With "22.050 kHz" the first entry of that rate is taken.
            const int i = a->findText(attributes, Qt::MatchStartsWith);
            EXPECT_GE(i, 0) << attributes.toStdString();
            a->setCurrentIndex(i);
            return int(QDialog::Accepted);
        });
        return ChooseAudioFormat();
    }

    // Puts a format in place as if chosen earlier. It does not release one already held, so a test
    // that calls it repeatedly must free the old one first.
    void holdFormat(const WAVEFORMATEX& f)
    {
        // Allocated with VirtualAlloc to match the VirtualFree in TearDown.
        app->waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof f));
        *app->waveFormat = f;
        app->waveFormatSize = sizeof f;
    }
};

TEST_F(AudioChoice, APcmChoiceBecomesTheFormatAndReachesTheCaptureWindow)
{
    uint32_t largest = 0;
    // The size of the largest format any installed audio codec uses. The held block has this size
    // even though a PCM format needs less.
    ASSERT_EQ(acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
    // The answer of the capture window is not examined: a device that cannot
    // deliver the format keeps its own, the choice is held all the same.
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes ? "the device takes it" : "the device refuses it");
        // Releases the format of the previous round, since holdFormat would simply overwrite the
        // pointer.
        VirtualFree(app->waveFormat);
        // Set again in every round because a device that accepts the choice in the first round
        // then holds 48 kHz.
        device.audio = pcm(8000, 8, 1);
        device.takesAudio = takes;
        device.audioOffered.clear();
        holdFormat(pcm(8000, 8, 1));
        r->clear();
        QString shownTag, shownAttributes;
        EXPECT_EQ(chooseAudio("PCM", "48.000 kHz, 16 Bit, Stereo", &shownTag, &shownAttributes), 0);
        EXPECT_EQ(r->dialogTitles, std::vector<std::string>{"Audio settings"});
        EXPECT_EQ(shownTag, "PCM") << "starts from the capture window's format";
        EXPECT_TRUE(shownAttributes.startsWith("8.000 kHz, 8 Bit, Mono")) << shownAttributes.toStdString();

        ASSERT_TRUE(app->waveFormat);
        EXPECT_EQ(app->waveFormatSize, largest) << "the larger of the two sizes";
        const WAVEFORMATEX& w = *app->waveFormat;
        EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(w.nSamplesPerSec, 48000u);
        EXPECT_EQ(w.wBitsPerSample, 16);
        EXPECT_EQ(w.nChannels, 2);
        // Two channels of 16 bits make 4 bytes a sample, and 48000 times 4 gives the 192000 bytes
        // a second below.
        EXPECT_EQ(w.nBlockAlign, 4);
        EXPECT_EQ(w.nAvgBytesPerSec, 192000u);
        ASSERT_EQ(device.audioOffered.size(), 1u) << "sent to the capture window at once";
        // Compares only the basic structure; the held block is larger than that.
        EXPECT_EQ(std::memcmp(&device.audioOffered[0], app->waveFormat, sizeof(WAVEFORMATEX)), 0);
        // Accepted or refused, the choice is held above; only the device's own format differs
        // between the rounds.
        EXPECT_EQ(windowAudioFormat().nSamplesPerSec, takes ? 48000u : 8000u);
        EXPECT_TRUE(r->messages.empty());
    }
}

TEST_F(AudioChoice, WithoutACurrentFormatTheChooserStartsFromNone)
{
    QString shownTag, shownAttributes;
    for (bool noDevice : {false, true}) {
        SCOPED_TRACE(noDevice ? "no device" : "a device without a sound input");
        device.sound = false;
        device.audio = pcm(8000, 8, 1); // what it would answer if it were asked
        if (noDevice)
            capDriverDisconnect(app->captureWindow);
        // A size of 0 is how the window says that it has no format, whether the sound input or the
        // whole device is missing.
        EXPECT_EQ(capGetAudioFormatSize(app->captureWindow), 0u);
        EXPECT_EQ(chooseAudio("", "", &shownTag, &shownAttributes), 0);
        // Its own starting point, not a format it was given.
        EXPECT_EQ(shownTag, "PCM");
        EXPECT_TRUE(shownAttributes.startsWith("44.100 kHz, 16 Bit, Stereo")) << shownAttributes.toStdString();
    }

    // And with a current format it starts there, even one it does not list.
    ASSERT_TRUE(capDriverConnect(app->captureWindow, 0));
    device.sound = true;
    // A rate and depth missing from the usual entries, so the chooser has to show the given format
    // itself and not the nearest one it knows.
    device.audio = pcm(96000, 24, 2);
    EXPECT_EQ(chooseAudio("", "", &shownTag, &shownAttributes), 0);
    EXPECT_TRUE(shownAttributes.startsWith("96.000 kHz, 24 Bit, Stereo")) << shownAttributes.toStdString();
    EXPECT_EQ(app->waveFormat, nullptr) << "cancelled: nothing chosen";
}

TEST_F(AudioChoice, ANonPcmChoiceIsRefusedAndThePreviousFormatStays)
{
    holdFormat(pcm(22050, 16, 1));
    // Comparing the pointer as well as the content shows that the block was not replaced by an
    // equal one.
    WAVEFORMATEX* before = app->waveFormat;
    for (const char* tag : {"IMA ADPCM", "Microsoft ADPCM", "CCITT A-Law", "IEEE Float"}) {
        SCOPED_TRACE(tag);
        r->clear();
        EXPECT_EQ(chooseAudio(tag, "22.050 kHz"), 0);
        EXPECT_EQ(r->texts(), std::vector<std::string>{"Sorry, KELDAR currently only supports PCM wave formats!"});
        EXPECT_EQ(r->captions(), std::vector<std::string>{"Format error"});
        ASSERT_EQ(r->messages.size(), 1u);
        EXPECT_EQ(r->messages[0].style & 0xF0, uint32_t{MB_ICONERROR});
        EXPECT_EQ(app->waveFormat, before);
        EXPECT_EQ(app->waveFormat->nSamplesPerSec, 22050u);
        EXPECT_TRUE(device.audioOffered.empty()) << "nothing sent to the capture window";
        // Still the default rate of the fake device, which also differs from the 22050 held, so
        // the two cannot be confused.
        EXPECT_EQ(windowAudioFormat().nSamplesPerSec, 44100u);
    }
}

TEST_F(AudioChoice, CancellingChangesNothing)
{
    holdFormat(pcm(22050, 16, 1));
    WAVEFORMATEX* before = app->waveFormat;
    // An empty tag makes the script cancel.
    EXPECT_EQ(chooseAudio("", ""), 0);
    EXPECT_EQ(app->waveFormat, before);
    EXPECT_TRUE(device.audioOffered.empty());
    EXPECT_TRUE(r->messages.empty());
}

// Connecting a device takes over its format in place of the one held, but a
// device without a sound input has none to give: the choice stays.
TEST_F(AudioChoice, ConnectingADeviceWithoutSoundKeepsTheHeldFormat)
{
    holdFormat(pcm(22050, 16, 1));
    WAVEFORMATEX* before = app->waveFormat;
    device.sound = false;
    // Connects anew although SetUp has already connected; what counts is what the device reports
    // this time.
    ASSERT_EQ(ConnectDevice(0, false), 0);
    EXPECT_EQ(app->waveFormat, before);
    EXPECT_EQ(app->waveFormat->nSamplesPerSec, 22050u);

    device.sound = true;
    device.audio = pcm(48000, 16, 2);
    // Now there is a sound input, so the held 22050 gives way to 48000. The earlier pointer is not
    // used any more, as its block may have been replaced.
    ASSERT_EQ(ConnectDevice(0, false), 0);
    ASSERT_TRUE(app->waveFormat);
    EXPECT_EQ(app->waveFormat->nSamplesPerSec, 48000u);
}

} // namespace
