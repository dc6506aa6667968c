// The sync measuring tool on series written by the segment writer, the
// buffer pool and the writer thread from the test pattern's pictures and
// sound, with known offsets, inserted and removed frames, a segment
// switch, compressed frames and damaged files.
#include "capture_fixture.h"

#include <cmath>
#include <set>

#include "capture/io_chunks.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/codec/vfw.h"
#include "support/sync_measure.h"

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');

// Offsets are the beep's time less the flash's, so late sound is positive. Device frames number
// what the pattern produces, file frames what is written: an empty frame puts later pictures one
// period back, a removed one brings them one forward, while the sound runs on. Two empty frames at
// 40 ms thus give -80 ms, and removing two later ones brings the offset back to 0.
struct Recipe {
    const char* name;
    uint32_t compression = YUY2;
    uint32_t period = 40000;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    int seconds = 5;
    int64_t soundShift = 0;        // samples: > 0 silence before the sound, < 0 its start cut off
    std::set<int> emptyAfter = {}; // an empty frame after each of these device frames
    std::set<int> removed = {};    // device frames left out
    int switchAfter = -1;          // file frame after which the next segment starts
    int restartAt = -1;            // device frame from which picture and sound start afresh, as in a restarted capture
    std::vector<double> offsetsMs = {}; // expected per mark; NAN: no flash near the beep
    uint32_t unpairedFlashes = 0;
    double toleranceMs = 1e-6;
};

