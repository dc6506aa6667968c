// Recordings through the real main window, the capture library with the
// test pattern device (as fast as possible), the writer thread and files on
// disc, read back by ffprobe and ffmpeg: the plan over the discs, the lock
// cycle, segment switches with and without sound, a lost signal, the
// scheduled start, the restart question, every failure the user is told
// of, and a disc that fills up for real.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "app/app_state.h"
#include "app/status_line.h"
#include "app/trace.h"
#include "app/ui/main_window.h"
#include "res/menu_commands.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/settings_file.h"
#include "settings/compressor.h"
#include "capture/writer_thread.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tests/settings/second_file_system.h"

using namespace capture;

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
// YUY2 takes two bytes a pixel, so a frame has 38400 bytes, or 38408 with its chunk header.
constexpr uint32_t FrameBytes160 = 160 * 120 * 2;

// The test pattern with faults of its own: no format, a format too large
// for memory, a stream that will not start, a sound format it will not
// take.
struct Faults {
    bool noFormat = false;
    bool hugeFormat = false;
    bool refuseStream = false;
    bool refuseAudio = false;
    bool mjpeg = false; // says MJPEG, which no compressor here takes as input
};
// The driver is made by the factory in the driver table and the tests hold no pointer to it, so
// they reach it through this global. SetUp() clears it before the window is created.
Faults faults;

// Wraps the real test pattern and passes calls on unless a fault is set. The faults are read at
// each call, so a test can switch one on after the window has connected to the driver.
class FaultyDriver : public CaptureDriver {
public:
    DriverCaps caps() const override { return inner_->caps(); }
    std::vector<uint8_t> videoFormat() const override
    {
        if (faults.noFormat)
            return {};
        std::vector<uint8_t> f = inner_->videoFormat();
        // The header is copied out, changed and copied back, which needs no alignment of the byte
        // vector and leaves the bytes behind the header as they were.
        BITMAPINFOHEADER h;
        std::memcpy(&h, f.data(), sizeof h);
        // This claims 2147483392 bytes a frame, so that allocating the pools fails.
        if (faults.hugeFormat)
            h.biSizeImage = 0x7FFFFF00u;
        if (faults.mjpeg)
            h.biCompression = FCC_MJPG;
        std::memcpy(f.data(), &h, sizeof h);
        return f;
    }
    bool setVideoFormat(const BITMAPINFOHEADER& f, uint32_t size) override { return inner_->setVideoFormat(f, size); }
    WAVEFORMATEX audioFormat() const override
    {
        // Refusing the format is matched by reporting another one, so reading the format back also
        // shows that the request was not taken.
        return faults.refuseAudio ? MakePcmFormat(8000, 8, 1) : inner_->audioFormat();
    }
    bool setAudioFormat(const WAVEFORMATEX& f) override
    {
        return faults.refuseAudio ? false : inner_->setAudioFormat(f);
    }
    // Sound is claimed whatever the faults say, so refuseAudio looks like a rejected format and
    // not like a device without sound.
    bool hasAudio() const override { return true; }
    bool previewFrame(std::vector<uint8_t>& frame, std::string& error) override
    {
        return inner_->previewFrame(frame, error);
    }
    void stopPreview() override { inner_->stopPreview(); }
    bool startStream(const StreamRequest& r, StreamSink* sink, std::string& error) override
    {
        if (faults.refuseStream) {
            error = "The device is busy.";
            return false;
        }
        return inner_->startStream(r, sink, error);
    }
    void stopStream() override { inner_->stopStream(); }
    bool sourceDialog(QWidget* p) override { return inner_->sourceDialog(p); }
    bool formatDialog(QWidget* p) override { return inner_->formatDialog(p); }

private:
    std::unique_ptr<CaptureDriver> inner_ = OpenTestPattern();
};

