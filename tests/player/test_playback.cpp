// Playback end to end: series written by the program's own segment writer
// play through the reader, the engine, the draw path and the null wave
// output; every frame is read back from the pixels drawn.
#include "playback_fixture.h"

#include "avi_builder.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <fstream>

#include "app/device.h"
#include "app/status_line.h"
#include "state/trace.h"
#include "platform/capture/capture.h"
#include "platform/ui/ui.h"
#include "res/menu_commands.h"

namespace {

struct EndToEndCase {
    const char* name;
    uint32_t codec;
};

class PlaysToItsEnd : public PlaybackTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(PlaysToItsEnd, EveryFrameShownOnceAndTheSoundDeliveredAsWritten)
{
    write({.codec = GetParam().codec, .frames = 30, .segments = 3});
    if (HasFatalFailure())
        return;
    ASSERT_EQ(play(0, 0, {},
                   [] {
                       CAPTUREPARMS p{};
                       capCaptureGetSetup(app->captureWindow, &p, sizeof p);
                       p.dwRequestMicroSecPerFrame = 41234;
                       capCaptureSetSetup(app->captureWindow, &p, sizeof p);
                   }),
              0);
    CAPTUREPARMS after{};
    capCaptureGetSetup(app->captureWindow, &after, sizeof after);
    EXPECT_EQ(after.dwRequestMicroSecPerFrame, 41234u);
    EXPECT_EQ(shown, upTo(30));
    EXPECT_EQ(summaries(), PlayedFine);
    EXPECT_EQ(app->play.frameCount, 30u);
    EXPECT_EQ(delivered, series.sound);
    // The capture side is back: the device connected with the sequence
    // setup it had, the player gone.
    EXPECT_NE(app->captureWindow, nullptr);
    EXPECT_EQ(app->playerWindow, nullptr);
    EXPECT_EQ(app->device.current, 0);
    EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_ERROR));
    EXPECT_EQ(+app->play.playList[0].file, INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlaysToItsEnd,
                         ::testing::Values(EndToEndCase{"YUY2", 0}, EndToEndCase{"MJPG", FourCC("MJPG")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures larger than 1080p are decoded ahead of the frame due, on the
// decompressor's own thread: each frame drawn is still the one due, and the
// last ones come out once the reader is done. (A machine too slow for the
// size may drop frames; those drawn stay the ones due.)
TEST_F(PlaybackTest, PicturesDecodedAheadAreDrawnWhenDueToTheLast)
{
    write({.width = 2048, .height = 1152, .frames = 24, .segments = 2});
    if (HasFatalFailure())
        return;
    std::vector<int> due;
    ASSERT_EQ(play(0, 0, [&](int) { due.push_back(static_cast<int>(app->play.frameCount)); }), 0);
    EXPECT_EQ(shown, due);
    EXPECT_EQ(shown.size() + app->play.dropCount, 24u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 23) << "the frames held back at the end are drawn";
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_EQ(summaries()[0].find("error"), std::string::npos) << summaries()[0];
}

// The window is not left empty for a frame time at the start: the first
// picture is there before the play loop begins (and drawn again when due).
TEST_F(PlaybackTest, TheFirstPictureIsShownAsPlayStarts)
{
    for (const uint32_t codec : {0u, FourCC("MJPG")}) {
        SCOPED_TRACE(codec ? "MJPG" : "YUY2");
        series = WrittenSeries{};
        write({.codec = codec, .frames = 6, .segments = 1});
        if (HasFatalFailure())
            return;
        int atStart = -2;
        SetTraceSink([&](const char* event) {
            if (std::strcmp(event, "playing") == 0)
                atStart = current->reader->read(app->playerWindow);
        });
        shown.clear();
        ASSERT_EQ(play(), 0);
        SetTraceSink(nullptr);
        EXPECT_EQ(atStart, 0);
        EXPECT_EQ(shown, upTo(6));
    }
}

TEST_F(PlaybackTest, PlayVideoFromTheMenuStopsTheTimerWhileItPlays)
{
    write({.frames = 4, .segments = 1});
    char arg0[] = "keldar";
    char* argv[] = {arg0, nullptr};
    window = CreateMainWindow(1, argv);
    app->play.playFileCount = 1;
    CopyField(app->play.playList[0].path, series.paths[0].c_str());
    FrameShownObserver = [](const VideoBlock*) { current->timerSeen.push_back(TimerRunning(app->mainWindow, 1)); };
    current = this;
    window->onCommand(IDM_PLAY_VIDEO);
    EXPECT_EQ(timerSeen, std::vector<bool>(4, false));
    EXPECT_TRUE(TimerRunning(app->mainWindow, 1));
    EXPECT_EQ(summaries(), PlayedFine);
    // While it plays, other commands are ignored; after it they work.
    EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING));
}

TEST_F(PlaybackTest, DrawProtocolAndDrawDibAreBothUsed)
{
    // MJPEG draws through its decompressor; uncompressed RGB has none and
    // goes through DrawDib. Both show every frame.
    struct Case {
        uint32_t layout, codec;
        bool drawCodec;
    };
    for (const Case& c : {Case{capture::FCC_YUY2, FourCC("MJPG"), true}, Case{BI_RGB, 0, false}}) {
        SCOPED_TRACE(c.drawCodec);
        series = {};
        write({.layout = c.layout, .codec = c.codec, .frames = 4, .segments = 1});
        closeWindow();
        shown.clear();
        std::vector<bool> codec;
        ASSERT_EQ(play(0, 0, [&](int) { codec.push_back(app->play.drawCodec != nullptr); }), 0);
        EXPECT_EQ(codec, std::vector<bool>(4, c.drawCodec));
        EXPECT_EQ(shown, upTo(4));
    }
}

// A video longer than its sound plays to its end over silence: see
// test_playback_short_streams.cpp.

TEST_F(PlaybackTest, ASoundLongerThanItsVideoEndsAtTheLastFrame)
{
    write({.frames = 15, .segments = 2, .extraSoundFrames = 25});
    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(15));
    // It ended when the frame after the last one would have been due, long
    // before the sound's 1.6 s.
    EXPECT_GE(app->play.clock, 16 * 40000.0);
    EXPECT_LT(app->play.clock, 25 * 40000.0);
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(PlaybackTest, ASoundAFractionOfAFrameShortStillEndsAtTheLastFrame)
{
    // 32 frames of 33333 us: 51199 samples at 48 kHz end 10 us before the
    // last frame is due.
    write({.frames = 32, .segments = 1, .framePeriod = 33333, .rate = 48000});
    ASSERT_EQ(series.sound.size(), 51199u * 2);
    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(32));
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(PlaybackTest, EscAWindowClosingOrAQuitStopsAtOnce)
{
    write({.frames = 40});
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"ESC", [] { SynthesizeEscape(); }},
        {"close", [] { QMetaObject::invokeMethod(ToWidget(app->mainWindow), "close", Qt::QueuedConnection); }},
        // What quit() posts while the application's loop runs.
        {"quit", [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); }},
    };
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    for (const auto& entry : requests) {
        const std::function<void()>& request = entry.second;
        SCOPED_TRACE(entry.first);
        closeWindow();
        shown.clear();
        responder->clear();
        ASSERT_EQ(play(0, 0,
                       [&](int n) {
                           if (n == 5)
                               request();
                       }),
                  0);
        EXPECT_EQ(shown, upTo(6));
        EXPECT_EQ(summaries(), PlayedFine);
        // The main window stays: a request during playback only stops it.
        EXPECT_FALSE(window->shutDown());
    }
    // Wake-ups from the blocks the reset gave back start no reader pass on
    // the closed files.
    ProcessPendingEvents(50);
    EXPECT_EQ(+app->play.playList[1].file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(app->playFilesOpen);
}

