// Every failure the user is told of, and a disc that fills up for real.
#include <sys/mount.h>
#include <sys/resource.h>

#include "tests/capture/recording_fixture.h"

using namespace capture;

// Drives whole captures against the fixture's simulated device and checks what the user is told
// and what is left on disc when something goes wrong. The tests share one pattern: prepare the
// global app settings and the device, run capture(), then compare the messages the responder
// collected with the expected ones. Because app and faults outlive a table row, a row starts by
// putting back the settings it relies on. The full-disc test uses real system limits, while the
// last test changes the video format under a compressor that is already chosen.
TEST_F(Recording, EveryFailureIsToldWithItsTextAndTitle)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> texts; // after the arrangement, the last one checked with its title
        const char* caption;
        bool filesLeft;
    };
    const std::string folder = dir.file("f");
    std::vector<Case> cases = {
        {"settings never confirmed",
         [] { app->stateFlags.Clear(SF_CAPTURE_SET); },
         {"You must set the capture settings!"},
         "Information",
         false},
        {"no audio format",
         [] {
             app->stateFlags.Set(SF_AUDIO);
             // Sound is on but no format is held. The pointer is cleared after the free so that
             // the released block is not used or freed again.
             VirtualFree(app->settings.waveFormat);
             app->settings.waveFormat = nullptr;
         },
         {"You must set the audio settings!"},
         "Information",
         false},
        {"a disc path refused",
         [folder] { CopyField(app->settings.discs[0].path, (folder + "/no such folder/cap.avi").c_str()); },
         {folder + "/no such folder/cap.avi <- This path or filename is invalid!"},
         "Invalid value",
         false},
        {"long cycle declined",
         [this] {
             // At 33011 microseconds a frame and 44100 Hz the cycle is 30293 frames, about 1000
             // seconds, which brings up the long-cycle question. IDNO then makes the planning fail
             // before the capture starts.
             video(33011, 1);
             sound(44100, 16, 2);
             responder->messageAnswers = {IDNO};
         },
         {"Your fractional frame rate can't be broken up into reasonable file sizes! You therefore might experience "
          "tiny audio glitches at file boundaries. Do you want to continue?"},
         "Start capture",
         false},
        {"no capture format",
         [] { faults.noFormat = true; },
         {"You must choose the video format first!"},
         "Information",
         false},
        {"pools cannot be allocated",
         [] { faults.hugeFormat = true; },
         {"Not enough RAM for the I/O Buffers available"},
         "Fatal error",
         false},
        {"a segment file cannot be created",
         [folder] {
             // 100 MB on the disc with 50 MB files plans two segments, so cap.01.avi is needed and
             // the folder of that name blocks it. No file may be left afterwards, so cap.00.avi
             // must be gone too.
             app->settings.maxFileSizeMb = 50;
             app->settings.discs[0].mbToUse = 100;
             std::filesystem::create_directories(folder + "/cap.01.avi"); // a folder where the file goes
         },
         {"Error accessing AVI file"},
         "Fatal error",
         false},
        {"the compressor cannot size frames of the capture format",
         [] {
             COMPVARS& c = app->settings.compressor;
             c.hic = ICOpen(ICTYPE_VIDEO, FourCC("XVID"), ICMODE_COMPRESS);
             c.fccHandler = FourCC("XVID");
             BITMAPINFOHEADER in = MakeVideoHeader(YUY2, 160, 120);
             // With a null output pointer the compressor returns the size its output format needs;
             // the second call below fills a block of that size.
             const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0);
             c.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
             ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                           reinterpret_cast<intptr_t>(c.lpbiOut));
             // The compressor was set up for YUY2, but the device now delivers MJPG, which this
             // compressor cannot take as input.
             faults.mjpeg = true;
         },
         {"The chosen compressor cannot compress the capture format MJPG! Choose another compressor, none, or an "
          "uncompressed video format."},
         "Format error",
         false},
        {"sequence does not start",
         [] { faults.refuseStream = true; },
         {"Do you want to start the capture?", "Error initializing the capture process!"},
         "Fatal error",
         true},
        {"the device will not record the chosen sound",
         [this] {
             sound(44100, 16, 2);
             faults.refuseAudio = true;
         },
         {"The capture device cannot record the audio format 44100 Hz, 16 bit, stereo! Choose another one in the "
          "audio settings."},
         "Audio error",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the folder that one row puts in the place of a segment file.
        std::filesystem::remove_all(folder);
        disc(0, folder + "/cap.avi", 0);
        app->stateFlags.Set(SF_CAPTURE_SET);
        app->stateFlags.Clear(SF_AUDIO);
        faults = Faults{};
        video(40000, 1);
        fileSize(50);
        responder->clear();
        // Runs after the defaults above so that a row's own path, sizes, faults and answers win
        // over them.
        c.arrange();
        capture();
        ASSERT_FALSE(responder->messages.empty());
        std::vector<std::string> texts = responder->texts();
        // Guards the iterator arithmetic below, which would start before the first element if
        // fewer messages were shown than expected.
        ASSERT_GE(texts.size(), c.texts.size()) << texts[0];
        // A refused path may first ask about earlier files.
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.texts.size()), texts.end()), c.texts);
        EXPECT_EQ(responder->captions().back(), c.caption);
        // Only the declined question must come without the error icon; the rows titled Information
        // need it as well.
        EXPECT_EQ(responder->messages.back().style & MB_ICONERROR,
                  c.caption == std::string("Start capture") ? 0u : MB_ICONERROR);
        // Releases the compressor a row may have opened, so that the next row starts with none.
        CloseCompressor();
        std::vector<std::string> left = filesIn(folder);
        EXPECT_EQ(!left.empty(), c.filesLeft) << (left.empty() ? "" : left[0]);
        if (c.filesLeft) {
            EXPECT_EQ(left, std::vector<std::string>{"cap.00.avi"});
            // At this log level ffprobe prints nothing but errors, so empty output means the file
            // could be opened and parsed.
            EXPECT_EQ(RunCommand("ffprobe -v error '" + folder + "/cap.00.avi'"), "") << "finalised";
        }
    }
}

