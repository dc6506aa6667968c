// The Devices menu, connecting devices, and the main window laid out around
// the video image, with the test pattern device and fake driver tables; the
// player zoom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "display/layout.h"
#include "player/player_layout.h"
#include "state/app_state.h"
#include "app/device.h"
#include "app/ui/main_window.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "res/menu_commands.h"
#include "settings/ui/capture_settings_dialog.h"
#include "support/temp_dir.h"

using capture::DriverEntry;
using capture::ScopedDriverTable;
using capture::TestPatternEntry;

namespace {

// Copies the test pattern entry and changes the name alone, so several drivers can be told apart
// in the menu and still open alike.
DriverEntry named(const char* name)
{
    DriverEntry e = TestPatternEntry();
    e.name = name;
    return e;
}

// A test sets up its driver table first and then calls start(), because start-up already connects
// the first device. The responder catches the message boxes and plays the scripted dialogs.
class Device : public ::testing::Test {
protected:
    // The window is still null when a test ends before start(). Closing comes before deleting so
    // that the ordered shutdown runs, and the global pointer is cleared because it would otherwise
    // point to a deleted window.
    void TearDown() override
    {
        if (window) {
            window->close();
            delete window;
        }
        app->mainWindow = nullptr;
    }
    // State left by an earlier test is reset before the window is made. The events are processed
    // so that the showing of the window is done before a test measures it.
    void start()
    {
        ResetAppState();
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        window->show();
        QApplication::processEvents();
    }
    HMENU menu() { return GetMenu(app->mainWindow); }
    // Looked up afresh on each call, so it stays right after full screen has taken the menu away
    // and a new one has been put in its place.
    HMENU devices() { return GetSubMenu(menu(), 3); }
    // A failed ASSERT_TRUE returns from this helper only: the layout is then skipped, but the
    // calling test goes on.
    void setImage(int width, int height)
    {
        BITMAPINFO f{};
        f.bmiHeader = capture::MakeVideoHeader(BI_RGB, width, height);
        ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &f, sizeof(BITMAPINFOHEADER)));
        LayoutMainWindow();
    }
    QRect captureWindowRect() { return ToWidget(app->captureWindow)->geometry(); }

    ScopedResponder responder;
    MainWindow* window = nullptr;
    // The expected sizes are built from this height: the menu bar and the status line take one
    // each, and so does the VU bar on either side.
    int mh = GetSystemMetrics(SM_CYMENU);
};

} // namespace

TEST_F(Device, TwoDriversAtNumbersZeroAndThreeBecomeItems120And121)
{
    // The gap between 0 and 3 makes list position and driver number differ, so a mix-up of the two
    // shows: position 1 holds driver 3 and has menu item 120 + 1 = 121.
    ScopedDriverTable table({{0, named("Camera zero")}, {3, named("Card three")}});
    start();
    ASSERT_EQ(app->device.count, 2);
    EXPECT_EQ(app->device.list[1].driverIndex, 3);
    // The entry after the last device carries -1 as its driver number.
    EXPECT_EQ(app->device.list[2].driverIndex, -1);
    EXPECT_EQ(app->device.current, 0) << "the first device is connected at start-up";

    // The first tick replaces the placeholders with the drivers' names, so the items are checked
    // after it.
    window->onTimer(1);
    ASSERT_EQ(GetMenuItemCount(devices()), 2);
    EXPECT_EQ(GetMenuItemID(devices(), 0), 120);
    EXPECT_EQ(GetMenuItemText(devices(), 0), "Camera zero");
    EXPECT_EQ(GetMenuItemID(devices(), 1), 121);
    EXPECT_EQ(GetMenuItemText(devices(), 1), "Card three");
    EXPECT_TRUE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST));

    window->onCommand(IDM_DEVICE_FIRST + 1);
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->device.current, 1);
    CAPDRIVERCAPS caps;
    // Asks the connected driver for its own number, which proves the connection itself and not
    // just the value in app->device.current.
    capDriverGetCaps(app->captureWindow, &caps, sizeof caps);
    EXPECT_EQ(caps.wDeviceIndex, 3u) << "item 121 connects driver number 3";
    EXPECT_TRUE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST + 1));
    EXPECT_FALSE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST));

    // Choosing the connected device again reconnects it.
    window->onCommand(IDM_DEVICE_FIRST + 1);
    EXPECT_EQ(app->device.current, 1);
    EXPECT_TRUE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST + 1));
}

