// One QApplication for the whole test binary, offscreen unless told
// otherwise, so window and dialog code runs headless.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELDAR_AUDIO_OUT", "null", 0);
    // Never read or write the user's own settings or recordings: each test
    // binary gets a settings folder and a home of its own under the build
    // folder (the default capture path, which start-up looks at for
    // unfinished segments, lies in the home).
    const std::string own = std::filesystem::current_path().string() + "/tmp/" + std::to_string(getpid());
    const std::string config = own + "/config", home = own + "/home";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    // The device presets of a user's shell must not change what tests see.
    unsetenv("KELDAR_TESTPATTERN");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(own, ec);
    return result;
}