// Writes a series whose sync error is known from its Recipe and checks that MeasureSync reports
// just that. record renders pattern frames and tone samples, passes them through the pool and
// writer, and returns the file names in segment order; expectOffsets then compares the report mark
// by mark.
class SyncMeasure : public CaptureFixture {
protected:
    // Writes the recipe's series through the real pool and writer: device
    // frames of the pattern, sound of the tone generator, audio after every
    // frame up to that frame's end.
    std::vector<std::string> record(const Recipe& r, bool compress = false)
    {
        app->framePeriod = r.period;
        setVideoFormat(160, 120, r.compression == BI_RGB ? 24 : 16);
        app->captureVideoFormat->bmiHeader.biCompression = r.compression;
        setPcm(r.rate, 1, r.bits);
        // A key frame rate of 1 makes each MJPEG frame a key frame. The compressor is opened and
        // its sequence started here, and both are ended after the writer has stopped.
        if (compress) {
            COMPVARS& cv = app->compressor;
            cv.cbSize = sizeof cv;
            cv.dwFlags = ICMF_COMPVARS_VALID;
            cv.hic = ICOpen(ICTYPE_VIDEO, FourCC("MJPG"), ICMODE_COMPRESS);
            cv.fccType = ICTYPE_VIDEO;
            cv.fccHandler = FourCC("MJPG");
            cv.lKey = 1;
            cv.lQ = ICQUALITY_DEFAULT;
            EXPECT_NE(cv.hic, nullptr);
            EXPECT_TRUE(ICSeqCompressFrameStart(&cv, app->captureVideoFormat));
        }
        plan(r.switchAfter >= 0 ? 1 : 0);
        prepare();
        startWriter();

        capture::PatternGenerator picture;
        EXPECT_TRUE(picture.configure(r.compression, 160, 120));
        capture::ToneGenerator tone;
        const WAVEFORMATEX format = capture::MakePcmFormat(r.rate, r.bits, 1);
        EXPECT_TRUE(tone.configure(format, 0, 0, r.period));
        const capture::PatternClock clock = capture::PatternClock::forPeriod(r.period);
        std::vector<uint8_t> frame(picture.frameBytes()), sound;
        uint64_t soundWritten = 0, fileFrames = 0;
        // Rounds down to whole frames: 5 s at 40000 us are 125, and 4 s at 2997/100 frames a
        // second are 119.
        const uint64_t deviceFrames = static_cast<uint64_t>(r.seconds) * 1000000 * clock.den / clock.num;

        // Works from the total due at the end of the given file frame, not from a fixed count per
        // frame, so rounding never adds up. At 44100 Hz and 2997/100 frames a second a frame lasts
        // 1471.47 samples, and the first three chunks get 1471, 1471 and 1472. The product is
        // taken in 128 bits so that it can't overflow before the division.
        auto writeSoundUpTo = [&](uint64_t fileFrames) {
            // By the frame rate the file declares.
            const uint64_t due = static_cast<uint64_t>(static_cast<unsigned __int128>(fileFrames) * clock.num * r.rate /
                                                       (clock.den * 1000000));
            if (due <= soundWritten)
                return;
            const uint32_t n = static_cast<uint32_t>(due - soundWritten);
            // Starts as silence, which is 128 in unsigned 8-bit sound and 0 in 16-bit; samples
            // ahead of a delayed tone stay that way.
            sound.assign(static_cast<size_t>(n) * format.nBlockAlign, r.bits == 8 ? 128 : 0);
            // Device sample d lands at file sample d + soundShift; from the
            // restart on the tone starts again at its sample 0.
            const int64_t first = static_cast<int64_t>(soundWritten) - r.soundShift;
            // With a shift of 240 the first chunk of 320 samples begins at device sample -240, so
            // 240 samples stay silent and the tone's sample 0 follows. With -480 nothing is
            // skipped and the tone begins at its sample 480.
            const int64_t skip = std::max<int64_t>(0, -first);
            // The restart is placed by device time, removed frames included: frame 58 at 40 ms and
            // 8000 Hz is sample 18560. With one frame removed before it, its picture is written 40
            // ms earlier than that, hence the offset of 40 ms after the restart.
            const int64_t cut = r.restartAt < 0
                                    ? INT64_MAX
                                    : static_cast<int64_t>(uint64_t(r.restartAt) * r.period * r.rate / 1000000);
            // Renders up to the cut or the chunk's end, whichever is first, so a chunk that holds
            // the cut is done in two pieces. Past the cut the tone counts from the cut and
            // soundShift no longer applies.
            for (int64_t at = skip; at < n;) {
                const int64_t file = static_cast<int64_t>(soundWritten) + at;
                const int64_t end = file < cut ? std::min<int64_t>(n, cut - static_cast<int64_t>(soundWritten)) : n;
                const int64_t from = file < cut ? first + at : file - cut;
                tone.render(sound.data() + at * format.nBlockAlign, static_cast<uint64_t>(from),
                            static_cast<uint32_t>(end - at));
                at = end;
            }
            throttle();
            // A failed ASSERT leaves only this lambda; record itself goes on to stop the writer.
            ASSERT_EQ(QueueAudioData(sound.data(), static_cast<uint32_t>(sound.size())), 0);
            ASSERT_EQ(AppendAudioChunk(static_cast<uint32_t>(sound.size())), 0);
            soundWritten = due;
        };
        // fileFrames is raised first, so the time passed on is the frame's end, and the sound is
        // then filled up to that same point.
        auto putFrame = [&](const void* data, uint32_t size, uint32_t flags) {
            throttle();
            ++fileFrames;
            ASSERT_EQ(AppendVideoChunk(data, size, flags, static_cast<double>(fileFrames) * r.period), 0);
            writeSoundUpTo(fileFrames);
            // The switch comes after the frame's sound, so both segments hold equal lengths of
            // picture and sound. With switchAfter at 60 the first segment gets 61 frames; at -1
            // the test is never true, as fileFrames is at least 1 here. The buffer is handed over
            // before the number changes, so that its chunks stay with the old segment.
            if (static_cast<int>(fileFrames) == r.switchAfter + 1) {
                HandOverIoBuffer();
                ++app->currentSegment;
            }
        };

        for (uint64_t k = 0; k < deviceFrames; ++k) {
            // Leaving a frame out writes no sound either; the samples it would have brought follow
            // with later frames, now beside later pictures.
            if (!r.removed.count(static_cast<int>(k))) {
                // From the restart on the pattern counts from 0 again, so its first picture is a
                // flash.
                const uint64_t d = r.restartAt >= 0 && k >= uint64_t(r.restartAt) ? k - r.restartAt : k;
                picture.render(frame.data(), d, clock.frameStart(d), clock.isFlash(d));
                if (compress) {
                    int key = 0;
                    int32_t size = 0;
                    const void* bits = ICSeqCompressFrame(&app->compressor, 0, frame.data(), &key, &size);
                    EXPECT_NE(bits, nullptr);
                    putFrame(bits, static_cast<uint32_t>(size), key ? VideoKeyFrameFlag : 0);
                } else {
                    putFrame(frame.data(), picture.frameBytes(), VideoKeyFrameFlag);
                }
            }
            if (r.emptyAfter.count(static_cast<int>(k)))
                putFrame(nullptr, 0, 0);
        }
        // Finishing needs the writer thread still running, so it is stopped only afterwards, and
        // the error flag is read once nothing more can be written.
        finish();
        stopWriter();
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
        if (compress) {
            ICSeqCompressFrameEnd(&app->compressor);
            ICClose(app->compressor.hic);
            // Cleared so that the closed handle isn't used or closed again.
            app->compressor.hic = nullptr;
        }
        std::vector<std::string> names;
        for (int n = 0; n <= app->currentSegment; ++n)
            names.push_back(segmentName(n));
        return names;
    }