TEST_F(Device, PlaceholderBeforeTheFirstTickKeepsTheDeviceButGraysItsDialogs)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    ASSERT_EQ(app->device.current, 0);
    // Item 125 is still a placeholder at this point, and the table has no sixth driver behind it.
    window->onCommand(IDM_DEVICE_FIRST + 5);
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, "KELDAR cannot initialize this capture device!");
    EXPECT_EQ(responder->messages[0].caption, "Fatal error");
    EXPECT_EQ(app->device.current, 0) << "the connected device stays connected";
    // The refused choice grays the source, format, display and overlay items, while the items in
    // the next loop stay usable because a device is still connected.
    for (int id : {IDM_VIDEO_SOURCE, IDM_VIDEO_FORMAT, IDM_VIDEO_DISPLAY, IDM_OVERLAY})
        EXPECT_FALSE(IsMenuItemEnabled(menu(), id)) << id;
    for (int id : {IDM_COMPRESSION, IDM_AUDIO_SETTINGS, IDM_PREVIEW})
        EXPECT_TRUE(IsMenuItemEnabled(menu(), id)) << id;
}

TEST_F(Device, NoDriverEmptiesTheDevicesPopup)
{
    ScopedDriverTable table({});
    start();
    EXPECT_TRUE(responder->messages.empty());
    window->onTimer(1);
    EXPECT_EQ(GetMenuItemCount(devices()), 0);
    // The loop relies on the command numbers from IDM_VIDEO_SOURCE to IDM_PREVIEW being
    // consecutive.
    for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
        EXPECT_FALSE(IsMenuItemEnabled(menu(), id)) << id;
}

TEST_F(Device, ConnectingADeviceWithoutOverlayTurnsOverlayIntoPreview)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    // The default flags have overlay set and preview clear, so this result shows that connecting
    // swapped the two.
    EXPECT_EQ(app->stateFlags.Get() & (SF_OVERLAY | SF_PREVIEW), uint32_t(SF_PREVIEW));
    EXPECT_FALSE(app->device.caps.fHasOverlay);
    CAPTUREPARMS p;
    capCaptureGetSetup(app->captureWindow, &p, sizeof p);
    EXPECT_FALSE(p.fYield);
    EXPECT_FALSE(p.fAbortLeftMouse);
    EXPECT_FALSE(p.fAbortRightMouse);
    window->onTimer(1);
    EXPECT_FALSE(IsMenuItemEnabled(menu(), IDM_OVERLAY));
    EXPECT_TRUE(IsMenuItemChecked(menu(), IDM_PREVIEW));
    EXPECT_TRUE(IsMenuItemEnabled(menu(), IDM_VIDEO_SOURCE)) << "the test pattern has a source dialog";
}

TEST_F(Device, WindowIsLaidOutAroundTheImage)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    // The image is centred in a video area of at least 384 x 284: 320 x 240 stands at (384 - 320)
    // / 2 = 32 and (284 - 240) / 2 = 22, and 160 x 120 at 112 and 82. A 640 x 480 image fills its
    // area and starts at 0, 0. VU bars widen the window by 2 * mh and move the image right by mh;
    // a status line on top moves it down by mh without changing the height.
    struct Case {
        int iw, ih;
        uint32_t flags;
        int W, H, x, y;
    } cases[] = {
        {320, 240, 0, 384, 284 + 2 * mh, 32, 22},
        {320, 240, SF_VU_METER, 384 + 2 * mh, 284 + 2 * mh, 32 + mh, 22},
        {320, 240, SF_STATUS_TOP, 384, 284 + 2 * mh, 32, 22 + mh},
        {640, 480, 0, 640, 480 + 2 * mh, 0, 0},
        {640, 480, SF_VU_METER | SF_STATUS_TOP, 640 + 2 * mh, 480 + 2 * mh, mh, mh},
        {160, 120, 0, 384, 284 + 2 * mh, 112, 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iw << "x" << c.ih << " flags " << std::hex << c.flags);
        // Set adds bits to those already there, so the strips of the case before must be cleared
        // first.
        app->stateFlags.Clear(SF_VU_METER | SF_STATUS_TOP);
        app->stateFlags.Set(c.flags);
        setImage(c.iw, c.ih);
        EXPECT_EQ(window->width(), c.W);
        EXPECT_EQ(window->height(), c.H);
        EXPECT_EQ(captureWindowRect(), QRect(c.x, c.y, c.iw, c.ih));
    }
}

