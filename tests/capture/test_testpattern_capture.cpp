// The test pattern generator in sequences: exact stream time, clock offset,
// the flash and beep of every second, lost signal, jitter, lost frames and
// sound, delayed sound, the signal-off span, as fast as possible, and its
// dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "capture_library.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/ui/seam.h"

using namespace capture;

namespace {

// Beep onsets (the first sample of each beep, which is silent) in 16-bit
// mono samples.
std::vector<size_t> beepStarts(const std::vector<uint8_t>& audio)
{
    // The bytes are read as 16-bit samples, so the result is meaningful for that format in mono
    // only.
    const auto* s = reinterpret_cast<const int16_t*>(audio.data());
    std::vector<size_t> starts;
    // A start is a nonzero sample after a zero one, and the zero before it is recorded. The tone
    // also passes through zero within a beep; such places are ignored up to 1000 samples after the
    // recorded start. So a beep may last no longer than that, 125 ms at 8000 Hz, and the next one
    // must lie further away. Empty sound gives an empty list.
    for (size_t i = 1; i < audio.size() / 2; ++i)
        if (s[i] != 0 && s[i - 1] == 0 && (starts.empty() || i - starts.back() > 1000))
            starts.push_back(i - 1);
    return starts;
}

// One sequence and what it must deliver. period is in microseconds, limit in seconds, and samples
// counts one per block whatever the number of channels.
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

// Joins the capture fixture with the parameter, so that each case runs in a fixture of its own.
class ExactStreamTime : public CaptureLibrary, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ExactStreamTime, DeliversTheFramesAndSamplesOfTheTimeLimit)
{
    const SequenceCase& c = GetParam();
    if (c.fastMode)
        fast();
    ASSERT_TRUE(SetVideoFormat(window, YUY2, 160, 120, 16));
    ASSERT_TRUE(SetAudioFormat(window, c.rate, c.bits, c.channels));
    SetSequence(window, c.period, true, c.bufferBytes, c.limit);

    // The call returns when the sequence is over, so the recorder can be read straight afterwards.
    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    ASSERT_EQ(recorder.frames.size(), c.frames);
    // Bytes of one sample over all channels: 4 for 16-bit stereo.
    const uint32_t align = c.bits / 8 * c.channels;
    EXPECT_EQ(recorder.audio.size(), static_cast<size_t>(c.samples) * align);
    // Every buffer but the last must be full. The last may be shorter but not empty: 44100 samples
    // of 4 bytes in buffers of 4000 bytes make 44 full ones and one of 400 bytes.
    for (size_t i = 0; i < recorder.audioBuffers.size(); ++i) {
        if (i + 1 < recorder.audioBuffers.size())
            ASSERT_EQ(recorder.audioBuffers[i], c.expectedBufferBytes) << "buffer " << i;
        else
            EXPECT_TRUE(recorder.audioBuffers[i] > 0 && recorder.audioBuffers[i] <= c.expectedBufferBytes);
    }
    for (size_t k = 0; k < recorder.frames.size(); ++k) {
        // Frame times are computed from the index and cut to whole milliseconds, not added up from
        // rounded periods. At 33367 us frame 1 is at 33 ms and frame 2 at 66 ms.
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
        // An entry other than 'v' is taken as the next sound buffer, so order and audioBuffers are
        // walked in step. samplesSeen then is the stream position at the end of that buffer.
        samplesSeen += recorder.audioBuffers[buffersSeen++] / align;
        const uint64_t full = TimeOfSamples(samplesSeen, c.rate, 0);
        // The 1 stands for the frame at time 0, and a frame taken at the very moment the buffer
        // fills counts as before it. A buffer of 17640 bytes is full after 4410 samples, at 100000
        // us, so at 40000 us a frame the frames at 0, 40 and 80 ms come first. The cap covers the
        // end of the sequence, where no more frames follow.
        const size_t framesBy = std::min<size_t>(c.frames, full / c.period + 1);
        ASSERT_EQ(framesSeen, framesBy) << "before audio buffer " << buffersSeen;
    }
    EXPECT_TRUE(recorder.hasStatus(IDS_CAP_BEGIN));
    EXPECT_NE(recorder.statusText(IDS_CAP_END).find(std::to_string(c.frames) + " frames"), std::string::npos);
    EXPECT_EQ(recorder.maxDepth, 1);
}