    static void expectOffsets(const SyncReport& report, const Recipe& r)
    {
        // The sizes must agree before the loop, which indexes both lists by the same number.
        ASSERT_EQ(report.marks.size(), r.offsetsMs.size()) << report.text();
        for (size_t i = 0; i < r.offsetsMs.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "mark " << i + 1);
            // NAN never compares equal, even to itself, so an expected missing flash has to be
            // asked for with isnan.
            if (std::isnan(r.offsetsMs[i])) {
                EXPECT_FALSE(report.marks[i].paired);
            } else {
                ASSERT_TRUE(report.marks[i].paired);
                EXPECT_NEAR(report.marks[i].offsetUs / 1000, r.offsetsMs[i], r.toleranceMs);
            }
        }
        EXPECT_EQ(report.unpairedFlashes, r.unpairedFlashes);
    }
};

TEST_F(SyncMeasure, FindsTheOffsetOfEverySecondMark)
{
    const double none = NAN;
    const std::vector<Recipe> recipes = {
        {.name = "in sync over two segments", .switchAfter = 60, .offsetsMs = {0, 0, 0, 0, 0}},
        {.name = "sound 30 ms late", .soundShift = 240, .offsetsMs = {30, 30, 30, 30, 30}},
        // The first beep is cut off: its flash has no beep; the beep of the
        // second after the last frame is heard.
        {.name = "sound 60 ms early",
         .soundShift = -480,
         .offsetsMs = {-60, -60, -60, -60, none},
         .unpairedFlashes = 1},
        {.name = "frames inserted, then removed",
         .emptyAfter = {30, 31},
         .removed = {80, 81},
         .offsetsMs = {0, 0, -80, -80, 0}},
        {.name = "a removed flash", .removed = {50}, .offsetsMs = {0, 0, none, 40, 40}},
        // The beep of the lost flash lies 0.32 s before the restarted
        // sequence's first flash, which is its own beep's.
        {.name = "a lost flash, then a restart",
         .removed = {50},
         .restartAt = 58,
         .offsetsMs = {0, 0, none, 40, 40, 40}},
        {.name = "RGB, 8-bit sound", .compression = BI_RGB, .bits = 8, .offsetsMs = {0, 0, 0, 0, 0}},
        // The device keeps NTSC's 2997/100 frames a second, as the file
        // stores it; each beep starts at the first sample at or after its
        // flash frame's start.
        {.name = "NTSC at 44100 Hz",
         .period = NtscFramePeriod,
         .rate = 44100,
         .seconds = 4,
         .offsetsMs = {0, 0, 0, 0},
         .toleranceMs = 1000.0 / 44100},
        {.name = "15 fps at 48000 Hz",
         .period = 66667,
         .rate = 48000,
         .seconds = 4,
         .offsetsMs = {0, 0, 0, 0},
         .toleranceMs = 1000.0 / 48000},
    };
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        const std::vector<std::string> files = record(r);
        ASSERT_EQ(files.size(), r.switchAfter >= 0 ? 2u : 1u);
        SyncReport report;
        std::string error;
        ASSERT_TRUE(MeasureSync(files, report, error)) << error;
        expectOffsets(report, r);
        const capture::PatternClock clock = capture::PatternClock::forPeriod(r.period);
        const uint64_t device = static_cast<uint64_t>(r.seconds) * 1000000 * clock.den / clock.num;
        // Inserted frames count as frames although they are empty, so the "inserted, then removed"
        // recipe comes back to 125.
        EXPECT_EQ(report.frames, device + r.emptyAfter.size() - r.removed.size());
        EXPECT_EQ(report.emptyFrames, r.emptyAfter.size());
        EXPECT_EQ(report.sampleRate, r.rate);
        // The same formula as in writeSoundUpTo, applied to the last frame: the chunks must add up
        // to the total rounded once. For 119 NTSC frames at 44100 Hz that is 175105 samples.
        EXPECT_EQ(report.samples, report.frames * clock.num * r.rate / (clock.den * 1000000));
        for (const std::string& f : files)
            DeleteFile(f.c_str());
    }
}

TEST_F(SyncMeasure, DecodesCompressedFrames)
{
    // 320 samples at 8000 Hz are 40 ms, a whole frame, so the first sound chunk is pure silence.
    Recipe r{.name = "MJPEG", .soundShift = 320, .offsetsMs = {40, 40, 40, 40, 40}};
    const std::vector<std::string> files = record(r, true);
    ASSERT_EQ(files.size(), 1u);
    SyncReport report;
    std::string error;
    ASSERT_TRUE(MeasureSync(files, report, error)) << error;
    expectOffsets(report, r);
    EXPECT_EQ(report.frames, 125u);
}