// Capture settings closed by a person: the strip boxes clicked, then OK or
// Cancel.
int RunCaptureSettings(const std::vector<const char*>& clicks, const char* closeWith)
{
    ScopedResponder responder;
    // The script runs while RunCaptureSettingsDialog below has the dialog open, so the arguments
    // it captures by reference are still alive.
    responder->dialogScripts.push_back([&](QDialog& d) {
        for (const char* id : clicks)
            d.findChild<QCheckBox*>(id)->click();
        d.findChild<QLineEdit*>("id219")->setText("50");
        d.findChild<QPushButton*>(closeWith)->click();
        // Returns what the clicked button left as the result: Accepted for id1, Rejected for id2.
        return d.result();
    });
    return RunCaptureSettingsDialog(app->mainWindow);
}

TEST_F(Device, TheLayoutFollowsTheStripOptionsHoweverCaptureSettingsClose)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    TempDir dir;
    // Points the first disc at a temporary folder, so that the settings do not name a file in the
    // user's own video folder.
    CopyField(app->settings.discs[0].path, dir.file("capture.avi").c_str());
    setImage(320, 240);
    ASSERT_EQ(window->width(), 384);

    // VU Meter acts when clicked, so a Cancel keeps it, and the window with it.
    EXPECT_EQ(RunCaptureSettings({"id216"}, "id2"), QDialog::Rejected);
    ASSERT_TRUE(app->stateFlags.Test(SF_VU_METER));
    EXPECT_EQ(window->width(), 384 + 2 * mh);
    EXPECT_EQ(RunCaptureSettings({}, "id1"), QDialog::Accepted);
    EXPECT_EQ(window->width(), 384 + 2 * mh);
    window->client()->repaint();
    // Samples the middle of a bar: the left one covers x from 0 to mh, and the right one starts
    // after the left bar and the 384-pixel video area, at 384 + mh.
    EXPECT_EQ(GetPixel(app->mainWindow, mh / 2, 250), RGB(0, 0, 55)) << "the left bar, unlit at silence";
    EXPECT_EQ(GetPixel(app->mainWindow, 384 + mh + mh / 2, 250), RGB(0, 0, 55)) << "the right bar";

    // The VU bars are still on from the steps before, so the image is now moved by mh in both
    // directions.
    EXPECT_EQ(RunCaptureSettings({"id212"}, "id2"), QDialog::Rejected);
    EXPECT_EQ(captureWindowRect(), QRect(32 + mh, 22 + mh, 320, 240)) << "the status line went on top";
    // Clicking both boxes once more switches both strips off, again in spite of Cancel, and the
    // plain layout returns.
    EXPECT_EQ(RunCaptureSettings({"id212", "id216"}, "id2"), QDialog::Rejected);
    EXPECT_EQ(window->width(), 384);
    EXPECT_EQ(captureWindowRect(), QRect(32, 22, 320, 240));
    capture::ResetTestPatternConfig();
}

TEST_F(Device, ChoosingTheDeviceAgainKeepsItsFormat)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    setImage(640, 480);
    // Chooses the device that is already connected, which takes the path of a full reconnection.
    window->onCommand(IDM_DEVICE_FIRST);
    EXPECT_EQ(app->device.current, 0);
    EXPECT_EQ(app->device.status.uiImageWidth, 640u) << "a reconnected device keeps the format chosen for it";
    EXPECT_EQ(window->width(), 640);
    capture::ResetTestPatternConfig();
}

TEST_F(Device, ResizingByTheBorderSnapsBack)
{
    ScopedDriverTable table({{0, TestPatternEntry()}});
    start();
    setImage(320, 240);
    window->resize(500, 500);
    QApplication::processEvents();
    // Called directly, so the check does not depend on whether the resize event has already led to
    // a new layout.
    window->onSize();
    EXPECT_EQ(window->width(), 384);
    EXPECT_EQ(window->height(), 284 + 2 * mh);
}