// A frame counts when it starts before the limit: with a period of 333333 the fourth one starts at
// 999999 us, so one second has 4 frames. A requested buffer is cut down to whole samples, 4002
// bytes becoming 4000 at 4 bytes a sample. Without a request the expected 4410 bytes are 2205 mono
// samples, a tenth of a second at 22050 Hz. The names become part of the test names, where
// GoogleTest allows letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Speeds, ExactStreamTime,
    ::testing::Values(SequenceCase{"fast25fps", true, 40000, 3, 44100, 16, 2, 17640, 75, 132300, 17640},
                      SequenceCase{"fastNtscOddBuffer", true, 33367, 2, 48000, 8, 1, 1000, 60, 96000, 1000},
                      SequenceCase{"fastDefaultBuffer", true, 66667, 1, 22050, 16, 1, 0, 15, 22050, 4410},
                      SequenceCase{"fastPartialLastBuffer", true, 333333, 1, 44100, 16, 2, 4002, 4, 44100, 4000},
                      SequenceCase{"realTime", false, 40000, 1, 44100, 16, 2, 8820, 25, 44100, 8820}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected numbers scale with the device's clock: a positive ppm means more samples in the
// same stream time.
struct DriftCase {
    int ppm;
    uint32_t samples;   // in 600 s of stream time at 48 kHz
    uint32_t beepAt500; // first sample of the beep of second 500
};

// The sound clock runs off by the given ppm against the stream time, while the pictures keep to
// it.
class ClockOffset : public CaptureLibrary, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(ClockOffset, StaysSampleExactOverTenMinutes)
{
    const DriftCase& c = GetParam();
    fast();
    TestPatternConfig().ppmOffset = c.ppm;
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
    ASSERT_TRUE(SetAudioFormat(window, 48000, 16, 1));
    SetSequence(window, 40000, true, 9600, 600);
    // Ten minutes of this sound are more than 57 MB, so only the two samples of interest are
    // picked out as the buffers pass. The sizes of the buffers are still recorded.
    recorder.keepAudio = false;
    uint64_t position = 0;
    // Both start with values that fail the checks below, so a sample that was not reached cannot
    // pass unnoticed.
    int16_t beforeBeep = 1, beepPeak = 0;
    // position is the number of the buffer's first sample within the whole sequence. Each of the
    // two wanted samples is copied from the buffer whose range holds it, wherever the buffer
    // borders fall.
    recorder.onAudio = [&](const WAVEHDR& h) {
        const auto* s = reinterpret_cast<const int16_t*>(h.lpData);
        const uint64_t n = h.dwBytesRecorded / 2;
        for (uint64_t at : {uint64_t{c.beepAt500} - 1, uint64_t{c.beepAt500} + 12})
            if (at >= position && at < position + n)
                (at < c.beepAt500 ? beforeBeep : beepPeak) = s[at - position];
        position += n;
    };

    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    // 600 s at 40 ms a frame. The number is the same for each ppm value, since the offset applies
    // to the sound alone.
    EXPECT_EQ(recorder.frames.size(), 15000u);
    EXPECT_EQ(position, c.samples);
    for (size_t i = 0; i + 1 < recorder.audioBuffers.size(); ++i)
        ASSERT_EQ(recorder.audioBuffers[i], 9600u);
    // The beep follows the device's own clock: silence just before, a
    // quarter period in it is at its peak.
    EXPECT_EQ(beforeBeep, 0);
    // A peak 12 samples after the start is a quarter of a period of 48 samples, which at 48000 Hz
    // is a tone of 1000 Hz.
    EXPECT_EQ(beepPeak, 16383);
}

// At 3000 ppm, 28800000 samples become 28800000 * 1.003 = 28886400, and the beep of second 500
// moves from 24000000 to 24072000. At 1234 ppm the product is 28835539.2, and the fraction is
// dropped.
INSTANTIATE_TEST_SUITE_P(Offsets, ClockOffset,
                         ::testing::Values(DriftCase{3000, 28886400, 24072000}, DriftCase{-5000, 28656000, 23880000},
                                           DriftCase{1234, 28835539, 24029616}, DriftCase{0, 28800000, 24000000}));

TEST_F(CaptureLibrary, FlashesAndBeepsAtEveryWholeSecond)
{
    fast();
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
    ASSERT_TRUE(SetAudioFormat(window, 8000, 16, 1));
    SetSequence(window, 40000, true, 1600, 3);
    // The pixels are needed here and not just the frames' times and flags, so the recorder is told
    // to keep them.
    recorder.keepFrames = true;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    ASSERT_EQ(recorder.frames.size(), 75u);

    std::vector<size_t> flashes;
    for (size_t k = 0; k < recorder.frames.size(); ++k) {
        // Near the top (the last row of a bottom-up picture), in the yellow bar.
        const uint8_t* px = recorder.frames[k].bytes.data() + 115 * 480 + 34 * 3;
        // RGB24 stores blue, green, red, so 0, 191, 191 is the yellow of the bar and three times
        // 255 the white of a flash. A row has 160 * 3 = 480 bytes; row 115 counted from the bottom
        // is the fifth from the top.
        if (px[0] == 255 && px[1] == 255 && px[2] == 255)
            flashes.push_back(k);
        else
            ASSERT_TRUE(px[0] == 0 && px[1] == 191 && px[2] == 191) << "frame " << k;
    }
    // With 25 frames to the second each whole second falls on the start of a frame, so the flashes
    // are exactly 25 frames apart.
    EXPECT_EQ(flashes, (std::vector<size_t>{0, 25, 50}));
    EXPECT_NE(recorder.frames[1].bytes, recorder.frames[2].bytes); // the marker and counters move

    EXPECT_EQ(beepStarts(recorder.audio), (std::vector<size_t>{0, 8000, 16000}));
}

TEST_F(CaptureLibrary, ALostSignalStopsFramesWhileSoundGoesOn)
{
    fast();
    ASSERT_TRUE(SetAudioFormat(window, 8000, 8, 1));
    TestPatternConfig().signalPresent = false;
    SetSequence(window, 40000, true, 800, 2);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_TRUE(recorder.frames.empty());
    // Two seconds at one byte a sample: the missing picture takes nothing from the sound.
    EXPECT_EQ(recorder.audio.size(), 16000u);

    // Lost in the middle of a real-time sequence, back before its end.
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::RealTime);
    TestPatternConfig().signalPresent = true;
    // A fresh recorder drops the frames, sound and callbacks of the sequence before and has to be
    // installed on the window again before the next one.
    recorder = CaptureRecorder{};
    recorder.install(window);
    SetSequence(window, 40000, true, 800, 1);
    // The signal is switched off from within the sequence, at the fifth frame, which was taken at
    // 160 ms. The check starts at 320 ms to leave room for frames that were already on their way.
    recorder.onFrame = [&](const RecordedFrame& f) {
        if (recorder.frames.size() == 5)
            TestPatternConfig().signalPresent = false;
        // Frames already taken when the signal went may still arrive.
        if (f.timeMs >= 320 && f.timeMs < 800)
            ADD_FAILURE() << "a frame while the signal was lost, at " << f.timeMs << " ms";
    };
    // At one byte a sample 6400 bytes are 0.8 s of sound. The sound goes on without a signal, so
    // it can serve as the clock that brings the picture back.
    recorder.onAudio = [&](const WAVEHDR&) {
        if (recorder.audio.size() >= 6400) // 0.8 s
            TestPatternConfig().signalPresent = true;
    };
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.audio.size(), 8000u);
    EXPECT_GE(recorder.frames.size(), 8u); // 5 before, the rest from 0.84 s on
    // The most that can come is 5 frames before the loss, the stragglers at 200, 240 and 280 ms,
    // and the five from 800 to 960 ms.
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
        // Both sides are made signed before the subtraction, as a frame may come earlier than its
        // nominal time.
        const int offset = static_cast<int>(recorder.frames[k].timeMs) - static_cast<int>(k * 40);
        ASSERT_LE(std::abs(offset), 10) << "frame " << k;
        moved += offset != 0;
        // The jitter of 10 ms is less than half the period of 40 ms, so neighbouring frames cannot
        // change places.
        if (k > 0) {
            ASSERT_GE(recorder.frames[k].timeMs, recorder.frames[k - 1].timeMs);
        }
    }
    // Without a lower bound a device that ignored the jitter would pass. Shifts that vanish in
    // whole milliseconds count as not moved, so the bound is far below 50.
    EXPECT_GT(moved, 10);

    TestPatternConfig().jitterUs = 0;
    TestPatternConfig().frameLossPercent = 50;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    // Half of 50 frames are expected to be lost, but not an exact number, so the bounds are wide.
    // The sum of delivered and dropped frames, in contrast, must be exact.
    EXPECT_GT(recorder.frames.size(), 5u);
    EXPECT_LT(recorder.frames.size(), 45u);
    EXPECT_EQ(recorder.frames.size() + s.dwCurrentVideoFramesDropped, 50u);
    EXPECT_EQ(s.dwCurrentVideoFrame, recorder.frames.size());
    for (const RecordedFrame& f : recorder.frames)
        ASSERT_EQ(f.timeMs % 40, 0u); // the survivors keep their times
    // Each lost one comes in its place as an empty header.
    EXPECT_EQ(recorder.lostFrames, s.dwCurrentVideoFramesDropped);
    // order has an entry for a lost frame too, so with the sound off it has one for each of the 50
    // slots.
    EXPECT_EQ(recorder.order.size(), 50u);
    EXPECT_NE(recorder.statusText(IDS_CAP_END).find("(" + std::to_string(s.dwCurrentVideoFramesDropped) + " dropped)"),
              std::string::npos);
}

