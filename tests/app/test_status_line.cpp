// The status line's texts and how they are drawn into the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "app/app_state.h"
#include "app/status_line.h"
#include "capture/capture_recorder.h"
#include "capture/io_buffers.h"
#include "player/player_buffers.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/native_window.h"

TEST(StatusFormats, CounterLinesAndCountdown)
{
    const double hour = 3600e6;
    struct Case {
        StatusKind kind;
        double t;
        const char* line;
    } cases[] = {
        {StatusKind::CaptureRunning, hour + 2 * 60e6 + 5e6,
         "Frame: 7, drops: 1, time: 01:02:05   I/O buffers 3/100 - press ESC to stop"},
        {StatusKind::CaptureFinished, 25 * hour, "Frame: 7, drops: 1, time: 25:00:00 - capture finished"},
        {StatusKind::CapturePaused, 999999, "Frame: 7, drops: 1, time: 00:00:00 - capture paused"},
        {static_cast<StatusKind>(9), 0, "Frame: 7, drops: 1, time: 00:00:00 - capture paused"},
        {StatusKind::Playback, 61e6,
         "Frame: 7, drops: 1, time: 00:01:01, /v/a.avi - I/O buffers 3/100 - press ESC to stop"},
        // Hours past 99 whole.
        {StatusKind::Playback, 100 * hour + 59 * 60e6 + 59e6,
         "Frame: 7, drops: 1, time: 100:59:59, /v/a.avi - I/O buffers 3/100 - press ESC to stop"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatCaptureStatus(c.kind, 7, 1, c.t, "/v/a.avi", 3, 100), c.line) << static_cast<int>(c.kind);
    EXPECT_EQ(FormatScheduledStart(3723), "Capture starts at 1:2:3");
    EXPECT_EQ(FormatScheduledStart(0), "Capture starts at 0:0:0");

    // A long play path is cut at 199 characters.
    std::string path(400, 'p');
    EXPECT_EQ(FormatCaptureStatus(StatusKind::Playback, 1, 0, 0, path.c_str(), 0, 0).size(), 199u);
}

namespace {
class StatusLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAppState();
        window = new TopLevelWindow;
        window->resize(384, 284 + 2 * GetSystemMetrics(SM_CYMENU));
        window->placeChildren();
        app->mainWindow = ToHandle(window);
    }
    void TearDown() override
    {
        app->mainWindow = nullptr;
        delete window;
    }
    int inkInRow(int y, int from = 0, int to = 384)
    {
        int n = 0;
        for (int x = from; x < to; ++x)
            if (GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE))
                ++n;
        return n;
    }
    int inkInStrip(int top)
    {
        int n = 0;
        for (int y = top; y < top + GetSystemMetrics(SM_CYMENU); ++y)
            n += inkInRow(y);
        return n;
    }
    TopLevelWindow* window = nullptr;
};
} // namespace

// Without a window handle SetStatusText stores the text but has nowhere to draw it. The length
// stays at -1, the mark for no text drawn yet, so the first drawing later is not mistaken for an
// overdraw of equal length.
TEST_F(StatusLine, BeforeTheWindowExistsTheTextIsOnlyKept)
{
    HWND w = app->mainWindow;
    app->mainWindow = nullptr;
    SetStatusText("Welcome to KELDAR :-)");
    EXPECT_STREQ(app->statusText, "Welcome to KELDAR :-)");
    EXPECT_EQ(app->statusTextLength, -1);
    app->mainWindow = w;
    // Giving the handle back does not draw the kept text by itself.
    EXPECT_EQ(inkInStrip(284), 0);
}

TEST_F(StatusLine, BelowTheVideoAreaOrOnTop)
{
    SetStatusText("Frame: 1");
    EXPECT_GT(inkInStrip(284), 10) << "below a 284-pixel area for small images";
    EXPECT_EQ(inkInStrip(0), 0);

    window->client()->image().fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
    app->stateFlags.Set(SF_STATUS_TOP);
    app->statusTextLength = -1;
    SetStatusText("Frame: 1");
    EXPECT_GT(inkInStrip(0), 10);
    EXPECT_EQ(inkInStrip(284), 0);
}