// The driver table and the responder are members, so they are in place before SetUp() creates the
// window. The defaults are 25 frames a second, two seconds, files of 50 MB and no sound; a test
// changes what it needs and calls capture().
class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        faults = Faults{};
        // Set before the window is created, so that settings are looked up in the temporary folder
        // and not in the user's own.
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        ResetAppState();
        ResetTestPatternConfig();
        TestPatternConfig().speed = static_cast<int>(PatternSpeed::AsFastAsPossible);
        drainPauseMs = 0;
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        window->onTimer(1); // the first tick builds the menus
        // Tests may plan with more megabytes than the disc has; the test with the small tmpfs
        // depends on it.
        app->freeSpaceUnchecked = true;
        app->stateFlags.Set(SF_CAPTURE_SET);
        app->stateFlags.Clear(SF_AUDIO | SF_VU_METER);
        app->audioInterleave = 100000;
        app->signalDropCount = 0;
        // A budget of 0 does not limit the disc: tests that keep it record several segments there.
        disc(0, dir.file("cap.avi"), 0);
        app->discCount = 1;
        video(40000, 2);
        fileSize(50);
    }
    void TearDown() override
    {
        // A test's trace sink may refer to its local variables, which are gone by now, so it is
        // removed before deleting the window can trace anything.
        SetTraceSink(nullptr);
        delete window;
        app->mainWindow = nullptr;
        ResetTestPatternConfig();
        drainPauseMs = 3000;
        unsetenv("XDG_CONFIG_HOME");
    }

    void disc(int i, const std::string& path, uint32_t mb)
    {
        // The path is refused when its folder does not exist, so the folder is made along with it.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        CopyField(app->discs[i].path, path.c_str());
        app->discs[i].mbToUse = mb;
    }
    void fileSize(uint32_t mb)
    {
        app->maxFileSizeMb = mb;
        // The data limit is derived from the file size, so setting maxFileSizeMb alone would leave
        // the old limit in force.
        RecomputeSegmentDataLimit();
    }
    // Frame period, time limit in seconds (0: none), 160x120 YUY2.
    void video(uint32_t microseconds, uint32_t limit)
    {
        // The setup is read first and written back, so the parameters not named here keep their
        // values. A period of 40000 with a limit of 2 gives 50 frames.
        CAPTUREPARMS p;
        capCaptureGetSetup(app->captureWindow, &p, 96);
        p.dwRequestMicroSecPerFrame = microseconds;
        p.fLimitEnabled = limit != 0;
        p.wTimeLimit = limit;
        capCaptureSetSetup(app->captureWindow, &p, 96);
        BITMAPINFO f{};
        f.bmiHeader = MakeVideoHeader(YUY2, 160, 120);
        ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &f, sizeof(BITMAPINFOHEADER)));
    }
    void sound(uint32_t rate, uint16_t bits, uint16_t channels)
    {
        // The old format is released before its pointer is overwritten. The flag set at the end
        // turns sound on; a test that wants just the format clears it afterwards.
        VirtualFree(app->waveFormat);
        app->waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
        *app->waveFormat = MakePcmFormat(rate, bits, channels);
        app->waveFormatSize = sizeof(WAVEFORMATEX);
        capSetAudioFormat(app->captureWindow, app->waveFormat, sizeof(WAVEFORMATEX));
        app->stateFlags.Set(SF_AUDIO);
    }
    // The command returns when the capture is over, so callers read the files directly after it.
    void capture() { window->onCommand(IDM_START_CAPTURE); }

    // Numbers run on across the discs: slot 2 on the second disc is cap.02.avi, not cap.00.avi.
    // The folder comes from the disc the slot was planned on.
    std::string segment(int n) const { return MakeSegmentName(app->discs[app->segmentTable[n].disc].path, n); }
    std::vector<std::string> filesIn(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        // A directory iterator promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    ScopedResponder responder;
    ScopedDriverTable table{{{0, {"Faulty test pattern", [] { return std::unique_ptr<CaptureDriver>(new FaultyDriver); }}}}};
    MainWindow* window = nullptr;
};

