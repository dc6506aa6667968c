// The player on a real X display (Xvfb on :23, started and stopped here): a
// series recorded by the program's own writer is played from the menu, and
// screenshots of the whole screen show the frames in the player window at
// 1/1, at 2/1 and in full screen, and the summary box. The frame numbers
// are read back from the screenshots. The screenshots are kept in
// build/tests/screens/. Skipped where Xvfb or ImageMagick's import is missing.
#include "playback_fixture.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QMessageBox>

#include "support/run_command.h"
#include "support/x_display.h"

namespace {

// The summary shown as a real message box, photographed, then closed.
class ScreenResponder : public ScriptedResponder {
public:
    std::function<void(const std::string&)> shoot;
    int answerMessage(const MessageRecord& m) override
    {
        ScriptedResponder::answerMessage(m);
        if (m.caption != "Playback summary")
            return IDYES;
        QMessageBox box(QMessageBox::Information, QString::fromStdString(m.caption), QString::fromStdString(m.text),
                        QMessageBox::Ok, m.owner ? ToWidget(m.owner) : nullptr);
        box.show();
        shoot("summary");
        return IDOK;
    }
};

// The child's work, on the X display the parent started.
TEST_F(PlaybackTest, ScreensOnADisplay)
{
    if (!ScreensDir())
        GTEST_SKIP() << "runs inside PlayerScreens.UnderXvfb";
    SeriesSpec s;
    s.frames = 60;
    s.segments = 2;
    write(s);
    ScreenResponder screens;
    InstallResponder(&screens);
    std::string shotPath;
    screens.shoot = [&](const std::string& name) {
        SettleDisplay();
        shotPath = ShootScreen(name);
    };

    struct Zoom {
        const char* name;
        uint32_t zoom;
    };
    for (const Zoom& z : {Zoom{"zoom-1-1", 0}, Zoom{"zoom-2-1", 4}, Zoom{"full-screen", PF_ZOOM_FULL}}) {
        SCOPED_TRACE(z.name);
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        window->show();
        SettleDisplay();
        app->play.playFileCount = static_cast<int32_t>(series.paths.size());
        for (size_t n = 0; n < series.paths.size(); ++n)
            CopyField(app->play.playList[n].path, series.paths[n].c_str());
        app->playerFlags = z.zoom;
        reader = std::make_unique<FrameNumberReader>(written.width, written.height);
        current = this;
        shownAtShot = -1;
        readFromShot = -2;
        FrameShownObserver = [](const VideoBlock*) {
            PlaybackTest* t = current;
            RECT r{};
            GetWindowRect(app->playerWindow, &r);
            // The frame is scaled to the player.
            const double fx = double(r.right - r.left) / t->written.width,
                         fy = double(r.bottom - r.top) / t->written.height;
            const int n = t->reader->read(
                [&](int x, int y) { return GetPixel(app->playerWindow, int(x * fx), int(y * fy)); });
            if (n != 20)
                return;
            static_cast<ScreenResponder*>(InstalledResponder())->shoot(t->shotName);
            QImage shot(QString::fromStdString(t->lastShot()));
            t->shownAtShot = n;
            t->readFromShot = t->reader->read([&](int x, int y) {
                const QRgb c = shot.pixel(r.left + int(x * fx), r.top + int(y * fy));
                return RGB(qRed(c), qGreen(c), qBlue(c));
            });
        };
        shotName = z.name;
        shotPathOut = &shotPath;
        // "Play Video" from the menu bar, as a user picks it.
        QAction* play = nullptr;
        for (QAction* a : window->menuBar()->findChildren<QAction*>())
            if (a->data().toInt() == 102)
                play = a;
        ASSERT_NE(play, nullptr);
        play->trigger();
        EXPECT_EQ(shownAtShot, 20);
        EXPECT_EQ(readFromShot, 20) << "the screenshot does not show frame 20 in the player window";
        closeWindow();
    }
    const auto captions = screens.captions();
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "Playback summary"), 3);
    InstallResponder(&responder.responder);
}

// The parent: Xvfb on :23 for the child, stopped afterwards.
TEST(PlayerScreens, UnderXvfb)
{
    if (ScreensDir())
        GTEST_SKIP();
    std::string out, why;
    if (!RunOnXDisplay(23, "PlaybackTest.ScreensOnADisplay", out, why))
        GTEST_SKIP() << why;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    for (const char* name : {"zoom-1-1", "zoom-2-1", "full-screen", "summary"})
        EXPECT_TRUE(std::filesystem::exists("screens/" + std::string(name) + ".png")) << name;
}

} // namespace