TEST_F(StatusLine, EqualLengthsOverdrawAShorterTextClearsTheStrip)
{
    const int mh = GetSystemMetrics(SM_CYMENU);
    // Paint a mark into the strip's far end, where no text reaches: only a
    // clearing of the strip removes it.
    FillRect(app->mainWindow, RECT{370, 284, 380, 284 + mh}, RGB(255, 0, 0));
    SetStatusText("AAAAAAAA");
    EXPECT_EQ(GetPixel(app->mainWindow, 375, 290), GetSysColor(COLOR_BTNFACE)) << "a new length clears first";
    FillRect(app->mainWindow, RECT{370, 284, 380, 284 + mh}, RGB(255, 0, 0));
    SetStatusText("BBBBBBBB");
    EXPECT_EQ(GetPixel(app->mainWindow, 375, 290), RGB(255, 0, 0)) << "equal length: drawn over, not cleared";
    SetStatusText("C");
    EXPECT_EQ(GetPixel(app->mainWindow, 375, 290), GetSysColor(COLOR_BTNFACE)) << "a shorter text clears the strip";
    EXPECT_EQ(app->statusTextLength, 1);
    EXPECT_STREQ(app->statusText, "C");
}

// With a dark desktop theme the client area and the status line are dark
// with light text, as the dialogs are; a theme changed while the program
// runs repaints them in the new one.
TEST_F(StatusLine, FollowsTheDesktopPalette)
{
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(40, 44, 52));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    QApplication::processEvents();
    const COLORREF face = RGB(40, 44, 52);
    window->client()->invalidate(true);
    window->client()->repaint();
    EXPECT_EQ(GetPixel(app->mainWindow, 200, 100), face) << "the client area";
    for (const char* text : {"Frame: 1234, drops: 5", "D\xc3\xa9j\xc3\xa0 vu"}) {
        SetStatusText(text);
        EXPECT_EQ(GetPixel(app->mainWindow, 380, 286), face) << "the strip, past the text";
        int light = 0, dark = 0;
        for (int y = 284; y < 284 + GetSystemMetrics(SM_CYMENU); ++y)
            for (int x = 0; x < 200; ++x) {
                const COLORREF c = GetPixel(app->mainWindow, x, y);
                light += GetRValue(c) > 200;
                dark += GetRValue(c) < 40;
            }
        EXPECT_GT(light, 20) << text << ": light text";
        EXPECT_EQ(dark, 0) << text << ": no black ink";
    }
    QApplication::setPalette(before);
    QApplication::processEvents();
}

// Plain ASCII is put together from glyphs drawn once; other text goes
// through the painter. Both give the same line, and text reaching past the
// window is clipped.
TEST_F(StatusLine, TextFromGlyphsMatchesTheTextDrawnWhole)
{
    const int mh = GetSystemMetrics(SM_CYMENU);
    const std::string text = "Frame: 1234, drops: 5, time: 00:01:02 - press ESC";
    auto inkSpan = [&](int top, int* from, int* to, int* ink) {
        *from = 384, *to = -1, *ink = 0;
        for (int y = top; y < top + mh; ++y)
            for (int x = 0; x < 384; ++x)
                if (GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE)) {
                    *from = std::min(*from, x), *to = std::max(*to, x);
                    ++*ink;
                }
    };
    TextOut(app->mainWindow, 4, 0, text, GetSysColor(COLOR_BTNFACE));
    // A character beyond ASCII, where no ink reaches, takes the painter.
    TextOut(app->mainWindow, 4, 284, text + "          \xc3\xa9", GetSysColor(COLOR_BTNFACE));
    int from1, to1, ink1, from2, to2, ink2;
    inkSpan(0, &from1, &to1, &ink1);
    inkSpan(284, &from2, &to2, &ink2);
    EXPECT_NEAR(from1, from2, 1);
    EXPECT_GT(to2, to1 + 20) << "the last character stands apart";
    // The last ink of the ASCII part: drawn whole it ends within two pixels.
    int lastAscii = -1;
    for (int y = 284; y < 284 + mh; ++y)
        for (int x = 0; x <= to1 + 10; ++x)
            if (GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE))
                lastAscii = std::max(lastAscii, x);
    EXPECT_NEAR(to1, lastAscii, 2);
    EXPECT_GT(ink1, 100);

    // Past every edge: what lies inside is drawn, nothing outside touched.
    const QImage& image = window->client()->image();
    TextOut(app->mainWindow, -30, image.height() - 4, text, RGB(255, 0, 0));
    TextOut(app->mainWindow, image.width() - 20, -5, text, RGB(255, 0, 0));
    int bottom = 0, top = 0;
    for (int x = 0; x < 20; ++x) {
        bottom += GetPixel(app->mainWindow, x, image.height() - 1) == RGB(255, 0, 0);
        top += GetPixel(app->mainWindow, image.width() - 1 - x, 0) == RGB(255, 0, 0);
    }
    EXPECT_GT(bottom, 0);
    EXPECT_GT(top, 0);
    EXPECT_EQ(GetPixel(app->mainWindow, image.width() - 21, 0), GetSysColor(COLOR_BTNFACE));
}

