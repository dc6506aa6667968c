#pragma once
// A PulseAudio server with a null sink, started by a test for itself in a
// private folder and stopped with it; ALSA's "default" reaches it through
// PULSE_SERVER. running() is false where no server can be started here.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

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
        std::vector<std::string> args = {"pulseaudio",       "-n",
                                         "--daemonize=no",   "--exit-idle-time=-1",
                                         "--disable-shm",    "--log-target=stderr",
                                         "--log-level=0",    "-L",
                                         "module-null-sink", "-L",
                                         unixModule};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {homeVar, runVar, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The server must not outlive a test that a sanitizer ends at once:
        // it goes with its parent, and its output goes to a file, not to the
        // pipe the test runner waits on to close.
        const std::string log = dir_.file("pulseaudio.log");
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
                close(out);
            }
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
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    bool running() const { return pid_ > 0; }
    const std::string& socket() const { return socket_; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// A test suite sharing one server, started before its first test and stopped
// after its last; each test is skipped where none could be started. `What`
// names what goes untested then.
template <const char* What>
class SoundServerTest : public ::testing::Test {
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
            GTEST_SKIP() << "no sound server could be started here (pulseaudio with a null sink), so ALSA " << What
                         << " is not tested";
    }
    inline static SoundServer* server = nullptr;
};
