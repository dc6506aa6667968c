// Every dialog the menus open fits a screen of 1280x720 logical pixels, as
// a 2560x1440 screen at a scale of 2 is (ctest runs this test with
// QT_SCALE_FACTOR=2), with room for the window manager's title bar and a
// panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QScreen>
#include <cstdlib>
#include <map>

#include "state/app_state.h"
#include "app/ui/main_window.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "res/menu_commands.h"

namespace {

// Logical pixels a dialog may take of a 1280x720 screen: a frame around it
// and a title bar and a panel above or below it.
constexpr int RoomWidth = 1280 - 2 * 8;
constexpr int RoomHeight = 720 - 64;

QSize shownSize(QDialog& d)
{
    d.adjustSize();
    return d.size();
}

} // namespace

TEST(DialogsFit, EveryDialogFitsA1280x720Screen)
{
    if (const char* scale = std::getenv("QT_SCALE_FACTOR"))
        EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
    capture::ScopedDriverTable table{{{0, capture::TestPatternEntry()}}};
    ScopedResponder responder;
    ResetAppState();
    capture::ResetTestPatternConfig();
    char arg0[] = "keldar";
    char* argv[] = {arg0, nullptr};
    MainWindow* window = CreateMainWindow(1, argv);
    window->onTimer(1);

    std::map<std::string, QSize> sizes;
    auto measure = [&](QDialog& d) {
        sizes[d.windowTitle().toStdString()] = shownSize(d);
        return static_cast<int>(QDialog::Rejected);
    };
    // Capture settings, and the disc dialog its Append button opens.
    responder->dialogScripts.push_back([&](QDialog& d) {
        measure(d);
        auto* discs = d.findChild<QListWidget*>("id225");
        discs->setCurrentRow(0);
        discs->currentItem()->setSelected(true);
        d.findChild<QAbstractButton*>("id228")->click(); // Append Disc...
        return static_cast<int>(QDialog::Rejected);
    });
    responder->dialogScripts.push_back(measure);
    window->onCommand(IDM_CAPTURE_SETTINGS);
    for (int id : {IDM_PLAYER_SETTINGS, IDM_VIDEO_SOURCE, IDM_VIDEO_FORMAT, IDM_VIDEO_DISPLAY, IDM_COMPRESSION,
                   IDM_AUDIO_SETTINGS, IDM_ABOUT}) {
        responder->dialogScripts.push_back(measure);
        window->onCommand(id);
        responder->dialogScripts.clear();
    }

    EXPECT_GE(sizes.size(), 9u) << "every dialog was opened";
    for (const auto& [title, size] : sizes) {
        std::printf("%-40s %4d x %4d\n", title.c_str(), size.width(), size.height());
        EXPECT_LE(size.width(), RoomWidth) << title;
        EXPECT_LE(size.height(), RoomHeight) << title;
    }
    window->close();
    delete window;
    app->mainWindow = nullptr;
}
