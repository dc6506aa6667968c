#pragma once
// Recordings through the real main window, the capture library with the
// test pattern device (as fast as possible), the writer thread and files on
// disc, read back by ffprobe and ffmpeg. The device can be given faults of
// its own; every message box is answered and recorded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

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
#include "settings/settings_apply.h"
#include "settings/settings_write.h"
#include "settings/compressor.h"
#include "capture/writer_thread.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "tests/settings/second_file_system.h"

extern char** environ;

inline constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
// YUY2 takes two bytes a pixel, so one frame is 38400 bytes.
inline constexpr uint32_t FrameBytes160 = 160 * 120 * 2;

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
// Read by the driver at each call, so a change counts from the next call on. SetUp clears it, so a
// test sets its faults in its own body.
inline Faults faults;

class FaultyDriver : public capture::CaptureDriver {
public:
    capture::DriverCaps caps() const override { return inner_->caps(); }
    std::vector<uint8_t> videoFormat() const override
    {
        if (faults.noFormat)
            return {};
        std::vector<uint8_t> f = inner_->videoFormat();
        // The header is copied out and back because the vector holds plain bytes; the inner format
        // must have at least the 40 bytes of a BITMAPINFOHEADER.
        BITMAPINFOHEADER h;
        std::memcpy(&h, f.data(), sizeof h);
        if (faults.hugeFormat)
            h.biSizeImage = 0x7FFFFF00u;
        if (faults.mjpeg)
            h.biCompression = capture::FCC_MJPG;
        std::memcpy(f.data(), &h, sizeof h);
        return f;
    }
    bool setVideoFormat(const BITMAPINFOHEADER& f, uint32_t size) override { return inner_->setVideoFormat(f, size); }
    WAVEFORMATEX audioFormat() const override
    {
        // With refuseAudio the device still claims to have sound, but reports 8000 Hz, 8 bits,
        // mono whatever was asked for.
        return faults.refuseAudio ? capture::MakePcmFormat(8000, 8, 1) : inner_->audioFormat();
    }
    bool setAudioFormat(const WAVEFORMATEX& f) override
    {
        return faults.refuseAudio ? false : inner_->setAudioFormat(f);
    }
    bool hasAudio() const override { return true; }
    bool previewFrame(std::vector<uint8_t>& frame, std::string& error) override
    {
        return inner_->previewFrame(frame, error);
    }
    void stopPreview() override { inner_->stopPreview(); }
    bool startStream(const capture::StreamRequest& r, capture::StreamSink* sink, std::string& error) override
    {
        // The inner driver is not reached, so the sink gets no data from a refused start.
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
    std::unique_ptr<capture::CaptureDriver> inner_ = capture::OpenTestPattern();
};

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Faults left by the test before must be gone before a window can open the device.
        faults = Faults{};
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        ResetAppState();
        capture::ResetTestPatternConfig();
        capture::TestPatternConfig().speed = static_cast<int>(capture::PatternSpeed::AsFastAsPossible);
        drainPauseMs = 0;
        // A writable array, since argv holds char* and a string literal is const.
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        window->onTimer(1); // the first tick builds the menus
        app->freeSpaceUnchecked = true;
        app->stateFlags.Set(SF_CAPTURE_SET);
        app->stateFlags.Clear(SF_AUDIO | SF_VU_METER);
        app->audioInterleave = 100000;
        app->signalDropCount = 0;
        disc(0, dir.file("cap.avi"), 0);
        app->discCount = 1;
        // 40000 microseconds a frame for 2 seconds gives 50 frames.
        video(40000, 2);
        fileSize(50);
    }
    // The window is deleted here, while dir, responder and table still exist: members are
    // destroyed only after TearDown. The trace sink goes first, so that closing the window no
    // longer reports to it.
    void TearDown() override
    {
        SetTraceSink(nullptr);
        delete window;
        app->mainWindow = nullptr;
        capture::ResetTestPatternConfig();
        drainPauseMs = 3000;
        unsetenv("XDG_CONFIG_HOME");
    }

    // Leaves discCount alone: a test that fills a second entry must raise the count itself.
    void disc(int i, const std::string& path, uint32_t mb)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        CopyField(app->discs[i].path, path.c_str());
        app->discs[i].mbToUse = mb;
    }
    void fileSize(uint32_t mb)
    {
        app->maxFileSizeMb = mb;
        // The data limit is derived from maxFileSizeMb, so setting the field alone would leave the
        // old limit in force.
        RecomputeSegmentDataLimit();
    }
    // Frame period, time limit in seconds (0: none), 160x120 YUY2.
    void video(uint32_t microseconds, uint32_t limit)
    {
        CAPTUREPARMS p;
        // The current setup is read first so that only the frame period and the time limit change.
        capCaptureGetSetup(app->captureWindow, &p, 96);
        p.dwRequestMicroSecPerFrame = microseconds;
        p.fLimitEnabled = limit != 0;
        p.wTimeLimit = limit;
        capCaptureSetSetup(app->captureWindow, &p, 96);
        BITMAPINFO f{};
        f.bmiHeader = capture::MakeVideoHeader(YUY2, 160, 120);
        ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &f, sizeof(BITMAPINFOHEADER)));
    }
    void sound(uint32_t rate, uint16_t bits, uint16_t channels)
    {
        // The app state holds a single format block, so the old one is freed before its pointer is
        // replaced.
        VirtualFree(app->waveFormat);
        app->waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
        *app->waveFormat = capture::MakePcmFormat(rate, bits, channels);
        app->waveFormatSize = sizeof(WAVEFORMATEX);
        // The result is not checked, so a test can go on with a device that refuses the format.
        capSetAudioFormat(app->captureWindow, app->waveFormat, sizeof(WAVEFORMATEX));
        app->stateFlags.Set(SF_AUDIO);
    }
    void capture() { window->onCommand(IDM_START_CAPTURE); }

    // A capture killed while it records, for the repair at the next start.
    // The child, a disabled test of its own process: 50 MB segments of a
    // long capture with sound into the folder KillFolderVariable names.
    static constexpr const char* KillFolderVariable = "KELDAR_TEST_KILL_FOLDER";
    void setUpCaptureUntilKilled()
    {
        const char* folder = std::getenv(KillFolderVariable);
        ASSERT_NE(folder, nullptr);
        disc(0, std::string(folder) + "/cap.avi", 1000);
        fileSize(50);
        video(40000, 36000);
        sound(48000, 16, 2);
    }
    // Runs `test` (Suite.DISABLED_Name) recording into `folder`, and kills
    // it once it writes its third segment: two are behind it.
    void killWhileRecording(const char* test, const std::string& folder)
    {
        std::filesystem::create_directories(folder);
        setenv(KillFolderVariable, folder.c_str(), 1);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = std::string("--gtest_filter=") + test;
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled, nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
        unsetenv(KillFolderVariable);
        const std::string third = folder + "/cap.02.avi";
        for (int i = 0; i < 6000; ++i) {
            std::error_code e;
            if (std::filesystem::file_size(third, e) > (4u << 20) && !e)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was still recording";
    }
    // The next start of the program, with the disc list naming the series
    // in `folder`; the window's messages start afresh.
    void restartOn(const std::string& folder)
    {
        disc(0, folder + "/cap.avi", 1000);
        ASSERT_EQ(SaveSettings(app->defaultSettingsPath), 0);
        delete window;
        app->mainWindow = nullptr;
        responder->clear();
        char arg0[] = "keldar";
        char* args[] = {arg0, nullptr};
        window = CreateMainWindow(1, args);
    }

    // Every name the cap.avi series of the test's folder can take.
    std::vector<std::string> seriesNames() const
    {
        std::vector<std::string> names;
        for (int n = 0; n < SegmentCapacity; ++n)
            names.push_back(dir.file((n < 10 ? "cap.0" : "cap.") + std::to_string(n) + ".avi"));
        return names;
    }
    // Long captures that need not all sit on the disc: whether the file
    // system of the test's folder gives blocks back (a hole punched in a
    // file keeps its size).
    void probeHolePunching(bool& punches)
    {
        const int probe = open(dir.file("probe").c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(probe, 0);
        punches = ftruncate(probe, 1 << 20) == 0 &&
                  fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
        close(probe);
    }
    // The bytes of a finished segment file given back: {offset, length}.
    using PunchRange = std::function<std::pair<int64_t, int64_t>(const std::string& file)>;
    // From now on, until SetWriteObserver(nullptr): every segment of the
    // cap.avi series the writer has left two behind (it is finished) gives
    // back the bytes `range` names.
    void punchFinishedSegments(PunchRange range)
    {
        const std::vector<std::string> names = seriesNames();
        auto punched = std::make_shared<std::atomic<int>>(0);
        SetWriteObserver([names, punched, range](int segment, int64_t, uint32_t) {
            for (int n = *punched; n + 2 <= segment; n = ++*punched) {
                const auto [offset, length] = range(names[n]);
                const int fd = open(names[n].c_str(), O_WRONLY);
                if (fd >= 0) {
                    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
                    close(fd);
                }
            }
        });
    }

    std::string segment(int n) const { return MakeSegmentName(app->discs[app->segmentTable[n].disc].path, n); }
    // The files of a folder but the report and checksums kept beside every
    // recording, which tests of their own look at (test_capture_report).
    std::vector<std::string> filesIn(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && !name.ends_with(".report.txt") && !name.ends_with(".md5"))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    ScopedResponder responder;
    capture::ScopedDriverTable table{
        {{0, {"Faulty test pattern", [] { return std::unique_ptr<capture::CaptureDriver>(new FaultyDriver); }}}}};
    MainWindow* window = nullptr;
};

// Packets of one stream as ffprobe counts them, and their bytes.
struct StreamFigures {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};
inline StreamFigures Probe(const std::string& file, const char* stream)
{
    // Each output line is one packet's size: two lines of 38400 give 2 packets and 76800 bytes.
    // The quoting needs a path without a single quote.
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

inline std::string DecodeErrors(const std::string& file)
{
    // Decodes everything and discards the result; stderr is joined to the output, so an empty
    // string means no error was reported.
    return RunCommand("ffmpeg -v error -i '" + file + "' -f null - 2>&1");
}

// A segment file as finishing leaves it: its sizes tell its length, its
// idx1 index follows the movi data, and ffprobe reads it without a
// complaint, finding as many frames as its header says. Returns the frames.
inline uint32_t ExpectFinished(const std::string& file)
{
    SCOPED_TRACE(file);
    std::string f;
    if (FILE* in = std::fopen(file.c_str(), "rb")) {
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            f.append(buffer, n);
        std::fclose(in);
    }
    auto le32 = [&f](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= f.size())
            std::memcpy(&v, f.data() + at, 4);
        return v;
    };
    EXPECT_GE(f.size(), 2048u);
    EXPECT_EQ(le32(4), f.size() - 8) << "RIFF size";
    const uint32_t frames = le32(48);
    const size_t movi = 2044 + size_t{le32(2040)};
    if (f.size() > 2048) {
        EXPECT_EQ(f.compare(movi, 4, "idx1"), 0) << "index after the movi data";
        EXPECT_EQ(movi + 8 + le32(movi + 4), f.size());
        // Readers of sound expect every PCM chunk to be a key frame.
        size_t soundNotKey = 0;
        for (size_t e = movi + 8; e + 16 <= f.size(); e += 16)
            soundNotKey += f.compare(e, 4, "01wb") == 0 && le32(e + 4) != 0x10u;
        EXPECT_EQ(soundNotKey, 0u) << "sound entries of idx1 without the key-frame flag";
    }
    EXPECT_EQ(le32(140), frames) << "video dwLength";
    EXPECT_EQ(RunCommand("ffprobe -v error '" + file + "' 2>&1"), "");
    EXPECT_EQ(Probe(file, "v").packets, frames);
    return frames;
}