TEST_F(PlaybackTest, AReaderErrorEndsWithTheErrorSummary)
{
    write({.frames = 20, .segments = 2});
    // The size of a frame in the second file grows far beyond any header's.
    std::fstream f(series.paths[1], std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    size_t at = bytes.find("00db", 2048);
    at = bytes.find("00db", at + 8);
    ASSERT_NE(at, std::string::npos);
    const uint32_t huge = 0x00F00000;
    f.seekp(static_cast<std::streamoff>(at + 4));
    f.write(reinterpret_cast<const char*>(&huge), 4);
    f.close();
    ASSERT_EQ(play(), 0);
    // The frames read before the damage are still shown.
    EXPECT_EQ(shown, upTo(11));
    const auto captions = responder->captions();
    EXPECT_EQ(std::count(captions.begin(), captions.end(), "Fatal error"), 1);
    EXPECT_EQ(summaries(), std::vector<std::string>{"There was an error at playback"});
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR | SF_PLAYING));
}

TEST_F(PlaybackTest, PoolsTooLargeForMemoryAreReportedAndNothingPlays)
{
    // Pictures so large that a compressed frame may take 2 GB, and an index
    // that lists a frame of nearly that: blocks that size are refused.
    AviLayout layout;
    layout.video[0].width = layout.video[0].height = 12000;
    layout.video[0].bits = 64;
    layout.video[0].compression = FourCC("MJPG");
    layout.movi = {{"00dc", std::string(64, 'm')}};
    std::string bytes = BuildAvi(layout);
    const size_t index = bytes.find("idx1");
    ASSERT_NE(index, std::string::npos);
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(&bytes[index + 8 + 12], &huge, 4);
    series.paths = {dir.file("huge.avi")};
    std::ofstream(series.paths[0], std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(play(3), 0); // at 1/8
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, "Not enough RAM for the I/O Buffers available");
    EXPECT_EQ(responder->messages[0].caption, "Fatal error");
    EXPECT_EQ(app->device.current, 0);
}

