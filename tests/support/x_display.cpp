/*
 * Runs chosen tests of this same program a second time, under a private Xvfb server, and takes and
 * measures the pictures they make. The parent checks the tools and the display number, forks the
 * server, waits for its socket, runs itself again through a shell command and then ends the
 * server. The two processes share only the environment: DISPLAY and KELDAR_SCREENS_DIR, set on
 * that command line, tell the child where to draw and where to save.
 */
#include "x_display.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ui/ui.h"
#include "run_command.h"

const char* ScreensDir() { return std::getenv("KELDAR_SCREENS_DIR"); }

bool RunOnXDisplay(int display, const std::string& filter, std::string& output, std::string& why)
{
    const std::string name = ":" + std::to_string(display);
    if (access("/usr/bin/Xvfb", X_OK) != 0 || RunCommand("command -v import").empty()) {
        why = "Xvfb or ImageMagick's import is missing";
        return false;
    }
    if (access(("/tmp/.X" + std::to_string(display) + "-lock").c_str(), F_OK) == 0) {
        why = "display " + name + " is taken";
        return false;
    }
    // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
    // back.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        why = "this program's own path is unknown";
        return false;
    }
    std::vector<std::string> args = {"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    // These pointers lead into the strings of `args`, which must stay unchanged until execv has
    // run.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The display goes with this process, even when a sanitizer ends it, and
    // its output stays off the pipe the test runner waits on.
    const pid_t parent = getpid();
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended between fork and prctl, its death signal would never come; a changed
        // parent id shows that case.
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execv("/usr/bin/Xvfb", argv.data());
        _exit(127);
    }
    if (xvfb < 0) {
        why = "Xvfb did not start";
        return false;
    }
    // The socket appears once the server listens; the wait is at most 100 rounds of 50 ms, 5 s.
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string dir = std::filesystem::current_path().string() + "/screens";
    std::filesystem::create_directories(dir);
    // Under AddressSanitizer the X keyboard library hands strndup a length
    // beyond its buffer, which is allowed but which strict string checks
    // report: the child runs without them, every other check stays.
    std::string asan;
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan = "ASAN_OPTIONS='" + std::string(options) + ":strict_string_checks=0' ";
    output = RunCommand(asan + "DISPLAY=" + name + " QT_QPA_PLATFORM=xcb KELDAR_SCREENS_DIR=" + dir + " " + self +
                        " --gtest_filter=" + filter + " 2>&1");
    kill(xvfb, SIGTERM);
    // Reaping the server leaves no zombie and makes sure it has exited before the caller goes on.
    waitpid(xvfb, nullptr, 0);
    return true;
}

void SettleDisplay()
{
    // Handling one round of events can queue more, such as repaints, hence several rounds.
    for (int i = 0; i < 10; ++i) {
        ProcessPendingEvents(10);
        QApplication::sync();
    }
}

std::string ShootArea(const std::string& name, int x, int y, int width, int height)
{
    // Needs the child's environment: a std::string cannot be built from a null ScreensDir() or
    // DISPLAY.
    const std::string path = std::string(ScreensDir()) + "/" + name + ".png";
    RunCommand("import -display " + std::string(std::getenv("DISPLAY")) + " -window root -crop " +
               std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
               std::to_string(y) + " +repage " + path);
    return path;
}

bool PngSize(const std::string& path, int* width, int* height)
{
    // 8 bytes of signature, 4 of chunk length, "IHDR" at 12, width at 16, height at 20.
    unsigned char head[24] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got != sizeof head || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    // Big-endian: the bytes 0, 0, 4, 0 give 4 << 8 = 1024.
    auto be32 = [&](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    *width = be32(16);
    *height = be32(20);
    return true;
}

std::string ShootScreen(const std::string& name)
{
    const std::string path = std::string(ScreensDir()) + "/" + name + ".png";
    RunCommand("import -display " + std::string(std::getenv("DISPLAY")) + " -window root " + path);
    return path;
}