// Packets of one stream as ffprobe counts them, and their bytes.
struct StreamFigures {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};
StreamFigures Probe(const std::string& file, const char* stream)
{
    // ffprobe prints one packet size a line, so the number of lines is the packet count and their
    // sum the payload. A file it cannot read gives zeros.
    const std::string out = RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                                       " -show_entries packet=size -of csv=p=0 '" + file + "'");
    StreamFigures f;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) {
            f.packets += 1;
            f.bytes += std::strtoull(line.c_str(), nullptr, 10);
        }
    return f;
}

// Decoding to the null output reads the whole stream. Messages go to stderr, which is joined to
// the output, so an empty string means that no error was reported.
std::string DecodeErrors(const std::string& file) { return RunCommand("ffmpeg -v error -i '" + file + "' -f null - 2>&1"); }

} // namespace

TEST_F(Recording, PlanPutsWholeSegmentsOnTheDiscsInListOrder)
{
    struct Case {
        std::vector<uint32_t> budgets;
        uint32_t fsize;
        std::vector<int> discs; // of slots 0.., up to the end marker
        int last;
    } cases[] = {
        {{5000, 3000}, 2048, {0, 0, 1, -1}, 2},
        {{1000, 3000}, 2048, {1, -1}, 0}, // below FSIZE: no segment, the next disc starts with 00
        {{100, 100}, 2048, {-1}, -1},     // no disc holds a file: slot 0 ends the plan
    };
    // In the first case 5000 MB hold two files of 2048 and 3000 hold one; the remainders stay
    // unused. That fills slots 0 to 2, and slot 3 carries the end marker -1.
    for (const Case& c : cases) {
        app->discCount = static_cast<int>(c.budgets.size());
        for (size_t i = 0; i < c.budgets.size(); ++i)
            disc(static_cast<int>(i), dir.file("d" + std::to_string(i) + "/cap.avi"), c.budgets[i]);
        fileSize(c.fsize);
        ASSERT_EQ(PlanSegments(app->mainWindow), 0);
        for (size_t k = 0; k < c.discs.size(); ++k)
            EXPECT_EQ(app->segmentTable[k].disc, c.discs[k]) << "slot " << k << " of " << c.budgets[0];
        EXPECT_EQ(app->lastPlannedSegment, c.last);
        // The skipped first disc must not use up a number, so the second disc begins with segment
        // 0.
        if (c.last == 0) {
            EXPECT_EQ(app->discs[1].firstSegment, 0);
        }
    }
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(Recording, NoDiscHoldsAFileSoNothingIsWrittenAndTheDiscIsFull)
{
    // SetUp() chose files of 50 MB, so a budget of 10 holds none.
    disc(0, dir.file("d/cap.avi"), 10);
    capture();
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_TRUE(filesIn(dir.file("d")).empty());
    EXPECT_EQ(app->lastPlannedSegment, -1);
    // Until ESC every frame only reports the full disc.
    std::vector<uint8_t> frame(FrameBytes160);
    VIDEOHDR h;
    h.lpData = frame.data();
    h.dwBytesUsed = FrameBytes160;
    // The callback is called by hand with one frame to see what a running capture would show.
    VideoStreamCallback(app->captureWindow, &h);
    EXPECT_STREQ(app->statusText, DiscsFullText);
}

TEST_F(Recording, LockCycleTable)
{
    // The cycle is the shortest run found with whole frames and whole samples. A period of 33367
    // is 29.97 frames a second: 333 frames last 100/9 seconds, which is 490000 samples at 44100
    // Hz. A period of 33011 gives 30.293, so 30293 frames and 1000 seconds, long enough to ask.
    struct Case {
        uint32_t period, rate;
        int answer; // to the long-cycle question, 0: none asked
        int result;
        uint32_t frames, samples;
        bool uneven;
    } cases[] = {
        {33367, 44100, 0, 0, 333, 490000, false},  {33367, 48000, 0, 0, 999, 1600000, false},
        {40000, 44100, 0, 0, 25, 44100, false},    {33011, 44100, IDYES, 0, 30293, 0, true},
        {33011, 44100, IDNO, -1, 30293, 0, false}, {33367, 0, 0, 0, 29, 0, false},
    };
    for (const Case& c : cases) {
        responder->clear();
        if (c.answer)
            responder->messageAnswers.push_back(c.answer);
        EXPECT_EQ(PlanCycle(c.period, c.rate), c.result) << c.period;
        EXPECT_EQ(app->framesPerCycle, c.frames) << c.period;
        // A 0 in the table means that the sample count is not compared.
        if (c.samples) {
            EXPECT_EQ(app->samplesPerCycle, c.samples) << c.period;
        }
        // The uneven split is switched on by the answer Yes; after No the call fails and the flag
        // stays clear.
        EXPECT_EQ(app->stateFlags.Test(SF_UNEVEN_SPLIT), c.uneven) << c.period;
        EXPECT_EQ(responder->messages.size(), c.answer ? 1u : 0u) << c.period;
        if (c.answer) {
            EXPECT_EQ(responder->captions().front(), "Start capture");
        }
    }
}

TEST_F(Recording, VideoOnlyOverTwoDiscsOnTwoFileSystems)
{
    SecondFileSystem second(dir.path());
    REQUIRE_SECOND_FILE_SYSTEM(second);
    app->discCount = 2;
    disc(0, dir.file("one/cap.avi"), 100);
    disc(1, second.folder() + "/cap.avi", 50);
    video(40000, 120); // 3000 frames of 38400 bytes: three segments of 50 MB
    capture();
    ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_EQ(filesIn(dir.file("one")), (std::vector<std::string>{"cap.00.avi", "cap.01.avi"}));
    EXPECT_EQ(filesIn(second.folder()), std::vector<std::string>{"cap.02.avi"});
    EXPECT_EQ(app->currentSegment, 2);

    uint64_t frames = 0;
    const uint64_t limit = app->segmentDataLimit - app->segmentReserve;
    for (int n = 0; n <= 2; ++n) {
        const std::string file = segment(n);
        const StreamFigures v = Probe(file, "v");
        frames += v.packets;
        // Full-size packets throughout show that no empty chunk stands in for a dropped frame.
        EXPECT_EQ(v.bytes, v.packets * FrameBytes160) << file;
        EXPECT_EQ(DecodeErrors(file), "") << file;
        // The third segment ends with the time limit and not with its size, so it is left out.
        if (n < 2) {
            // The frame that passed the limit is the segment's last one.
            const SegmentSlot& s = app->segmentTable[n];
            // The average bytes a frame takes, from the final position less the index, its header
            // and the start of the file.
            const uint64_t chunk = (s.filePos - 8 - s.indexBytes - FirstChunkOffset) / s.videoChunks;
            // The index is taken out of the position and counted again as 8 bytes and 16 a frame.
            // With the last frame the sum is past the limit; without it, on the next line, it is
            // not.
            EXPECT_GT(uint64_t(s.filePos) - s.indexBytes + (8 + 16 * s.videoChunks), limit) << n;
            EXPECT_LE(uint64_t(s.filePos) - s.indexBytes - chunk + (8 + 16 * (s.videoChunks - 1)), limit) << n;
        }
    }
    EXPECT_EQ(frames, 120u * 25);
    EXPECT_STREQ(app->statusText, "Frame: 3000, drops: 0, time: 00:02:00 - capture finished");
}

TEST_F(Recording, SoundIsLockedToWholeCyclesInEverySegmentButTheLast)
{
    struct Case {
        uint32_t period, rate, limit;
    } cases[] = {{33367, 44100, 100}, {40000, 48000, 70}};
    for (const Case& c : cases) {
        // A folder for each case keeps the files of the first from being found, or asked about, in
        // the second.
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        video(c.period, c.limit);
        sound(c.rate, 16, 2);
        responder->clear();
        capture();
        ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"}) << c.period;
        // Without a switch there would be just the last segment, and the cycle checks below would
        // not run.
        ASSERT_GE(app->currentSegment, 1) << "the capture must switch at least once";
        const uint32_t fpc = app->framesPerCycle, spc = app->samplesPerCycle;
        uint64_t frames = 0, samples = 0;
        for (int n = 0; n <= app->currentSegment; ++n) {
            const std::string file = segment(n);
            const StreamFigures v = Probe(file, "v"), a = Probe(file, "a");
            EXPECT_EQ(DecodeErrors(file), "") << file;
            if (n < app->currentSegment) {
                // A cut inside a cycle would shift the sound against the picture in the next file,
                // so full segments must hold whole cycles. In 16-bit stereo a sample block has 4
                // bytes, hence the division.
                EXPECT_EQ(v.packets % fpc, 0u) << file;
                EXPECT_EQ(a.bytes / 4, v.packets / fpc * spc) << file;
            }
            frames += v.packets;
            samples += a.bytes / 4;
        }
        const uint64_t cycles = frames / fpc;
        // Frames after the last whole cycle get sound by their duration, rounded down: ten frames
        // of 33367 microseconds at 44100 Hz would add 14714 samples.
        const uint64_t rest = (frames - cycles * fpc) * c.period * uint64_t(c.rate) / 1000000;
        EXPECT_EQ(samples, cycles * spc + rest) << c.period;
        EXPECT_EQ(app->dropCount, 0u);
    }
}

// 59.999 frames a second at 48 kHz has no lock cycle under five minutes
// (the question comes with a sound format even when sound is off): after
// Yes each segment ends by its own size, filled up to the limit less what
// one interleave writes, and none grows past its size.
TEST_F(Recording, WithoutALockCycleEverySegmentIsFilledToItsSize)
{
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "with sound" : "video only");
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        video(16667, 40);
        // The format is set in both rounds and the flag cleared afterwards, because the format
        // alone is enough to bring the question.
        sound(48000, 16, 1);
        if (!audio)
            app->stateFlags.Clear(SF_AUDIO);
        fileSize(20);
        responder->clear();
        // One Yes is for the long cycle and one for the start of the capture.
        responder->messageAnswers = {IDYES, IDYES};
        capture();
        ASSERT_EQ(responder->texts().size(), 2u);
        ASSERT_TRUE(app->stateFlags.Test(SF_UNEVEN_SPLIT));
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        // 2400 frames of 38408 bytes (and their sound): about 92 (96) MB,
        // five files of 16 MB of data each and a sixth.
        EXPECT_EQ(app->currentSegment, 5);
        EXPECT_LT(app->segmentReserve, 1u << 20);
        uint64_t frames = 0;
        for (int n = 0; n <= app->currentSegment; ++n) {
            const std::string file = segment(n);
            const uint64_t size = std::filesystem::file_size(file);
            EXPECT_LE(size, 20u << 20) << file;
            if (n < app->currentSegment) {
                // A full segment may fall short of its limit by no more than the reserve, which
                // was just checked to be below 1 MB.
                EXPECT_GT(size, app->segmentDataLimit - app->segmentReserve) << file;
            }
            EXPECT_EQ(DecodeErrors(file), "") << file;
            frames += Probe(file, "v").packets;
        }
        // The last of these frames starts at 2399 * 16667 = 39984133 microseconds, still inside
        // the 40 seconds.
        EXPECT_EQ(frames, 2400u);
    }
}