TEST_F(PlaybackTest, NoSummaryWhenTheUserDoesNotStart)
{
    write({.frames = 5});
    responder->messageAnswers.push_back(IDNO);
    ASSERT_EQ(play(), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start to play the files?"});
    EXPECT_EQ(app->device.current, 0);
    EXPECT_NE(app->captureWindow, nullptr);
}

TEST_F(PlaybackTest, ABusyDeviceGetsASecondTry)
{
    write({.frames = 5, .segments = 1});
    setenv("KELDAR_AUDIO_OUT", "null:keep=1,busy=1", 1);
    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(5));
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(PlaybackTest, EachSoundDeviceFaultIsToldWithWhatToDo)
{
    // At both tries: the message, and no playback and no summary.
    write({.frames = 5, .segments = 1});
    struct Case {
        const char* output;
        std::string first;  // the message's first line
        std::string reason; // how the device's own reason begins, on the next
    } const cases[] = {
        {"null:busy=-1", "The audio device is already in use!", "null sound output: "},
        {"null:missing=1", "No sound device could be opened to play the sound on.", "null sound output: "},
        {"alsa:no_such_device", "No sound device could be opened to play the sound on.",
         "Sound output \"no_such_device\": "},
        {"null:rate=48000", "The audio device does not play the sound of these files (8000 Hz, 16 bit, 1 channel).",
         "null sound output: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        setenv("KELDAR_AUDIO_OUT", c.output, 1);
        closeWindow();
        responder->clear();
        shown.clear();
        ASSERT_EQ(play(), 0);
        EXPECT_TRUE(shown.empty());
        ASSERT_EQ(responder->messages.size(), 1u);
        const std::string& text = responder->messages[0].text;
        EXPECT_EQ(text.substr(0, text.find('\r')), c.first);
        EXPECT_NE(text.find("\r" + c.reason), std::string::npos) << "the device's own reason: " << text;
        for (const char* what : {"KELDAR_AUDIO_OUT=null to play without sound", "KELDAR_AUDIO_OUT=alsa:DEVICE",
                                 "a sound server", "PipeWire or PulseAudio"})
            EXPECT_NE(text.find(what), std::string::npos) << what << " in: " << text;
        EXPECT_EQ(responder->messages[0].caption, "Audio error");
        EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
        EXPECT_EQ(app->device.current, 0);
    }
}

TEST_F(PlaybackTest, PlayVideoWithAnEmptyListSaysSoAndOffersPlayerSettings)
{
    char arg0[] = "keldar";
    char* argv[] = {arg0, nullptr};
    window = CreateMainWindow(1, argv);
    app->play.playFileCount = 0;
    for (int answer : {IDNO, IDYES}) {
        responder->clear();
        responder->messageAnswers = {answer};
        window->onCommand(IDM_PLAY_VIDEO);
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].caption, "Empty play list");
        EXPECT_EQ(responder->messages[0].style, MB_YESNO | MB_ICONQUESTION);
        EXPECT_NE(responder->messages[0].text.find("The play list is empty"), std::string::npos);
        EXPECT_EQ(responder->dialogTitles,
                  answer == IDYES ? std::vector<std::string>{"Player settings"} : std::vector<std::string>{});
    }
    EXPECT_EQ(summaries(), std::vector<std::string>{}) << "nothing played";
}

TEST_F(PlaybackTest, WithoutSoundTheTimerIsTheClock)
{
    write({.frames = 10, .sound = false});
    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(10));
    EXPECT_EQ(summaries(), PlayedFine);
}

TEST_F(PlaybackTest, TheMainWindowTakesThePlayerAndGivesItBack)
{
    write({.frames = 3, .segments = 1});
    struct Seen {
        RECT player{}, main{};
        bool menu = false;
    };
    std::vector<Seen> seen;
    auto look = [&](int) {
        Seen v;
        GetWindowRect(app->playerWindow, &v.player);
        GetWindowRect(app->mainWindow, &v.main);
        v.menu = GetMenu(app->mainWindow) != nullptr;
        seen.push_back(v);
    };
    ASSERT_EQ(play(4, 0, look), 0); // 2/1 of 160 x 120
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].player.right - seen[0].player.left, 320);
    EXPECT_EQ(seen[0].player.bottom - seen[0].player.top, 240);
    EXPECT_TRUE(seen[0].menu);
    int w = 0, h = 0;
    GetClientSize(app->mainWindow, &w, &h);
    EXPECT_EQ(w, 384);

    closeWindow();
    seen.clear();
    ASSERT_EQ(play(PF_ZOOM_FULL, 0, look), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].player.right - seen[0].player.left, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(seen[0].player.bottom - seen[0].player.top, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_FALSE(seen[0].menu);
    // After it the menu and the frame are back.
    EXPECT_NE(GetMenu(app->mainWindow), nullptr);
    EXPECT_TRUE(GetWindowStyle(app->mainWindow) & WS_OVERLAPPEDWINDOW);
}

} // namespace
