// A recording on a real X display (Xvfb on :24, started and stopped here),
// as a user makes it: the test pattern in real time with sound, "Start
// Capture" picked from the menu bar, Yes to the question. A screenshot half
// way shows the preview and the status line counting; one after the end
// shows "capture finished". The segment files are read back by ffprobe. The
// screenshots are kept in build/tests/screens/; the one of the main window
// during the capture is the README's picture (docs/main-window.png, renewed
// by `make screenshots`), which must keep its size. Skipped where Xvfb or
// ImageMagick's import is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <filesystem>

#include "app/app_state.h"
#include "app/device.h"
#include "app/ui/main_window.h"
#include "capture/capture_control.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"
#include "support/capture_setup.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

using namespace capture;

namespace {

// The child's work, on the X display the parent started.
TEST(CaptureScreens, OnADisplay)
{
    if (!ScreensDir())
        GTEST_SKIP() << "runs inside CaptureScreens.UnderXvfb";
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ScopedDriverTable table{{{0, TestPatternEntry()}}};
    ScopedResponder responder;
    ResetAppState();
    ResetTestPatternConfig();
    char arg0[] = "keldar";
    char* argv[] = {arg0, nullptr};
    MainWindow* window = CreateMainWindow(1, argv);
    ASSERT_NE(window, nullptr);
    window->show();
    window->onTimer(1);
    SettleDisplay();

    ASSERT_NO_FATAL_FAILURE(SetUpCapture({.width = 320,
                                          .height = 240,
                                          .pcm = MakePcmFormat(44100, 16, 2),
                                          .framePeriod = 40000,
                                          .seconds = 4,
                                          .maxFileSizeMb = 10,
                                          .path = dir.file("screen.avi"),
                                          .setFlags = SF_VU_METER}));
    LayoutMainWindow();
    SettleDisplay();

    // Half way through, the capture's own loop runs the timer.
    std::string during;
    QTimer::singleShot(2000, [&] {
        SettleDisplay();
        during = app->statusText;
        ShootScreen("capture-running");
    });
    // The README's picture of the main window during a capture, between two
    // of the pattern's white flashes.
    QTimer::singleShot(2500, [&] {
        SettleDisplay();
        const QRect frame = window->frameGeometry();
        ShootArea("main-window", frame.x(), frame.y(), frame.width(), frame.height());
    });
    QAction* start = nullptr;
    for (QAction* a : window->menuBar()->findChildren<QAction*>())
        if (a->data().toInt() == 114)
            start = a;
    ASSERT_NE(start, nullptr);
    start->trigger();
    SettleDisplay();
    const std::string after = app->statusText;
    ShootScreen("capture-finished");

    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_EQ(during.rfind("Frame: ", 0), 0u) << during;
    EXPECT_EQ(during.find("Frame: 0,"), std::string::npos) << during;
    EXPECT_NE(after.find("capture finished"), std::string::npos) << after;
    EXPECT_EQ(after.find("time: 00:00:00"), std::string::npos) << after;

    // Four seconds of 25 fps over the segments, each one readable on its own.
    uint64_t frames = 0;
    const int last = std::min(app->currentSegment, app->lastPlannedSegment);
    for (int n = 0; n <= last; ++n) {
        const std::string file = MakeSegmentName(app->discs[0].path, n);
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "") << file;
        const uint64_t inFile = std::strtoull(RunCommand("ffprobe -v error -count_packets -select_streams v "
                                                         "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                                         file + "'")
                                                  .c_str(),
                                              nullptr, 10);
        // The last frame may fill a segment: no empty one follows it.
        EXPECT_GT(inFile, 0u) << file;
        frames += inFile;
        const std::string audio = RunCommand(
            "ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 '" + file + "'");
        EXPECT_EQ(audio, "pcm_s16le\n") << file;
    }
    EXPECT_NEAR(static_cast<double>(frames), 100.0, 2.0);

    window->close();
    delete window;
    app->mainWindow = nullptr;
    unsetenv("XDG_CONFIG_HOME");
}

// The parent: Xvfb on :24 for the child, stopped afterwards.
TEST(CaptureScreens, UnderXvfb)
{
    if (ScreensDir())
        GTEST_SKIP();
    std::string out, why;
    if (!RunOnXDisplay(24, "CaptureScreens.OnADisplay", out, why))
        GTEST_SKIP() << why;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    for (const char* name : {"capture-running", "capture-finished", "main-window"})
        EXPECT_TRUE(std::filesystem::exists("screens/" + std::string(name) + ".png")) << name;
    // The README shows docs/main-window.png, made by `make screenshots` from
    // this test's shot: while the window is laid out as it was then, the
    // two have one size (the moving pattern and the counters differ).
    int width = 0, height = 0, keptWidth = 0, keptHeight = 0;
    ASSERT_TRUE(PngSize("screens/main-window.png", &width, &height));
    if (std::getenv("KELDAR_RENEW_SCREENSHOTS"))
        return; // make screenshots copies the new one over the kept one

    const std::string kept = std::string(std::getenv("KELDAR_SOURCE_DIR")) + "/docs/main-window.png";
    ASSERT_TRUE(PngSize(kept, &keptWidth, &keptHeight)) << kept << ": run make screenshots";
    EXPECT_EQ(width, keptWidth) << "the main window has changed: run make screenshots to renew " << kept;
    EXPECT_EQ(height, keptHeight) << "the main window has changed: run make screenshots to renew " << kept;
}

} // namespace
