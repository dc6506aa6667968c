// The main window as a user meets it: menu, start-up defaults, commands,
// the scheduled start, and the ordered shutdown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_state.h"
#include "app/status_line.h"
#include "app/trace.h"
#include "app/ui/main_window.h"
#include "platform/capture/capture_registry.h"
#include "platform/ui/seam.h"
#include "res/menu_table.h"
#include "settings/settings_read.h"
#include "settings/settings_write.h"
#include "support/temp_dir.h"
#include "version.h"

namespace {

// Fails the whole binary instead of hanging when a wait never ends.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              // Sleeps in steps of a tenth of a second, so 20 seconds are 200 rounds and a
              // finished test waits for about one step at most before the thread ends.
              for (int i = 0; i < seconds * 10 && !done_; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!done_) {
                  fprintf(stderr, "watchdog: a wait did not end\n");
                  // _exit ends the process without running destructors or exit handlers, which
                  // could wait for the same thread that is stuck.
                  _exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        // The flag must be set before the join; otherwise the join would last until the time ran
        // out and the thread ended the process.
        done_ = true;
        thread_.join();
    }

private:
    // Members are initialised in the order they are declared, so the flag must stand before the
    // thread that reads it as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Starts the window without drivers and records the program's checkpoints in trace, while the
// responder collects messages and dialogs. A test calls start() itself, so it can change files or
// globals that start-up reads beforehand.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAppState();
        // The sink runs on whichever thread reaches a checkpoint, the writer and reader threads
        // among them, so the list is filled under a lock.
        SetTraceSink([this](const char* e) {
            std::lock_guard<std::mutex> lock(m);
            trace.push_back(e);
        });
    }
    void TearDown() override
    {
        // Deleting comes while the sink is still installed, so checkpoints passed on the way still
        // find the fixture alive. A null window is harmless to delete.
        delete window;
        app->mainWindow = nullptr;
        // The sink holds a pointer to this fixture and has to go before the fixture does; a null
        // sink makes Trace do nothing.
        SetTraceSink(nullptr);
        // This global outlives the fixture, and one test raises it to make the allocation fail.
        indexBufferRequestBytes = IndexBufferBytes;
    }
    MainWindow* start()
    {
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        return window;
    }
    HMENU menu() { return GetMenu(app->mainWindow); }

    // The shell's own behaviour is shown without a device; device tests
    // bring their own driver tables.
    capture::ScopedDriverTable noDrivers{{}};
    ScopedResponder responder;
    MainWindow* window = nullptr;
    std::mutex m;
    std::vector<std::string> trace;
};

// Walks the resource from `at` and the menu in step, to the end of the
// popup it is in; returns where that popup ends in the resource.
size_t expectMenuAsTheResource(HMENU menu, size_t at)
{
    // Counts places in this menu, while `at` counts entries of the resource; the two drift apart
    // at a popup, which is one place but many entries.
    int pos = 0;
    for (; at < std::size(MainMenuResource); ++at, ++pos) {
        const MenuItemSpec& item = MainMenuResource[at];
        switch (item.kind) {
        case MenuItemSpec::EndPopup:
            EXPECT_EQ(GetMenuItemCount(menu), pos) << "items after position " << pos;
            return at;
        case MenuItemSpec::Separator: EXPECT_TRUE(IsMenuSeparator(menu, pos)) << "position " << pos; break;
        case MenuItemSpec::Item:
            EXPECT_EQ(GetMenuItemID(menu, pos), item.id) << item.text;
            EXPECT_EQ(GetMenuItemText(menu, pos), item.text);
            break;
        case MenuItemSpec::Popup:
            EXPECT_EQ(GetMenuItemText(menu, pos), item.text);
            EXPECT_NE(GetSubMenu(menu, pos), nullptr) << item.text;
            // Goes on at the popup's first entry and comes back with the index of its EndPopup,
            // which the loop then steps over. A popup at index 0 with two items returns 3, so the
            // walk continues at index 4 and position 1.
            at = expectMenuAsTheResource(GetSubMenu(menu, pos), at + 1);
            break;
        }
    }
    // Reached by the menu bar, whose entries end with the table and not with an EndPopup.
    EXPECT_EQ(GetMenuItemCount(menu), pos) << "items after position " << pos;
    return at;
}

} // namespace