TEST_F(Recording, LostSignalPausesAndRestartsWithoutAQuestion)
{
    // After 20 lost frames in a row the capture pauses, which is why at least 20 drops are
    // expected below.
    app->signalDropCount = 20;
    app->stateFlags.Set(SF_VU_METER);
    app->vuPeakDelay = 0;
    video(40000, 8);
    sound(44100, 16, 2);
    // The signal goes once a few frames are written, and comes back when
    // the capture pauses.
    std::vector<std::string> paused;
    SetTraceSink([&](const char* e) {
        if (std::string(e).rfind("capture paused", 0) == 0) {
            // The status text is copied at this moment, since the restart writes over it. Bringing
            // the signal back here lets the capture go on.
            paused.push_back(app->statusText);
            TestPatternConfig().signalPresent = true;
        }
    });
    // The write observer may run on the writer thread, hence the atomic. The exchange lets the
    // signal go once: after the restart the positions are still above 1000000 and would cut it off
    // again.
    std::atomic<bool> gone{false};
    SetWriteObserver([&gone](int, int64_t position, uint32_t) {
        if (position > 1000000 && !gone.exchange(true))
            TestPatternConfig().signalPresent = false;
    });
    capture();
    // The observer refers to a local variable and must not outlive this test.
    SetWriteObserver({});
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_NE(paused[0].find(" - capture paused"), std::string::npos) << paused[0];
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_GE(app->dropCount, 20u);
    EXPECT_EQ(app->currentSegment, 0);
    // One file goes on, and the sound in it has no gap: as long as the
    // video, whose inserted frames are empty chunks (which ffprobe skips).
    const StreamFigures v = Probe(segment(0), "v"), a = Probe(segment(0), "a");
    EXPECT_EQ(DecodeErrors(segment(0)), "");
    EXPECT_GT(v.packets, 4u * 25);
    // The frame count in the stream header includes the empty chunks that the packet list leaves
    // out, so the difference must be the drops.
    const uint64_t frames = std::strtoull(
        RunCommand("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + segment(0) + "'")
            .c_str(),
        nullptr, 10);
    EXPECT_EQ(frames, v.packets + app->dropCount);
    const double videoSeconds = frames * 0.04, audioSeconds = a.bytes / 4 / 44100.0;
    // The tolerance is one frame of 40 milliseconds.
    EXPECT_NEAR(audioSeconds, videoSeconds, 0.04);
    // The restart ran only for what was left of the time limit.
    EXPECT_NEAR(videoSeconds, 8, 0.6);
    // Reading the setup back shows that running with the remaining time did not overwrite the
    // user's limit.
    CAPTUREPARMS p;
    capCaptureGetSetup(app->captureWindow, &p, 96);
    EXPECT_EQ(p.wTimeLimit, 8u) << "the chosen limit stays";
    // The meter saw the beeps: its held peak is no longer "none".
    EXPECT_LT(app->vuPeakLeft, 97);
    EXPECT_LT(app->vuPeakRight, 97);
}

TEST_F(Recording, ScheduledStartFiresOnceWithoutAQuestion)
{
    video(40000, 1);
    // The start time is the current second, so the next tick finds it due.
    app->startTime = static_cast<int32_t>(LocalSecondsOfDay());
    app->stateFlags.Set(SF_START_AT);
    window->onTimer(1); // posts Start Capture
    // The tick posts the command, so it runs here, and the whole capture is over when this
    // returns.
    QApplication::processEvents();
    EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
    EXPECT_EQ(Probe(segment(0), "v").packets, 25u);
    // Flag and time are both cleared, or a later tick could start another capture.
    EXPECT_FALSE(app->stateFlags.Test(SF_START_AT));
    EXPECT_EQ(app->startTime, -1);
    EXPECT_TRUE(TimerRunning(app->mainWindow, 1));
}

TEST_F(Recording, EscWithAllowResumeAsksToRestartAndNoFinalises)
{
    // At full speed the two seconds of video could be finished before the 300 milliseconds are up,
    // and ESC would come too late.
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::RealTime);
    app->stateFlags.Set(SF_RESUME);
    video(40000, 2);
    // The answers go to the start, to the restart after ESC and to the question at the time limit,
    // where No ends the recording.
    responder->messageAnswers = {IDYES, IDYES, IDNO};
    // The timer fires inside capture(), which handles Qt events while it records.
    QTimer::singleShot(300, [] { SynthesizeEscape(); });
    capture();
    EXPECT_EQ(responder->texts(), (std::vector<std::string>{"Do you want to start the capture?",
                                                            "Do you want to restart the capture?",
                                                            "Do you want to restart the capture?"}));
    EXPECT_EQ(responder->captions()[1], "restart capture?");
    // The first run ended by ESC, the second with the time limit, which
    // counts in whole seconds what the first left of it; one file.
    const StreamFigures v = Probe(segment(0), "v");
    // About 7 frames fit into 300 milliseconds. They make no whole second, so the second run still
    // has two seconds, 50 frames, and the sum is about 57.
    EXPECT_GT(v.packets, 50u);
    EXPECT_LE(v.packets, 75u);
    EXPECT_EQ(DecodeErrors(segment(0)), "");
    EXPECT_NE(std::string(app->statusText).find("capture finished"), std::string::npos);
}

