// A capture that ends badly: its window closed, a signal to end, the
// program killed outright (then the next start repairs what it left).
#include <QCloseEvent>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "capture/segment_repair.h"
#include "tests/capture/recording_fixture.h"

using namespace capture;

namespace {

// Whole "00db" chunks of a file, walked independently of the program.
uint32_t WholeFrames(const std::string& file)
{
    const std::string f = ReadWholeFile(file);
    uint32_t frames = 0;
    // The walk starts at 2048, where the file header ends. A chunk is a 4-byte tag, a 4-byte size
    // and the data, padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. A file
    // shorter than that start gives 0.
    for (size_t at = 2048; at + 8 <= f.size();) {
        uint32_t size;
        std::memcpy(&size, f.data() + at + 4, 4);
        const size_t next = at + 8 + size + (size & 1);
        // A chunk that runs past the end of the file was cut off while being written, so it is not
        // counted.
        if (next > f.size())
            break;
        const std::string tag = f.substr(at, 4);
        // Sound and filler chunks are stepped over without counting. Any other tag, such as an
        // index or bytes never filled in, ends the walk.
        if (tag == "00db")
            ++frames;
        else if (tag != "01wb" && tag != "JUNK")
            break;
        at = next;
    }
    return frames;
}

} // namespace

// Each case runs a real-time capture and ends it from a timer that fires while capture() is still
// running. It then checks that the capture stopped early, that the window shut down and that one
// playable file is left.
TEST_F(Recording, ClosingTheWindowOrASignalStopsTheCaptureFinishesItAndCloses)
{
    struct Case {
        const char* name;
        std::function<void(MainWindow*)> end;
    } const cases[] = {
        {"the window closed", [](MainWindow* w) { w->close(); }},
        // What the window manager's close button sends: a close of the
        // native window, which Qt hands to the widget.
        {"the window manager's close button",
         [](MainWindow* w) {
             // The native window has to exist for this, so window->show() must come before the
             // capture.
             QCloseEvent close;
             QCoreApplication::sendEvent(w->windowHandle(), &close);
         }},
        {"SIGTERM", [](MainWindow*) { std::raise(SIGTERM); }},
        {"SIGINT", [](MainWindow*) { std::raise(SIGINT); }},
        {"SIGHUP", [](MainWindow*) { std::raise(SIGHUP); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the window the fixture made. The later ones find it null, because
        // each round deletes its window, and build a new one with the settings applied again.
        if (!window) {
            char arg0[] = "keldar";
            char* argv[] = {arg0, nullptr};
            window = CreateMainWindow(1, argv);
            window->onTimer(1);
            app->settings.freeSpaceUnchecked = true;
            app->stateFlags.Set(SF_CAPTURE_SET);
            app->stateFlags.Clear(SF_VU_METER);
            app->settings.audioInterleave = 100000;
        }
        // The index of the case names the folder (end-0, end-1 and so on), so the file list
        // checked below holds this case's files alone. The subtraction needs c to be a reference
        // into the array, not a copy.
        const std::string folder = dir.file(std::string("end-") + std::to_string(&c - cases));
        disc(0, folder + "/cap.avi", 0);
        fileSize(50);
        video(40000, 120);
        sound(48000, 16, 2);
        // At real-time speed the 120 s limit is two minutes away, so a capture that returns within
        // ten seconds was ended by the case and not by its limit.
        TestPatternConfig().speed = static_cast<int>(PatternSpeed::RealTime);
        // This comes before any signal is raised, since the default action of these three signals
        // would end the test process itself.
        window->WatchSignals();
        window->show();
        responder->clear();
        // Ended once the capture has really recorded for a while, not at a
        // fixed time from here: on a loaded machine its start alone can
        // take longer than the stream time the checks below need.
        app->capture.frameCount = 0; // the count of the case before
        const auto start = std::chrono::steady_clock::now();
        QTimer ender;
        ender.setInterval(20);
        QObject::connect(&ender, &QTimer::timeout, window, [&ender, &c, &start, w = window] {
            // At 40 ms a frame, 18 frames are about 0.7 s of stream. After 5 s the end comes
            // anyway, so a capture that records nothing fails the checks instead of running on.
            if (app->capture.frameCount < 18 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                return;
            // Stopped first, so that events handled while the capture ends cannot fire the timer
            // and end it twice.
            ender.stop();
            c.end(w);
        });
        ender.start();
        capture();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0) << "ended within seconds, not at the time limit";
        EXPECT_LT(app->capture.videoClock, 30e6);
        EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"})
            << "no restart question, no error";
        // The shutdown may need further turns of the event loop after capture() returns, so it is
        // given up to 100 of them.
        for (int i = 0; i < 100 && !window->shutDown(); ++i)
            ProcessPendingEvents(10);
        EXPECT_TRUE(window->shutDown()) << "the program closes after the capture";
        const std::vector<std::string> files = filesIn(folder);
        ASSERT_EQ(files, std::vector<std::string>{"cap.00.avi"});
        EXPECT_GT(ExpectFinished(folder + "/cap.00.avi"), 5u);
        EXPECT_GT(Probe(folder + "/cap.00.avi", "a").packets, 2u);
        delete window;
        window = nullptr;
        // Both pointers are cleared because they would otherwise point to the deleted window when
        // the next round begins.
        app->mainWindow = nullptr;
    }
}

// Run only as the child of the next test, which kills it.
TEST_F(Recording, DISABLED_CaptureUntilKilled)
{
    ASSERT_NO_FATAL_FAILURE(setUpCaptureUntilKilled());
    capture();
}

// A child process records until it is killed in its third segment. The whole frames in that file
// are counted before the restart, and the repaired file must hold exactly as many.
TEST_F(Recording, AKilledCaptureIsRepairedAtTheNextStart)
{
    const std::string folder = dir.file("killed");
    // The name must match the disabled test above; renaming one means changing the other.
    ASSERT_NO_FATAL_FAILURE(killWhileRecording("Recording.DISABLED_CaptureUntilKilled", folder));
    const std::string third = folder + "/cap.02.avi";

    ASSERT_TRUE(std::filesystem::exists(folder + "/cap.05.avi")) << "planned files the capture never reached";
    EXPECT_EQ(std::filesystem::file_size(folder + "/cap.05.avi"), 2048u);
    // Counted before restartOn(), because the repair changes this file.
    const uint32_t cutFrames = WholeFrames(third);
    EXPECT_GT(cutFrames, 50u);

    // The next start, with the disc list naming that series.
    ASSERT_NO_FATAL_FAILURE(restartOn(folder));

    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"cap.00.avi", "cap.01.avi", "cap.02.avi"}))
        << "the header-only files are removed";
    // One message for one file: the first two segments were already finished and need no repair.
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->texts()[0], "KELDAR found 1 capture file left unfinished when a capture was cut short (a "
                                     "crash or a power loss) and repaired it:\r" +
                                         third + ": " + std::to_string(cutFrames) + " frames kept.");
    EXPECT_EQ(responder->captions()[0], "Information");
    for (const char* name : {"cap.00.avi", "cap.01.avi"})
        EXPECT_GT(ExpectFinished(folder + "/" + name), 500u) << "finished at the switch, before the kill";
    EXPECT_EQ(ExpectFinished(third), cutFrames) << "every whole frame kept";
    EXPECT_GT(Probe(third, "a").packets, 5u);
}