TEST_F(Shell, MenuHasItsFiveItemsAndEveryCommand)
{
    start();
    HMENU bar = menu();
    ASSERT_EQ(GetMenuItemCount(bar), 5);
    EXPECT_EQ(GetMenuItemText(bar, 0), "&File");
    EXPECT_EQ(GetMenuItemText(bar, 1), "V&ideo Settings");
    EXPECT_EQ(GetMenuItemText(bar, 2), "&Start Capture");
    EXPECT_EQ(GetMenuItemID(bar, 2), IDM_START_CAPTURE);
    EXPECT_EQ(GetMenuItemText(bar, DevicesMenuPosition), "&Devices");
    EXPECT_EQ(GetMenuItemText(bar, 4), "&Help");
    expectMenuAsTheResource(bar, 0);
    // Every command has its item (the Devices popup holds its ten
    // placeholders until the first tick).
    for (int id = IDM_CAPTURE_SETTINGS; id <= IDM_START_CAPTURE; ++id)
        EXPECT_TRUE(MenuHasItem(bar, id)) << id;
    for (int id = IDM_DEVICE_FIRST; id <= IDM_DEVICE_LAST; ++id)
        EXPECT_TRUE(MenuHasItem(bar, id)) << id;
    EXPECT_TRUE(MenuHasItem(bar, IDM_ABOUT));
}

TEST_F(Shell, StartsWithDefaultsAndWelcomeText)
{
    MainWindow* w = start();
    EXPECT_TRUE(responder->messages.empty()) << responder->texts().front();
    EXPECT_EQ(w->windowTitle().toStdString(), "KELDAR");
    // The mask leaves out the bits that are not saved, so passing run-time flags do not disturb
    // the comparison.
    EXPECT_EQ(app->stateFlags.Get() & StateFlagsSavedMask, uint32_t(SF_OVERLAY | SF_AUDIO | SF_SECTOR_ALIGN));
    EXPECT_EQ(app->discCount, 1);
    EXPECT_STREQ(app->discs[0].path, app->defaultCapturePath);
    EXPECT_STREQ(app->playList[0].path, app->defaultCapturePath);
    EXPECT_EQ(app->playFileCount, 0);
    EXPECT_EQ(app->playerFlags, 0u);
    EXPECT_EQ(app->timeLimit, -1);
    EXPECT_EQ(app->signalDropCount, 0u);
    EXPECT_EQ(std::string(app->defaultCapturePath), VideosFolder() + "/capture.avi");
    EXPECT_EQ(std::string(app->defaultSettingsPath), SettingsFolder() + "/keldar.ini");
    EXPECT_NE(app->indexBuffer, nullptr);
    EXPECT_EQ(VirtualSize(app->indexBuffer) >= IndexBufferBytes, true);
    EXPECT_EQ(app->vuLevelLeft, 96);
    EXPECT_EQ(app->vuPeakRight, 97);
    EXPECT_TRUE(TimerRunning(app->mainWindow, 1));
    EXPECT_STREQ(app->statusText, "Welcome to KELDAR :-)");

    // Drawn at the first paint, in the strip below the 284-pixel video area.
    w->show();
    QApplication::processEvents();
    // Paints at once, since the text length checked next is filled in by the painting.
    w->client()->repaint();
    // The welcome text has 21 characters, and the length is known once it has been drawn.
    EXPECT_EQ(app->statusTextLength, 21) << "painted";
    EXPECT_EQ(w->client()->height(), 284 + GetSystemMetrics(SM_CYMENU));
    // Counts the pixels in the first 200 columns of the strip that differ from the background.
    int dark = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 284; y < 284 + GetSystemMetrics(SM_CYMENU); ++y)
            if (GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE))
                ++dark;
    // A low threshold instead of an exact count, because the shape of the letters depends on the
    // font.
    EXPECT_GT(dark, 20) << "the welcome text must be drawn in the status strip";
    // Follows one column through the video area and stops at the first pixel that is not
    // background.
    for (int y = 0; y < 284; ++y)
        ASSERT_EQ(GetPixel(app->mainWindow, 100, y), GetSysColor(COLOR_BTNFACE)) << "and nowhere else, y " << y;
}

TEST_F(Shell, ASaveBeforeTheFirstCaptureSettingsKeepsTheInterleaveTheDialogOffers)
{
    start();
    TempDir dir;
    ASSERT_EQ(SaveSettings(dir.file("first.ini").c_str()), 0);
    EXPECT_NE(ReadWholeFile(dir.file("first.ini")).find("\r\nAINTERLEAVE = 500\r\n"), std::string::npos);
    ASSERT_EQ(LoadSettings(dir.file("first.ini").c_str()), 0);
    // The file holds 500 and the program 500,000: loading multiplies the value by 1000.
    EXPECT_EQ(app->audioInterleave, 500u * 1000);
}