TEST_F(Recording, EveryFailureIsToldWithItsTextAndTitle)
{
    // The loop puts a working setup back, then arrange() breaks one thing. The texts are compared
    // with the end of the messages shown, and filesLeft tells whether the failure comes so late
    // that a file remains.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> texts; // after the arrangement, the last one checked with its title
        const char* caption;
        bool filesLeft;
    };
    const std::string folder = dir.file("f");
    std::vector<Case> cases = {
        {"settings never confirmed", [] { app->stateFlags.Clear(SF_CAPTURE_SET); },
         {"You must set the capture settings!"}, "Information", false},
        {"no audio format",
         [] {
             // Sound is on but has no format. The pointer is cleared after the release so that it
             // reads as missing.
             app->stateFlags.Set(SF_AUDIO);
             VirtualFree(app->waveFormat);
             app->waveFormat = nullptr;
         },
         {"You must set the audio settings!"}, "Information", false},
        {"a disc path refused",
         [folder] { CopyField(app->discs[0].path, (folder + "/no such folder/cap.avi").c_str()); },
         {folder + "/no such folder/cap.avi <- This path or filename is invalid!"}, "Invalid value", false},
        {"long cycle declined",
         [this] {
             // The same period and rate as in the cycle table, where a cycle takes 1000 seconds
             // and brings the question.
             video(33011, 1);
             sound(44100, 16, 2);
             responder->messageAnswers = {IDNO};
         },
         {"Your fractional framerate can't be broken up to reasonable filesizes! You therefore might experiance "
          "tiny audioglitches at fileboundaries. Do you want to continue?"},
         "Start capture", false},
        {"no capture format", [] { faults.noFormat = true; }, {"You must choose the video format first!"},
         "Information", false},
        {"pools cannot be allocated", [] { faults.hugeFormat = true; },
         {"Not enough RAM for the I/O Buffers available"}, "Fatal error", false},
        {"a segment file cannot be created",
         [folder] {
             // A budget of 100 MB plans two files of 50, and the folder blocks the name of the
             // second. No file may be left, so cap.00.avi must not remain either.
             app->maxFileSizeMb = 50;
             app->discs[0].mbToUse = 100;
             std::filesystem::create_directories(folder + "/cap.01.avi"); // a folder where the file goes
         },
         {"Error acessing avi file"}, "Fatal error", false},
        {"the compressor cannot size frames of the capture format",
         [] {
             COMPVARS& c = app->compressor;
             c.hic = ICOpen(ICTYPE_VIDEO, FourCC("XVID"), ICMODE_COMPRESS);
             c.fccHandler = FourCC("XVID");
             // The output format is asked for with YUY2, which the compressor takes: the first
             // call gives the size, the second fills the memory. The device then says MJPG, so the
             // compressor no longer fits what is captured.
             BITMAPINFOHEADER in = MakeVideoHeader(YUY2, 160, 120);
             const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0);
             c.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
             ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                           reinterpret_cast<intptr_t>(c.lpbiOut));
             faults.mjpeg = true;
         },
         {"The chosen compressor cannot compress the capture format MJPG! Choose another compressor, none, or an "
          "uncompressed video format."},
         "Format error", false},
        {"sequence does not start", [] { faults.refuseStream = true; },
         {"Do you want to start the capture?", "Error initializing the capture process!"}, "Fatal error", true},
        {"the device will not record the chosen sound",
         [this] {
             // The sound is chosen while the device still accepts it; the refusal begins
             // afterwards.
             sound(44100, 16, 2);
             faults.refuseAudio = true;
         },
         {"The capture device cannot record the audio format 44100 Hz, 16 bit, stereo! Choose another one in the "
          "audio settings."},
         "Audio error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This also removes the folder named cap.01.avi that one case creates.
        std::filesystem::remove_all(folder);
        disc(0, folder + "/cap.avi", 0);
        app->stateFlags.Set(SF_CAPTURE_SET);
        app->stateFlags.Clear(SF_AUDIO);
        // The faults are cleared before video(), which sets a format on the driver, and arrange()
        // comes after clear() so that the answers it queues are kept.
        faults = Faults{};
        video(40000, 1);
        fileSize(50);
        responder->clear();
        c.arrange();
        capture();
        ASSERT_FALSE(responder->messages.empty());
        std::vector<std::string> texts = responder->texts();
        ASSERT_GE(texts.size(), c.texts.size()) << texts[0];
        // A refused path may first ask about earlier files.
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.texts.size()), texts.end()), c.texts);
        EXPECT_EQ(responder->captions().back(), c.caption);
        // Declining a question is no error, so that case has no error icon; the others have it,
        // whatever their title. The comparison with a std::string compares text and not pointers.
        EXPECT_EQ(responder->messages.back().style & MB_ICONERROR, c.caption == std::string("Start capture") ? 0u : MB_ICONERROR);
        // One case opens a compressor, which would otherwise still be chosen in the next one.
        CloseCompressor();
        std::vector<std::string> left = filesIn(folder);
        EXPECT_EQ(!left.empty(), c.filesLeft) << (left.empty() ? "" : left[0]);
        // The stream is refused after the file has been created, so it stays on the disc and must
        // be closed properly even without frames.
        if (c.filesLeft) {
            EXPECT_EQ(left, std::vector<std::string>{"cap.00.avi"});
            EXPECT_EQ(RunCommand("ffprobe -v error '" + folder + "/cap.00.avi'"), "") << "finalised";
        }
    }
}