TEST_F(StatusLine, FullScreenPlaybackDrawsNothingAndKeepsTheText)
{
    SetStatusText("before");
    app->stateFlags.Set(SF_PLAYING);
    app->playerFlags = PF_ZOOM_FULL;
    window->client()->image().fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
    SetStatusText("Frame: 99, drops: 0");
    EXPECT_STREQ(app->statusText, "before");
    EXPECT_EQ(inkInStrip(284), 0);

    // Windowed playback of a 640x480 file at 1/1 puts the strip below 480.
    app->playerFlags = 0;
    app->playList[0].mainHeader.dwWidth = 640;
    app->playList[0].mainHeader.dwHeight = 480;
    window->resize(640, 480 + 2 * GetSystemMetrics(SM_CYMENU));
    window->placeChildren();
    SetStatusText("Frame: 99, drops: 0");
    EXPECT_GT(inkInStrip(480), 10);
}

TEST_F(StatusLine, CaptureCountersUseTheSegmentReceivingChunks)
{
    app->frameCount = 250;
    app->dropCount = 2;
    app->currentSegment = -1;
    SetStatusText("kept");
    ShowCaptureStatus(StatusKind::CaptureRunning);
    EXPECT_STREQ(app->statusText, "kept") << "nothing while a capture is prepared";

    app->currentSegment = 3;
    app->lastPlannedSegment = 1; // past the plan: the last planned segment's time counts
    app->segmentTable[1].lastFrameTime = 10e6;
    app->segmentTable[1].videoChunks = 250;
    app->segmentTable[3].lastFrameTime = 99e6;
    app->segmentTable[3].videoChunks = 2475;
    // The buffers' pool is shown by how full it is, in hundredths.
    IoBufferPool& pool = captureBuffers.io;
    ASSERT_TRUE(pool.Create(1, 1000 * 4096));
    ASSERT_TRUE(pool.Take(pool.First(), 31 * 4096));
    ShowCaptureStatus(StatusKind::CaptureFinished);
    EXPECT_STREQ(app->statusText, "Frame: 250, drops: 2, time: 00:00:10 - capture finished");
    app->lastPlannedSegment = 5;
    ShowCaptureStatus(StatusKind::CaptureRunning);
    EXPECT_STREQ(app->statusText, "Frame: 250, drops: 2, time: 00:01:39   I/O buffers 4/100 - press ESC to stop");

    // Just after a switch the new segment has no frame yet.
    app->currentSegment = 4;
    ShowCaptureStatus(StatusKind::CaptureRunning);
    EXPECT_STREQ(app->statusText, "Frame: 250, drops: 2, time: 00:01:39   I/O buffers 4/100 - press ESC to stop");
    pool.Destroy();
}

TEST(StatusFormats, SoundLostFollowsTheTime)
{
    const std::string running = FormatCaptureStatus(StatusKind::CaptureRunning, 7, 1, 61e6, nullptr, 3, 100);
    EXPECT_EQ(WithSamplesLost(running, 0), running);
    EXPECT_EQ(WithSamplesLost(running, 4410),
              "Frame: 7, drops: 1, time: 00:01:01, 4410 audio samples lost   I/O buffers 3/100 - press ESC to stop");
    EXPECT_EQ(WithSamplesLost(FormatCaptureStatus(StatusKind::CaptureFinished, 7, 1, 100 * 3600e6, nullptr, 0, 0), 1),
              "Frame: 7, drops: 1, time: 100:00:00, 1 audio samples lost - capture finished");
    EXPECT_EQ(WithSamplesLost(std::string(190, 'x') + " time: 00:00:01", 4294967295u).size(), 199u);
}

TEST_F(StatusLine, SoundTheDeviceLostIsShownWithTheCaptureCounters)
{
    using namespace capture;
    // Makes the test pattern driver number 0, the index that capDriverConnect is given below.
    ScopedDriverTable table{{{0, TestPatternEntry()}}};
    ResetTestPatternConfig();
    TestPatternConfig().speed = static_cast<int>(PatternSpeed::AsFastAsPossible);
    TestPatternConfig().soundLossPercent = 100; // as a sound card running over all the time
    app->captureWindow = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, 320, 240, nullptr, 0);
    ASSERT_TRUE(capDriverConnect(app->captureWindow, 0));
    ASSERT_TRUE(SetAudioFormat(app->captureWindow, 44100, 16, 2));
    SetSequence(app->captureWindow, 40000, true, 0, 1);
    ASSERT_TRUE(capCaptureSequenceNoFile(app->captureWindow));

    // The frame count and the time are set by hand in the app state, while the number of lost
    // samples has to come from the capture window.
    app->currentSegment = 0;
    app->lastPlannedSegment = 0;
    app->segmentTable[0].lastFrameTime = 1e6;
    app->frameCount = 25;
    ShowCaptureStatus(StatusKind::CaptureFinished);
    // 44100 is one second of sound at the chosen rate: a sample counts once for both channels, not
    // once per channel.
    EXPECT_STREQ(app->statusText, "Frame: 25, drops: 0, time: 00:00:01, 44100 audio samples lost - capture finished");

    // The driver is released before its window is destroyed. The handle and the pattern settings
    // are global, so both are put back for the tests that follow.
    capDriverDisconnect(app->captureWindow);
    DestroyWindow(app->captureWindow);
    app->captureWindow = nullptr;
    ResetTestPatternConfig();
}

