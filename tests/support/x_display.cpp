#include "x_display.h"

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_command.h"

extern char** environ;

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
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        why = "this program's own path is unknown";
        return false;
    }
    pid_t xvfb = -1;
    std::vector<std::string> args = {"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&xvfb, "/usr/bin/Xvfb", nullptr, nullptr, argv.data(), environ) != 0) {
        why = "Xvfb did not start";
        return false;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string dir = std::filesystem::current_path().string() + "/screens";
    std::filesystem::create_directories(dir);
    output = RunCommand("DISPLAY=" + name + " QT_QPA_PLATFORM=xcb KELDAR_SCREENS_DIR=" + dir + " " + self +
                        " --gtest_filter=" + filter + " 2>&1");
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return true;
}

std::string ShootScreen(const std::string& name)
{
    const std::string path = std::string(ScreensDir()) + "/" + name + ".png";
    RunCommand("import -display " + std::string(std::getenv("DISPLAY")) + " -window root " + path);
    return path;
}