// An unlinked file can still be written through its open descriptor, so the deletion causes no
// write error and shows up only when the capture moves on to the next segment.
TEST_F(Recording, AFileOrFolderThatVanishesIsNoticedAtTheNextSwitchAndTold)
{
    struct Case {
        const char* name;
        bool wholeFolder;
    } const cases[] = {{"the segment file deleted", false}, {"the disc folder removed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.wholeFolder ? "gone-folder" : "gone-file");
        disc(0, folder + "/cap.avi", 400);
        fileSize(50);
        video(40000, 600);
        app->stateFlags.Clear(SF_AUDIO);
        responder->clear();
        std::atomic<bool> done{false};
        const std::string first = folder + "/cap.00.avi";
        SetWriteObserver([&](int segment, int64_t position, uint32_t) {
            // The deletion waits until more than 8 MiB of the first segment are written, so it
            // falls in the middle of the recording. The exchange lets it happen only once, however
            // often the observer is called.
            if (segment == 0 && position > (8 << 20) && !done.exchange(true)) {
                std::error_code e;
                c.wholeFolder ? std::filesystem::remove_all(folder, e) : std::filesystem::remove(first, e);
            }
        });
        capture();
        // The observer refers to locals of this round, so it must be gone before they are.
        SetWriteObserver({});
        // Without the deletion having happened, the checks below would prove nothing.
        ASSERT_TRUE(done);
        EXPECT_LT(app->capture.currentSegment, 3) << "stopped at the switch";
        const std::vector<std::string> texts = responder->texts();
        ASSERT_EQ(texts.size(), 2u);
        const std::string why =
            ": it was deleted or moved while the capture was writing it (No such file or directory).";
        const std::string second = folder + "/cap.01.avi";
        // With the folder gone the second segment is lost as well and is listed too. With just the
        // file gone, the second is finished normally and the message says the others are complete.
        EXPECT_EQ(texts[1],
                  "Error writing the capture file " + first +
                      ": No such file or directory! The capture was stopped. These files could not be "
                      "finished, other programs may not play them:\r" +
                      first + why +
                      (c.wholeFolder ? "\r" + second + why : "\rThe other files are complete up to that point."));
        if (!c.wholeFolder) {
            ExpectFinished(second);
        }
    }
}