TEST_F(SyncMeasure, TheToolPrintsEveryMarkAndASummary)
{
    const char* tool = std::getenv("KELDAR_MEASURE_SYNC");
    if (!tool)
        GTEST_SKIP() << "run through ctest, which names the tool";
    // 80 samples at 8000 Hz are 10 ms, a quarter of the 40 ms frame period, which the summary line
    // states as 0.25. The times printed run on across the segment switch.
    Recipe r{.name = "late", .soundShift = 80, .switchAfter = 70, .offsetsMs = {10, 10, 10, 10, 10}};
    const std::vector<std::string> files = record(r);
    const std::string out = RunCommand(std::string(tool) + " '" + files[0] + "' '" + files[1] + "'");
    EXPECT_EQ(out,
              "mark     audio s      video s   offset ms\n"
              "   1     0.010000     0.000000     +10.000\n"
              "   2     1.010000     1.000000     +10.000\n"
              "   3     2.010000     2.000000     +10.000\n"
              "   4     3.010000     3.000000     +10.000\n"
              "   5     4.010000     4.000000     +10.000\n"
              "frames 125 (0 empty), frame period 40000.000 us; sound 40000 samples at 8000 Hz (5.000000 s)\n"
              "marks 5, with a flash 5, flashes without a beep 0; largest offset 10.000 ms (0.25 frame periods)\n");
    // One good file does not save the run: the message goes to stderr, no table is printed, and
    // the shell's echo adds the exit status 1.
    EXPECT_EQ(RunCommand(std::string(tool) + " '" + files[1] + "' '" + dir.file("none.avi") + "' 2>&1; echo $?"),
              "measure_sync: " + dir.file("none.avi") + ": cannot be opened: No such file or directory\n1\n");
}

// Every damage to a good file gives a clear error naming the file, and no
// crash (ASan runs this too).
TEST_F(SyncMeasure, DamagedFilesAreRefusedWithTheReason)
{
    Recipe r{.name = "good", .seconds = 1, .offsetsMs = {0}};
    const std::vector<std::string> files = record(r);
    const std::string good = ReadWholeFile(files[0]);
    ASSERT_GT(good.size(), 4096u);
    auto put32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); };
    // Where the index chunk starts; its size field is four bytes on.
    const uint32_t moviEnd = 2044 + Le32(good, 2040);

    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        const char* says;
    };
    // Each entry spoils one field of the fixed header layout: 4 is the RIFF size, 16 and 92 are
    // the sizes of the header and stream lists, 128 is the scale of the video frame rate, 2040 the
    // size of the movi list and 2052 that of the first frame. A YUY2 frame of 160x120 takes 160 *
    // 120 * 2 = 38400 bytes, so a size of 100 fits the list but not the format.
    const Damage damages[] = {
        {"cut short", [](std::string& s) { s.resize(s.size() / 2); }, "cut short?"},
        {"too short for RIFF", [](std::string& s) { s.resize(10); }, "too short for a RIFF file"},
        {"not RIFF", [](std::string& s) { s[0] = 'X'; }, "not a RIFF AVI file"},
        {"never finished", [&](std::string& s) { put32(s, 4, 0); }, "the file was never finished"},
        {"first chunk too long", [&](std::string& s) { put32(s, 2052, 0x7FFFFFF0); }, "runs past the end of its list"},
        {"movi too long", [&](std::string& s) { put32(s, 2040, 0xFFFFFF00); }, "runs past the end of the RIFF chunk"},
        {"hdrl too long", [&](std::string& s) { put32(s, 16, 0xFFFFFFF0); }, "runs past the end of the RIFF chunk"},
        {"strl cut", [&](std::string& s) { put32(s, 92, 4); }, "lacks a whole strh or strf"},
        {"no frame rate", [&](std::string& s) { put32(s, 108 + 20, 0); }, "no frame rate"},
        {"frame cut", [&](std::string& s) { put32(s, 2052, 100); }, "holds 100 bytes, its format needs 38400"},
        {"index past the end", [&](std::string& s) { put32(s, moviEnd + 4, 0xFFFFFFF0); }, "runs past the end"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string bytes = good;
        d.apply(bytes);
        const std::string path = dir.file("damaged.avi");
        WriteWholeFile(path, bytes);
        SyncReport report;
        std::string error;
        EXPECT_FALSE(MeasureSync({path}, report, error));
        // rfind with position 0 matches at the start only, so the message must begin with the
        // path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        EXPECT_NE(error.find(d.says), std::string::npos) << error;
    }

    // A series of two formats is not one stream.
    Recipe other{.name = "RGB", .compression = BI_RGB, .seconds = 1, .offsetsMs = {0}};
    const std::string second = dir.file("second.avi");
    // The good bytes go under another name because record writes segment 0 again, over the first
    // recording.
    WriteWholeFile(second, good);
    const std::vector<std::string> rgb = record(other);
    SyncReport report;
    std::string error;
    // The first file sets the format, so the error names the later one as the odd one out. Only
    // the picture format differs; the sound is the same in both.
    EXPECT_FALSE(MeasureSync({second, rgb[0]}, report, error));
    EXPECT_EQ(error, rgb[0] + ": its streams differ from those of " + second);
}

} // namespace