// Lets a write fail in the middle of a recording, for aligned and unaligned files and with direct
// I/O allowed or refused, then checks the segments, the message and the report.
TEST_F(Recording, AFullDiscOrASizeLimitStopsTheCaptureWithEverySegmentFinished)
{
    struct Case {
        const char* name;
        bool sizeLimit; // a file size limit (ulimit -f) instead of a small tmpfs
        bool align, buffered, audio;
    } const cases[] = {
        {"full disc, aligned, unbuffered", false, true, false, false},
        {"full disc, aligned, buffered", false, true, true, true},
        {"full disc, not aligned", false, false, true, false},
        {"size limit, aligned, unbuffered", true, true, false, true},
        {"size limit, aligned, buffered", true, true, true, false},
        {"size limit, not aligned", true, false, false, false},
    };
    // 20 MiB is below the 50 MB segment size, so the first segment already runs into it and one
    // file results.
    constexpr rlim_t Limit = 20 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string point = dir.file(c.sizeLimit ? "limited" : "tiny");
        std::filesystem::remove_all(point);
        std::filesystem::create_directories(point);
        // 120 MB hold two segments of 50 MB and part of a third, hence the three files expected
        // below. Mounting needs privileges; the skip returns from the whole test, so the remaining
        // rows do not run either.
        if (!c.sizeLimit && ::mount("keldar-test", point.c_str(), "tmpfs", 0, "size=120m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        app->stateFlags.Replace(SF_SECTOR_ALIGN, c.align ? SF_SECTOR_ALIGN : 0u);
        // Refusing direct I/O forces the buffered way of writing. The setting is global and is
        // taken back after the capture.
        RefuseDirectIoForTesting(c.buffered);
        disc(0, point + "/cap.avi", 400); // more than the disc holds
        fileSize(50);
        // 600 seconds at 25 frames of 38400 bytes are 576 MB, so the space runs out long before
        // the time limit.
        video(40000, 600);
        if (c.audio)
            sound(48000, 16, 2);
        else
            app->stateFlags.Clear(SF_AUDIO);
        responder->clear();
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (c.sizeLimit) {
            // Only the soft limit is lowered. The hard limit stays, so the process may raise the
            // soft one again afterwards.
            const rlimit limited{Limit, old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        capture();
        // Both process-wide settings are restored before the first ASSERT, since a failing ASSERT
        // leaves the test at once.
        setrlimit(RLIMIT_FSIZE, &old);
        RefuseDirectIoForTesting(false);

        const std::vector<std::string> files = filesIn(point);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files.size(), c.sizeLimit ? 1u : 3u) << "the segments before the full one, and it";
        const std::string last = point + "/" + files.back();
        const std::vector<std::string> texts = responder->texts();
        // The first text is the start question, the second the fault; one failed write must not
        // bring up further messages.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], "Error writing the capture file " + last + ": " +
                                (c.sizeLimit ? "File too large" : "No space left on device") +
                                "! The capture was stopped; the files are complete up to that point.");
        for (size_t n = 0; n < files.size(); ++n) {
            const std::string file = point + "/" + files[n];
            EXPECT_EQ(files[n], "cap.0" + std::to_string(n) + ".avi");
            EXPECT_GT(ExpectFinished(file), 100u);
            // The recorder's own count for the segment must agree with the packets ffprobe finds
            // in the file.
            EXPECT_EQ(app->capture.segmentTable[n].videoChunks, Probe(file, "v").packets);
            if (c.audio) {
                EXPECT_GT(Probe(file, "a").packets, 10u);
            }
        }
        // The report tells the fault with the message shown, also on the
        // disc the capture filled.
        std::string shown = texts[1];
        // The report keeps the message on one line, with a space for each carriage return, so the
        // shown text is changed the same way before the search.
        std::replace(shown.begin(), shown.end(), '\r', ' ');
        EXPECT_NE(ReadWholeFile(point + "/cap.report.txt").find("\noutcome: stopped by a fault: " + shown + "\n"),
                  std::string::npos);
        if (c.sizeLimit) {
            // The file must fit the limit even after it was finished, and the report is read above
            // because unmounting the tmpfs discards its contents.
            EXPECT_LE(std::filesystem::file_size(last), Limit);
        } else {
            ::umount2(point.c_str(), MNT_DETACH);
        }
    }
}

// A compressor chosen for one video format follows the device to another
// (MJPEG chosen at 160x120, the device then set to 320x240): the capture
// runs and its file is MJPEG at the new size. One that cannot take the new
// format says which it is, and its output format stays as it was.
TEST_F(Recording, TheCompressorFollowsTheVideoFormatOrSaysItCannot)
{
    COMPVARS& c = app->settings.compressor;
    // Puts a compressor in the settings as if the user had chosen it for the format given, with
    // the output format it proposes. The one held before is closed first.
    const auto hold = [&c](uint32_t fcc, const BITMAPINFOHEADER& in) {
        CloseCompressor();
        c.hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
        c.fccType = ICTYPE_VIDEO;
        c.fccHandler = fcc;
        c.dwFlags = ICMF_COMPVARS_VALID;
        const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0);
        c.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
        ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                      reinterpret_cast<intptr_t>(c.lpbiOut));
    };
    hold(FourCC("MJPG"), MakeVideoHeader(YUY2, 160, 120));
    video(40000, 1);
    BITMAPINFO larger{};
    larger.bmiHeader = MakeVideoHeader(YUY2, 320, 240);
    // Only the device changes here; the compressor still holds its output format for 160x120,
    // which the capture has to renew.
    ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &larger, sizeof(BITMAPINFOHEADER)));
    capture();
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_EQ(RunCommand(
                  "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                  segment(0) + "'"),
              "mjpeg,320,240\n");
    // The stored output format was renewed too, not just the file's header.
    EXPECT_EQ(c.lpbiOut->bmiHeader.biWidth, 320);

    // Huffyuv takes no picture narrower than 4 pixels.
    hold(FourCC("HFYU"), MakeVideoHeader(YUY2, 160, 120));
    responder->clear();
    // The old block is freed before its pointer is replaced by a format 2 pixels wide, which
    // Huffyuv refuses.
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFOHEADER)));
    app->settings.captureVideoFormat->bmiHeader = MakeVideoHeader(YUY2, 2, 120);
    // Called directly, without a capture, so the one message expected is the refusal itself.
    EXPECT_EQ(FitCompressorToFormat(), -1);
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->texts()[0], "The video compressor HFYU cannot compress the video format 2x120! Choose another "
                                     "compressor, none, or another video format.");
    EXPECT_EQ(responder->captions()[0], "Format error");
    // Still the width given to hold(), so the refused format has not touched the stored one.
    EXPECT_EQ(c.lpbiOut->bmiHeader.biWidth, 160);
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    CloseCompressor();
}
