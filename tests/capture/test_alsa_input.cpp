// Sound input through ALSA, reached through a PulseAudio server with a null
// sink that this test starts for itself (its monitor source records
// silence). Where no server can be started the tests are skipped.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "capture_recorder.h"
#include "fake_v4l2.h"
#include "platform/capture/alsa_input.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/capture_registry.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace capture;

namespace {

class SoundServer {
public:
    SoundServer()
    {
        const std::string home = dir_.file("home"), run = dir_.file("run");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(run);
        chmod(run.c_str(), 0700);
        socket_ = run + "/native";
        const std::string homeVar = "HOME=" + home, runVar = "XDG_RUNTIME_DIR=" + run;
        const std::string unixModule = "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disable-shm", "--log-target=stderr", "--log-level=0",
                                         "-L", "module-null-sink", "-L", unixModule};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {homeVar, runVar, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The server goes when this process goes, even when a sanitizer
        // ends it: left behind, it would keep ctest's output pipe open and
        // stall the run until its time-out.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() == parent)
                execvpe("pulseaudio", argv.data(), envp.data());
            _exit(127);
        }
        if (pid_ < 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(socket_)) {
            stop();
            return;
        }
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    }
    ~SoundServer() { stop(); }
    bool running() const { return pid_ > 0; }

private:
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

class AlsaCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new SoundServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server->running())
            GTEST_SKIP() << "no sound server could be started here (pulseaudio with a null sink), so ALSA capture "
                            "is not tested";
    }
    static SoundServer* server;
};
SoundServer* AlsaCapture::server = nullptr;

TEST_F(AlsaCapture, ReadsExactlyTheBlocksAskedForInEachFormat)
{
    const WAVEFORMATEX formats[] = {MakePcmFormat(44100, 16, 2), MakePcmFormat(8000, 8, 1),
                                    MakePcmFormat(48000, 16, 1)};
    for (const WAVEFORMATEX& f : formats) {
        const uint32_t rate = f.nSamplesPerSec; // a copy: the record is packed
        SCOPED_TRACE(rate);
        AlsaInput input;
        std::string error;
        ASSERT_TRUE(input.open("default", f, error)) << error;
        const uint32_t frames = f.nSamplesPerSec / 5; // 0.2 s
        std::vector<uint8_t> buffer(frames * f.nBlockAlign, 0x55);
        std::atomic<bool> stop{false};
        ASSERT_EQ(input.read(buffer.data(), frames, stop, error), static_cast<long>(frames)) << error;
        // The null sink's monitor records silence.
        EXPECT_EQ(input.overruns(), 0u);
        const uint8_t silence = f.wBitsPerSample == 8 ? 0x80 : 0x00;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), silence), static_cast<long>(buffer.size()));
    }
}

TEST_F(AlsaCapture, AStopRequestEndsAReadEarly)
{
    AlsaInput input;
    std::string error;
    ASSERT_TRUE(input.open("default", MakePcmFormat(44100, 16, 2), error)) << error;
    std::vector<uint8_t> buffer(44100 * 4 * 60);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const long got = input.read(buffer.data(), 44100 * 60, stop, error); // a minute, if nobody stopped it
    stopper.join();
    EXPECT_GE(got, 0);
    EXPECT_LT(got, 44100 * 30);
}

TEST_F(AlsaCapture, AV4l2SequenceTakesItsSoundFromAlsa)
{
    FakeV4l2 device;
    RestoreDefaultDrivers();
    HWND window = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, 320, 240, nullptr, 0);
    char name[80];
    ASSERT_TRUE(capGetDriverDescription(0, name, sizeof name, nullptr, 0));
    ASSERT_TRUE(capDriverConnect(window, 0));
    CaptureRecorder recorder;
    recorder.install(window);
    ASSERT_TRUE(SetAudioFormat(window, 44100, 16, 2));
    SetSequence(window, 20000, true, 0, 1);

    ASSERT_TRUE(capCaptureSequenceNoFile(window)) << recorder.statusText(IDS_CAP_DEVICE_ERROR);
    EXPECT_EQ(recorder.frames.size(), 50u);
    EXPECT_EQ(recorder.audio.size(), 44100u * 4); // one second, to the sample
    for (size_t i = 0; i + 1 < recorder.audioBuffers.size(); ++i)
        ASSERT_EQ(recorder.audioBuffers[i], 17640u); // a tenth of a second each
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_DEVICE_ERROR));

    capDriverDisconnect(window);
    DestroyWindow(window);
    RestoreDefaultDrivers();
}

} // namespace