TEST_F(Shell, WithoutADriverTheFirstTickEmptiesDevicesAndGraysVideoItems)
{
    start();
    ASSERT_EQ(app->deviceCount, 0);
    EXPECT_EQ(app->currentDevice, -1);
    EXPECT_TRUE(responder->messages.empty()) << "no driver is not an error at start-up";
    // Until this tick the popup holds the ten placeholders, and the menu-ready flag tells later
    // ticks that the work is done.
    window->onTimer(1);
    EXPECT_TRUE(app->stateFlags.Test(SF_MENU_READY));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu(), 3)), 0);
    for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
        EXPECT_FALSE(IsMenuItemEnabled(menu(), id)) << id;
    EXPECT_TRUE(IsMenuItemEnabled(menu(), IDM_CAPTURE_SETTINGS));
}

TEST_F(Shell, MenuReadyInTheSettingsFileDoesNotStopTheFirstTick)
{
    // Every bit set in CONFIG, the menu-ready bit among them.
    const std::string path = SettingsFolder() + "/keldar.ini";
    std::filesystem::create_directories(SettingsFolder());
    // In two's complement -1 has all bits set.
    WriteWholeFile(path, "CONFIG = -1\r\n");
    start();
    // Removed as soon as start-up has read it, so later tests that expect the defaults do not find
    // it.
    std::filesystem::remove(path);
    EXPECT_TRUE(app->stateFlags.Test(SF_VU_METER)) << "the file was read";
    // The VU meter bit came through from the file but this one did not; had it stayed set, the
    // first tick would have taken the menu as built.
    EXPECT_FALSE(app->stateFlags.Test(SF_MENU_READY));
    window->onTimer(1);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu(), 3)), 0) << "the Devices popup was rebuilt";
    EXPECT_TRUE(app->stateFlags.Test(SF_MENU_READY));
}

TEST_F(Shell, ATickBeforeTheScheduledStartShowsTheCountdown)
{
    start();
    window->onTimer(1); // the first tick builds the menu only
    // An hour ahead, so the start cannot fall due during the test. The remainder keeps it within
    // the day: at 23:30 the sum 84600 + 3600 = 88200 becomes 1800, half past midnight.
    app->startTime = static_cast<int32_t>((LocalSecondsOfDay() + 3600) % 86400);
    app->stateFlags.Set(SF_START_AT);
    window->onTimer(1);
    EXPECT_EQ(std::string(app->statusText), FormatScheduledStart(app->startTime));
    EXPECT_TRUE(TimerRunning(app->mainWindow, 1));
}

TEST_F(Shell, TheCountdownGivesWayToThePlainTextWhenTheScheduledStartIsSwitchedOff)
{
    start();
    TempDir dir;
    CopyField(app->discs[0].path, dir.file("capture.avi").c_str());
    window->onTimer(1);
    // Runs once with OK and once with Cancel, because the switch acts when it is clicked, however
    // the dialog closes.
    for (const char* closeWith : {"id1", "id2"}) {
        SCOPED_TRACE(closeWith);
        app->startTime = static_cast<int32_t>((LocalSecondsOfDay() + 3600) % 86400);
        // Set again in each round, as the round before switched it off.
        app->stateFlags.Set(SF_START_AT);
        window->onTimer(1);
        ASSERT_EQ(std::string(app->statusText), FormatScheduledStart(app->startTime));
        // A script answers one dialog, so each round queues its own before it sends the command.
        responder->dialogScripts.push_back([&](QDialog& d) {
            d.findChild<QAbstractButton*>("id205")->click();
            d.findChild<QLineEdit*>("id219")->setText("50");
            d.findChild<QAbstractButton*>(closeWith)->click();
            return d.result();
        });
        window->onCommand(IDM_CAPTURE_SETTINGS);
        // The plain text must be back as soon as the dialog has closed, before another tick.
        EXPECT_STREQ(app->statusText, "Welcome to KELDAR :-)");
        window->onTimer(1);
        EXPECT_STREQ(app->statusText, "Welcome to KELDAR :-)") << "and the next tick counts nothing down";
    }
}