TEST_F(Recording, AFullDiscStopsTheCaptureWithEverySegmentReadable)
{
    const std::string point = dir.file("tiny");
    std::filesystem::create_directories(point);
    // A tmpfs of 3 MB runs out of space for real. Mounting needs privileges, so the test is
    // skipped where they are missing.
    if (::mount("keldar-test", point.c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    disc(0, point + "/cap.avi", 50); // more than the disc holds
    // At 25 frames a second this asks for 1500 frames, over 57 MB, so the disc fills long before
    // the time limit.
    video(40000, 60);
    capture();
    const std::vector<std::string> texts = responder->texts();
    ASSERT_EQ(texts.size(), 2u);
    // Searching backwards from position 0 can match just there, so this tests how the message
    // begins.
    EXPECT_EQ(texts[1].rfind("Error writing the capture file " + point + "/cap.00.avi: No space left on device", 0), 0u)
        << texts[1];
    EXPECT_EQ(responder->captions()[1], "Fatal error");
    const StreamFigures v = Probe(point + "/cap.00.avi", "v");
    // At 38408 bytes a chunk 3 MB hold at most 81 frames; the bound asks for a fair part of them.
    EXPECT_GT(v.packets, 20u);
    EXPECT_EQ(v.bytes, v.packets * FrameBytes160);
    // Frames that were accounted when appended but did not reach the disc must be taken out of the
    // count again.
    EXPECT_EQ(v.packets, app->segmentTable[0].videoChunks) << "every frame on disc is in the file";
    EXPECT_EQ(DecodeErrors(point + "/cap.00.avi"), "");
    ::umount2(point.c_str(), MNT_DETACH);
}