// ---------------------------------------------------------------- dialogs

TEST_F(CaptureLibrary, TheDialogsShowAndChangeTheDevice)
{
    ScopedResponder r;
    // The script stands in for the user: it works the dialog's widgets and returns the result the
    // dialog closes with. The widgets are found by their object names, and findChild returns null
    // for a name that does not exist, so renaming one in the dialog breaks the script.
    r->dialogScripts.push_back([](QDialog& d) {
        EXPECT_TRUE(d.findChild<QCheckBox*>("signal")->isChecked());
        d.findChild<QCheckBox*>("signal")->setChecked(false);
        d.findChild<QSpinBox*>("ppm")->setValue(-250);
        d.findChild<QSpinBox*>("jitter")->setValue(3000);
        d.findChild<QSpinBox*>("loss")->setValue(5);
        d.findChild<QComboBox*>("speed")->setCurrentText("as fast as possible");
        d.findChild<QSpinBox*>("audiodelay")->setValue(2000);
        d.findChild<QSpinBox*>("nosignalfrom")->setValue(600);
        d.findChild<QSpinBox*>("nosignalto")->setValue(615);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    // This is a reference to the live settings, so the checks after the second dialog see what
    // that dialog left behind.
    const TestPatternSettings& s = TestPatternConfig();
    EXPECT_FALSE(s.signalPresent);
    EXPECT_EQ(s.ppmOffset, -250);
    EXPECT_EQ(s.jitterUs, 3000u);
    EXPECT_EQ(s.frameLossPercent, 5u);
    EXPECT_EQ(s.speed, static_cast<int>(PatternSpeed::AsFastAsPossible));
    EXPECT_EQ(s.audioDelayMs, 2000u);
    // The dialog takes the span in whole seconds and the settings hold microseconds, so 600
    // becomes 600000000.
    EXPECT_EQ(s.noSignalFromUs, 600000000u);
    EXPECT_EQ(s.noSignalToUs, 615000000u);

    // Confirming again keeps a span set with fractions elsewhere, and its
    // running time.
    SetNoSignalSpan(1500000, 2250000);
    // Set after the span, because setting a span starts the running time afresh.
    TestPatternConfig().runningTimeUs = 42;
    r->dialogScripts.push_back([](QDialog& d) {
        // The box can show 1500000 us only as 1 s. If the dialog wrote its value back
        // unconditionally, the fraction would be lost and the span would start at 1000000.
        EXPECT_EQ(d.findChild<QSpinBox*>("nosignalfrom")->value(), 1);
        EXPECT_EQ(d.findChild<QSpinBox*>("audiodelay")->value(), 2000);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    EXPECT_EQ(s.noSignalFromUs, 1500000u);
    EXPECT_EQ(s.noSignalToUs, 2250000u);
    EXPECT_EQ(s.runningTimeUs, 42u);

    r->dialogScripts.push_back([](QDialog& d) {
        auto* bytes = d.findChild<QLabel*>("bytes");
        EXPECT_EQ(bytes->text(), "230400"); // 320x240 RGB24 as it stands
        d.findChild<QComboBox*>("format")->setCurrentText("YUY2");
        d.findChild<QComboBox*>("size")->setCurrentText("640 x 480");
        // The label follows the boxes while the dialog is still open: 640 * 480 * 2 bytes for
        // YUY2, against 320 * 240 * 3 = 230400 before.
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
    // The source and format dialogs were each opened twice and the display dialog once; the
    // cancelled one counts as well.
    EXPECT_EQ(r->dialogTitles.size(), 5u);
}

TEST_F(CaptureLibrary, DelayedSoundStartsLateAndKeepsItsBeepsOnTheWholeSeconds)
{
    fast();
    TestPatternConfig().audioDelayMs = 1500;
    ASSERT_TRUE(SetVideoFormat(window, BI_RGB, 160, 120, 24));
    ASSERT_TRUE(SetAudioFormat(window, 8000, 16, 1));
    SetSequence(window, 40000, true, 1600, 4); // 100 ms buffers
    ASSERT_TRUE(capCaptureSequenceNoFile(window));

    EXPECT_EQ(recorder.frames.size(), 100u);
    // The first sound buffer holds 1.5 .. 1.6 s: every frame up to 1.6 s
    // comes before it.
    const size_t firstAudio = std::find(recorder.order.begin(), recorder.order.end(), 'a') - recorder.order.begin();
    // The index of the first 'a' is the number of entries before it. Frames at 0, 40, ... 1600 ms
    // make 41, the one at exactly 1.6 s included.
    EXPECT_EQ(firstAudio, 41u);
    EXPECT_EQ(recorder.audio.size(), 2u * 2500 * 8); // 2.5 s of sound
    // Sample 0 was taken at 1.5 s: the beeps of seconds 2 and 3.
    EXPECT_EQ(beepStarts(recorder.audio), (std::vector<size_t>{4000, 12000}));

    // Every sequence starts its sound late again, as a restarted input does.
    recorder = CaptureRecorder{};
    recorder.install(window);
    TestPatternConfig().audioDelayMs = 0;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.order.front(), 'v');
    // The limit set before still holds, and without a delay the sound covers all 4 s at 2 bytes a
    // sample.
    EXPECT_EQ(recorder.audio.size(), 2u * 4 * 8000);
    EXPECT_EQ(beepStarts(recorder.audio), (std::vector<size_t>{0, 8000, 16000, 24000}));
}

TEST_F(CaptureLibrary, TheSignalIsLostForItsSpanOfRunningTimeAcrossSequences)
{
    fast();
    ASSERT_TRUE(SetAudioFormat(window, 8000, 8, 1));
    std::vector<std::string> complaints;
    // The span is given in seconds, here from 1 s to 3 s of running time. No complaint means that
    // the option was understood.
    ApplyTestPatternOptions("nosignal=1-3", complaints);
    ASSERT_TRUE(complaints.empty());

    auto frameTimes = [&] {
        std::vector<uint32_t> t;
        for (const RecordedFrame& f : recorder.frames)
            t.push_back(f.timeMs);
        return t;
    };
    // The end is exclusive, like the end of a sequence: range(0, 1000) stops at 960.
    auto range = [](uint32_t from, uint32_t to) { // ms, every 40
        std::vector<uint32_t> t;
        for (uint32_t ms = from; ms < to; ms += 40)
            t.push_back(ms);
        return t;
    };

    // A sequence of 2 s: the picture goes at 1 s; the sound goes on.
    SetSequence(window, 40000, true, 800, 2);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(frameTimes(), range(0, 1000));
    EXPECT_EQ(recorder.audio.size(), 16000u);
    // Running time advances by the length of the sequence, including the second without a picture.
    EXPECT_EQ(TestPatternConfig().runningTimeUs, 2000000u);

    // The next sequence (a restart) continues the running time: lost for
    // its first second, back after it, the sound complete throughout.
    recorder = CaptureRecorder{};
    recorder.install(window);
    SetSequence(window, 40000, true, 800, 3);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // Frame times start at 0 in each sequence while the running time goes on. This one begins at 2
    // s of running time, so the signal returns 1 s into it, when the running time reaches 3 s.
    EXPECT_EQ(frameTimes(), range(1000, 3000));
    EXPECT_EQ(recorder.audio.size(), 24000u);
    EXPECT_EQ(TestPatternConfig().runningTimeUs, 5000000u);

    // Setting the span again starts the running time afresh.
    SetNoSignalSpan(500000, 700000);
    recorder = CaptureRecorder{};
    recorder.install(window);
    SetSequence(window, 40000, false, 0, 1);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    std::vector<uint32_t> expected = range(0, 520);
    // The span from 500 to 700 ms takes out the frames at 520, 560, 600, 640 and 680 ms. The one
    // at 480 is the last before it and the one at 720 the first after it.
    for (uint32_t ms : range(720, 1000))
        expected.push_back(ms);
    EXPECT_EQ(frameTimes(), expected);
}

TEST_F(CaptureLibrary, AsFastAsPossibleAnHourOfStreamTimeIsAnHourOfFramesAndSound)
{
    fast();
    ASSERT_TRUE(SetVideoFormat(window, YUY2, 160, 120, 16));
    ASSERT_TRUE(SetAudioFormat(window, 8000, 8, 1));
    SetSequence(window, 200000, true, 8000, 3600); // 5 fps, 1 s buffers
    // An hour of sound would be 28.8 MB. The number of buffers and the device's status are enough
    // for the checks.
    recorder.keepAudio = false;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(recorder.frames.size(), 18000u);
    // The last of 18000 frames starts one period before the end: 17999 * 200 ms.
    EXPECT_EQ(recorder.frames.back().timeMs, 3599800u);
    EXPECT_EQ(recorder.audioBuffers.size(), 3600u);
    CAPSTATUS s;
    capGetStatus(window, &s, sizeof s);
    EXPECT_EQ(s.dwCurrentWaveSamples, 3600u * 8000);
    EXPECT_EQ(s.dwCurrentTimeElapsedMS, 3600000u);
}

TEST_F(CaptureLibrary, LostSoundIsCountedInTheStatusAndTheEndReport)
{
    fast();
    ASSERT_TRUE(SetAudioFormat(window, 44100, 16, 2));
    SetSequence(window, 40000, true, 0, 2);
    TestPatternConfig().soundLossPercent = 50;
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    CAPSTATUS s;
    // The status has to be read before the next sequence, which counts its losses anew.
    capGetStatus(window, &s, sizeof s);
    EXPECT_GT(s.dwCurrentWaveSamplesLost, 0u);
    // A sample of 16-bit stereo has 4 bytes, and the recorder's audio holds the delivered sound
    // alone. The silence put in for lost sound is counted apart, in silenceBytes.
    EXPECT_EQ(s.dwCurrentWaveSamples, recorder.audio.size() / 4);
    EXPECT_EQ(s.dwCurrentWaveSamples + s.dwCurrentWaveSamplesLost, 2u * 44100) << "every sample delivered or counted";
    // The lost sound comes as silence of its length, where it was lost: the
    // frames around it are those of a capture without loss.
    EXPECT_EQ(recorder.silenceBytes, s.dwCurrentWaveSamplesLost * 4ull);
    // 's' marks silence in place of a lost buffer. Turned into 'a', the sequence of entries must
    // equal that of a run without loss, which shows that the loss shifted no frame against the
    // sound.
    std::string lossy(recorder.order.begin(), recorder.order.end());
    EXPECT_NE(lossy.find('s'), std::string::npos);
    std::replace(lossy.begin(), lossy.end(), 's', 'a');
    TestPatternConfig().soundLossPercent = 0;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    EXPECT_EQ(lossy, std::string(recorder.order.begin(), recorder.order.end()));

    TestPatternConfig().soundLossPercent = 50;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    // The number of samples lost may differ from run to run, so the end text is compared with the
    // status of this same run.
    capGetStatus(window, &s, sizeof s);
    EXPECT_NE(recorder.statusText(IDS_CAP_END)
                  .find(" audio samples (" + std::to_string(s.dwCurrentWaveSamplesLost) + " lost)"),
              std::string::npos)
        << recorder.statusText(IDS_CAP_END);

    TestPatternConfig().soundLossPercent = 0;
    recorder = CaptureRecorder{};
    recorder.install(window);
    ASSERT_TRUE(capCaptureSequenceNoFile(window));
    capGetStatus(window, &s, sizeof s);
    EXPECT_EQ(s.dwCurrentWaveSamplesLost, 0u) << "counted again for each sequence";
    // With nothing lost the end text leaves out the part about losses altogether instead of
    // reporting 0.
    EXPECT_EQ(recorder.statusText(IDS_CAP_END).find("lost"), std::string::npos);

    ScopedResponder r;
    r->dialogScripts.push_back([](QDialog& d) {
        d.findChild<QSpinBox*>("soundLoss")->setValue(7);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(capDlgVideoSource(window));
    EXPECT_EQ(TestPatternConfig().soundLossPercent, 7u);
}

} // namespace