TEST_F(Shell, PlaceholderWithoutDriverCannotBeConnected)
{
    start();
    // No tick has run yet, so the placeholder item is still there to be chosen.
    window->onCommand(IDM_DEVICE_FIRST);
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, "KELDAR cannot initialize this capture device!");
    EXPECT_EQ(responder->messages[0].caption, "Fatal error");
    EXPECT_EQ(responder->messages[0].style, uint32_t(MB_ICONERROR));
    EXPECT_EQ(responder->messages[0].owner, nullptr);
}

TEST_F(Shell, OverlayAndPreviewCommandsAreExclusive)
{
    start();
    // Starting with both flags clear, a command toggles its own flag and clears the other: preview
    // goes on and off, overlay goes on, each then replaces the other, and overlay goes off at
    // last.
    struct Step {
        int command;
        uint32_t overlayPreview;
    } steps[] = {
        {IDM_PREVIEW, SF_PREVIEW}, {IDM_PREVIEW, 0},          {IDM_OVERLAY, SF_OVERLAY},
        {IDM_PREVIEW, SF_PREVIEW}, {IDM_OVERLAY, SF_OVERLAY}, {IDM_OVERLAY, 0},
    };
    app->stateFlags.Clear(SF_OVERLAY | SF_PREVIEW);
    for (const Step& s : steps) {
        window->onCommand(s.command);
        EXPECT_EQ(app->stateFlags.Get() & (SF_OVERLAY | SF_PREVIEW), s.overlayPreview) << "after " << s.command;
        // The check marks have to follow the flags after each step.
        EXPECT_EQ(IsMenuItemChecked(menu(), IDM_OVERLAY), (s.overlayPreview & SF_OVERLAY) != 0);
        EXPECT_EQ(IsMenuItemChecked(menu(), IDM_PREVIEW), (s.overlayPreview & SF_PREVIEW) != 0);
    }
}

TEST_F(Shell, F1ShowsTheAboutBoxWithVersionPurposeAndLicence)
{
    start();
    std::string title, line, purpose, licence, qtButton;
    bool iconShown = false;
    // The texts are copied out while the dialog is open and compared after it has closed.
    responder->dialogScripts.push_back([&](QDialog& d) {
        title = d.windowTitle().toStdString();
        line = d.findChild<QLabel*>("id131")->text().toStdString();
        purpose = d.findChild<QLabel*>("purpose")->text().toStdString();
        licence = d.findChild<QLabel*>("licence")->text().toStdString();
        // Without the button the text stays empty, and the comparison below fails instead of the
        // script following a null pointer.
        if (auto* b = d.findChild<QAbstractButton*>("aboutQt"))
            qtButton = b->text().toStdString();
        const QLabel* icon = d.findChild<QLabel*>("icon");
        iconShown = icon && !icon->pixmap().isNull();
        return 0;
    });
    // The key reaches the command as the menu's own item does.
    QAction* f1 = nullptr;
    for (QAction* a : window->menuBar()->findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(Qt::Key_F1))
            f1 = a;
    ASSERT_NE(f1, nullptr);
    f1->trigger();
    EXPECT_EQ(title, "About KELDAR");
    EXPECT_EQ(line, std::string("KELDAR Version ") + KELDAR_VERSION);
    EXPECT_NE(purpose.find("capture device"), std::string::npos) << purpose;
    EXPECT_NE(licence.find("GPL-3.0-or-later"), std::string::npos) << licence;
    EXPECT_EQ(qtButton, "About &Qt");
    EXPECT_TRUE(iconShown) << "the program icon, from the resources linked into the program";
    EXPECT_FALSE(window->windowIcon().isNull());
}

TEST_F(Shell, WhilePlayingCommandsAndClosingAreRefused)
{
    start();
    app->stateFlags.Set(SF_PLAYING);
    window->onCommand(IDM_DEVICE_FIRST);
    window->onCommand(IDM_ABOUT);
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_TRUE(responder->dialogTitles.empty());
    // A refused close leaves the window open and returns false.
    EXPECT_FALSE(window->close());
    // Shutdown is called directly as well, since the refusal must hold there and not just on the
    // way through the close event.
    window->Shutdown();
    EXPECT_FALSE(window->shutDown());
    app->stateFlags.Clear(SF_PLAYING);
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->shutDown());
}