TEST_F(Device, PlayerLayoutForZoomsAndFullScreen)
{
    ScopedDriverTable table({});
    start();
    app->play.playList[0].mainHeader.dwWidth = 320;
    app->play.playList[0].mainHeader.dwHeight = 240;
    // As during playback, when size changes lay out for the player.
    app->stateFlags.Set(SF_PLAYING);
    // Zoom 4 doubles 320 x 240 to 640 x 480. Zoom 0 keeps the size and zoom 3 gives 40 x 30; both
    // are below the smallest video area, so the window stays at 384 x 284 plus the two strips.
    struct Case {
        uint32_t zoom;
        int W, H;
    } cases[] = {{4, 640, 480 + 2 * mh}, {0, 384, 284 + 2 * mh}, {3, 384, 284 + 2 * mh}};
    for (const Case& c : cases) {
        app->playerFlags = c.zoom;
        LayoutPlayerWindow(false);
        EXPECT_EQ(window->width(), c.W) << c.zoom;
        EXPECT_EQ(window->height(), c.H) << c.zoom;
    }

    app->playerFlags = PF_ZOOM_FULL;
    app->play.playerWidth = GetSystemMetrics(SM_CXSCREEN);
    app->play.playerHeight = GetSystemMetrics(SM_CYSCREEN);
    // Set here so that the later check can see the return from full screen clear it.
    app->stateFlags.Set(SF_MENU_READY);
    LayoutPlayerWindow(false);
    EXPECT_EQ(GetMenu(app->mainWindow), nullptr) << "full screen takes the menu away";
    EXPECT_EQ(GetWindowStyle(app->mainWindow) & WS_OVERLAPPEDWINDOW, 0u);
    EXPECT_EQ(window->width(), app->play.playerWidth);
    EXPECT_EQ(window->pos(), QPoint(0, 0));

    // Playback ends: the flag is cleared first, then the window restored.
    app->stateFlags.Clear(SF_PLAYING);
    LayoutPlayerWindow(true);
    ASSERT_NE(GetMenu(app->mainWindow), nullptr) << "and gives it back";
    EXPECT_EQ(GetMenuItemText(GetSubMenu(menu(), 3), 0), "Device 0") << "with the placeholders until the next tick";
    // With the flag cleared, the next tick treats the new menu as unbuilt and fills in the
    // drivers' names again.
    EXPECT_FALSE(app->stateFlags.Test(SF_MENU_READY));
    EXPECT_EQ(GetWindowStyle(app->mainWindow) & WS_OVERLAPPEDWINDOW, uint32_t(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(app->play.playerWidth, 384);
    EXPECT_EQ(app->play.playerHeight, 284);
    window->onTimer(1);
    EXPECT_TRUE(app->stateFlags.Test(SF_MENU_READY));
}

TEST_F(Device, ADriverThatRefusesLeavesNoDeviceConnected)
{
    DriverEntry refusing = named("Busy camera");
    // An empty pointer from open stands for a driver that is listed but cannot be opened.
    refusing.open = [] { return std::unique_ptr<capture::CaptureDriver>(); };
    ScopedDriverTable table({{0, refusing}, {1, TestPatternEntry()}});
    start();
    // One message and no device: start-up does not go on to try the second driver, although that
    // one would open.
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text,
              "KELDAR cannot connect to the first capture device.\rUse the \"Devices\" menu to choose another one!");
    EXPECT_EQ(responder->messages[0].caption, "Fatal error");
    EXPECT_EQ(responder->messages[0].style, uint32_t(MB_ICONERROR));
    EXPECT_EQ(app->device.current, -1) << "start-up goes on without a device";
    window->onTimer(1);
    // Both drivers stay in the menu with nothing connected, so the user can still choose the other
    // one.
    ASSERT_EQ(GetMenuItemCount(devices()), 2);
    for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
        EXPECT_FALSE(IsMenuItemEnabled(menu(), id)) << id;

    window->onCommand(IDM_DEVICE_FIRST + 1);
    EXPECT_EQ(app->device.current, 1);
    EXPECT_TRUE(IsMenuItemEnabled(menu(), IDM_COMPRESSION));

    // The refusing driver chosen from the menu: the device before is gone too.
    responder->clear();
    window->onCommand(IDM_DEVICE_FIRST);
    ASSERT_EQ(responder->texts(), std::vector<std::string>{"KELDAR cannot initialize this capture device!"});
    // Unlike a placeholder, which leaves the connected device alone, a listed driver that fails to
    // open costs the connection that was there before.
    EXPECT_EQ(app->device.current, -1);
    EXPECT_FALSE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST + 1));
    EXPECT_FALSE(IsMenuItemChecked(menu(), IDM_DEVICE_FIRST));
    for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
        EXPECT_FALSE(IsMenuItemEnabled(menu(), id)) << id;
}

TEST(Zoom, HalvingTruncatesAndDoubleDoubles)
{
    // Zooms 1 to 3 halve the size that many times and drop the remainder: 100 x 75 at zoom 3 gives
    // 12 x 9, and 321 x 241 at zoom 1 gives 160 x 120. Zoom 0 keeps the size and 4 doubles it.
    struct Case {
        int w, h;
        unsigned z;
        int zw, zh;
    } cases[] = {{100, 75, 3, 12, 9},
                 {320, 240, 4, 640, 480},
                 {320, 240, 0, 320, 240},
                 {321, 241, 1, 160, 120},
                 {720, 576, 2, 180, 144}};
    for (const Case& c : cases) {
        int zw, zh;
        ZoomedSize(c.w, c.h, c.z, &zw, &zh);
        EXPECT_EQ(zw, c.zw);
        EXPECT_EQ(zh, c.zh);
    }
}