// At the smallest window (a 384-pixel strip) the longest counter lines of a
// capture and of a playback show their end, in a shorter form, every glyph
// whole; underscores and descenders are not cut off at the cell's foot.
TEST_F(StatusLine, TheLongestLinesFitTheSmallestWindowWithEveryGlyphWhole)
{
    const int mh = GetSystemMetrics(SM_CYMENU);
    EXPECT_LE(TextHeight() + app->borderHeight, mh) << "a line of glyphs fits the strip's height";
    const int room = StatusTextRoom();
    ASSERT_GT(room, 300);
    ASSERT_LE(room, 384);

    // The strip shows exactly the fitted form: its ink is that of the
    // fitted text drawn on its own.
    auto inkColumns = [&](int top) {
        std::vector<int> columns(384);
        for (int y = top; y < top + mh; ++y)
            for (int x = 0; x < 384; ++x)
                columns[x] += GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE);
        return columns;
    };
    auto expectShown = [&](const std::string& shown) {
        const std::vector<int> strip = inkColumns(284);
        TextOut(app->mainWindow, app->borderWidth, app->borderHeight, shown, GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(strip, inkColumns(0)) << shown;
        window->client()->image().fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
        app->statusTextLength = -1;
    };

    app->currentSegment = 0;
    app->lastPlannedSegment = 0;
    app->segmentTable[0].lastFrameTime = 9 * 3600e6 + 54 * 60e6 + 4e6;
    app->segmentTable[0].videoChunks = 891113;
    app->frameCount = 891113;
    app->dropCount = 8616;
    struct Case {
        StatusKind kind;
        const char* end;
    } cases[] = {{StatusKind::CaptureFinished, "finished"},
                 {StatusKind::CapturePaused, "paused"},
                 {StatusKind::CaptureRunning, "ESC stops"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const std::string line = WithSamplesLost(FormatCaptureStatus(c.kind, 891113, 8616,
                                                                     app->segmentTable[0].lastFrameTime, nullptr, 100,
                                                                     100),
                                                 17064000);
        SetStatusText(line);
        EXPECT_EQ(app->statusText, line) << "the whole text is kept";
        const std::string shown = FitStatusText(line, room);
        EXPECT_LE(TextWidth(shown), room);
        for (const char* part : {"891113", "8616", "09:54:04", "17064000", c.end})
            EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
        expectShown(shown);
    }

    // Playback at 1/1 of the smallest frames: the file's name, not its
    // folders, and what to press.
    app->stateFlags.Set(SF_PLAYING);
    app->playerFlags = 0;
    app->playList[0].mainHeader.dwWidth = 160;
    app->playList[0].mainHeader.dwHeight = 120;
    CopyField(app->playList[0].path, "/home/someone/Videos/tests_of_today/diskfull_walk_00.avi");
    // What the player's pools count, as many as the widest line shows.
    playerBuffers.video.CountTaken(100);
    playerBuffers.audio.CountTaken(40);
    app->clock = 3600e6;
    ShowCaptureStatus(StatusKind::Playback);
    playerBuffers.video.CountReturned(100);
    playerBuffers.audio.CountReturned(40);
    const std::string shown = FitStatusText(FormatCaptureStatus(StatusKind::Playback, 891113, 8616, 3600e6,
                                                                "diskfull_walk_00.avi", 100, 40),
                                            room);
    for (const char* part : {"891113", "01:00:00", "diskfull_walk_00.avi", "ESC stops"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    expectShown(shown);

    // An underscore lies below the font's descent in many fonts: it is
    // drawn, as a line, with its cell.
    window->client()->image().fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
    TextOut(app->mainWindow, 0, 0, "__", GetSysColor(COLOR_BTNFACE));
    int underscore = 0;
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < 40; ++x)
            underscore += GetPixel(app->mainWindow, x, y) != GetSysColor(COLOR_BTNFACE);
    EXPECT_GE(underscore, TextWidth("__") / 2);
}