TEST_F(Shell, ShutdownStopsWriterThenReaderInOrder)
{
    Watchdog dog(20);
    start();
    ASSERT_NE(app->writerThread, nullptr);
    ASSERT_NE(app->readerThread, nullptr);
    // Drops the start-up events, so the list compared below holds the shutdown alone.
    trace.clear();
    ASSERT_TRUE(window->close());
    // The exits are reported by the threads and the joins by the code that waits for them. The
    // semaphores and buffers go after both joins, when no thread can still be using them.
    const std::vector<std::string> expected = {"quit set",      "writer exits",     "writer joined",
                                               "reader exits",  "reader joined",    "semaphores closed",
                                               "timer stopped", "buffers released", "capture window destroyed",
                                               "quit posted"};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(app->writerThread, nullptr);
    EXPECT_EQ(app->readerThread, nullptr);
    EXPECT_EQ(app->indexBuffer, nullptr);
    EXPECT_EQ(app->writerWake, nullptr);
    EXPECT_FALSE(TimerRunning(app->mainWindow, 1));
}

TEST_F(Shell, FileExitEndsTheEventLoopWithCodeZero)
{
    Watchdog dog(20);
    start();
    window->show();
    // File > Exit, chosen once the loop runs.
    PostCommand(app->mainWindow, IDM_EXIT);
    // The posted command is handled once this loop runs. Were it lost, exec would not return, and
    // the watchdog would end the test.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(window->shutDown());
    EXPECT_EQ(app->readerThread, nullptr);
}

TEST_F(Shell, FailedIndexAllocationQuitsWithoutWaitingForThreads)
{
    Watchdog dog(20);
    // 2^60 bytes are more than the address space a process gets on common 64-bit systems, so the
    // allocation fails.
    indexBufferRequestBytes = size_t(1) << 60;
    start();
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, "Sorry, not enough memory available to run KELDAR!");
    EXPECT_EQ(responder->messages[0].caption, "Fatal error");
    EXPECT_EQ(responder->messages[0].style, uint32_t(MB_ICONERROR));
    EXPECT_TRUE(app->startupFailed);
    EXPECT_TRUE(window->shutDown());
    // The failure comes before the threads are started, so the shutdown has nothing to join and
    // must not wait for them.
    for (const std::string& e : trace) {
        EXPECT_NE(e, "threads started");
        EXPECT_NE(e, "writer joined");
    }
    EXPECT_EQ(trace.back(), "quit posted");
    // The quit was posted before the loop began, so exec has to find it waiting and return.
    EXPECT_EQ(QApplication::exec(), 0) << "the posted quit ends the loop";
}

TEST(ProgramEntryRules, OnlyExactlyDashSLiftsTheLimits)
{
    // The switch counts when it is the sole argument and matches to the letter: a capital, a space
    // before or after it, or a second argument leaves the limits in place.
    struct Case {
        std::vector<std::string> args;
        bool lifts;
    } cases[] = {
        {{"-s"}, true}, {{"-S"}, false}, {{"-s "}, false}, {{"-s", "x"}, false}, {{}, false}, {{" -s"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"keldar"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        // Pointers are taken after storage is complete, because a growing vector may move its
        // strings and leave earlier pointers dangling.
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        EXPECT_EQ(IsFreeSpaceSwitch(static_cast<int>(argv.size()), argv.data()), c.lifts)
            << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

TEST(ProgramEntryRules, ScheduledStartWindowIsSixSecondsAndNeverCrossesMidnight)
{
    const int32_t noon = 12 * 3600;
    // A start is due from its own second to five seconds after: for noon, 43200 to 43205 but not
    // 43206. The clock returns to 0 at midnight, so a start at 86398 is due at 86399 but no longer
    // at 0, two seconds after it.
    struct Case {
        uint32_t now;
        int32_t start;
        bool due;
    } cases[] = {
        {noon - 1, noon, false}, {noon, noon, true}, {noon + 5, noon, true}, {noon + 6, noon, false},
        {86399, 86398, true},    {0, 86398, false},  {1, 86398, false},      {86397, 86398, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduledStartDue(c.now, c.start), c.due) << c.now << " for " << c.start;
}

TEST_F(Shell, PlayerSettingsCommandOpensItsDialogOverTheMainWindow)
{
    start();
    QWidget* owner = nullptr;
    // Notes the dialog's parent while the dialog exists; the comparison follows once the command
    // has returned.
    responder->dialogScripts.push_back([&](QDialog& d) {
        owner = d.parentWidget();
        return 0;
    });
    window->onCommand(IDM_PLAYER_SETTINGS);
    EXPECT_EQ(responder->dialogTitles, std::vector<std::string>{"Player settings"});
    EXPECT_EQ(owner, window);
}
