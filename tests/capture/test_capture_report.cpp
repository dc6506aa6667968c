// The record beside a recording: its report, whose figures must be those
// of the files and whose events must sit where the files show them, and
// its checksum files, which md5sum accepts and which find a changed file.
#include <QTimer>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "capture/capture_report.h"
#include "capture/capture_status.h"
#include "capture/readback.h"
#include "platform/kernel/checksum.h"
#include "player/series_verify.h"
#include "support/avi_series.h"
#include "tests/capture/recording_fixture.h"
#include "version.h"

using namespace capture;

namespace {

// What one segment holds, walked by the tests' own reader.
struct Walked {
    // Video chunks counted by Walk, and those among them of size zero. emptyAt gets one entry per
    // video chunk, so its size equals frames.
    uint32_t frames = 0, empty = 0;
    uint64_t samples = 0;
    std::vector<bool> emptyAt; // per frame of the segment
};
// Opens the file and visits its chunks once, so the figures come from the chunks themselves and
// not from counts kept in a header. blockAlign is the bytes of one sample over all channels: 4 for
// 16 bit stereo.
Walked Walk(const std::string& file, uint32_t blockAlign)
{
    AviFile f;
    std::string error;
    Walked w;
    EXPECT_TRUE(f.open(file, error)) << error;
    f.walk(
        0,
        [&](const AviChunk& c) {
            if (c.video) {
                w.frames += 1;
                w.empty += c.size == 0;
                w.emptyAt.push_back(c.size == 0);
            } else {
                // Whatever is not video counts as sound. With blockAlign 4, a chunk of 4000 bytes
                // adds 1000 samples.
                w.samples += c.size / blockAlign;
            }
            return true;
        },
        error);
    return w;
}

// Splits at line feeds and drops them. A line feed at the very end gives no extra empty line, and
// a last line without one is still returned.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Returns the text after "key: " on the first line that begins so, among the lines before
// "events:". A key that is not there gives "<key missing>", which shows up in a failed comparison
// and which the test of the killed capture expects for "outcome".
std::string Fact(const std::string& report, const std::string& key)
{
    for (const std::string& line : Lines(report)) {
        if (line == "events:")
            break;
        // The colon and space belong to the match, so "disc 1" does not pick up a line for "disc
        // 10". rfind from position 0 tests the beginning of the line alone.
        if (line.rfind(key + ": ", 0) == 0)
            return line.substr(key.size() + 2);
    }
    return "<" + key + " missing>";
}

// One line of the event list. A line may stand for several occurrences: then frame is the first,
// lastFrame the last and times how many there were. The sums below add amount without multiplying
// it by times, so amount has to be the total of the line.
struct Event {
    double seconds;
    uint32_t frame;
    uint64_t amount;
    std::string what;
    uint32_t times = 1;
    uint32_t lastFrame = 0;
};
// Parses the lines after "events:". For example "0:01:02.040 frame 1551: 2 frames lost by the
// device" gives 62.04 seconds, frame 1551, amount 2 and the text "frames lost by the device".
// Lines of another shape are passed over without a failure, so the tests also check that enough
// events were found.
std::vector<Event> Events(const std::string& report)
{
    std::vector<Event> events;
    // The text of the event, group 7, ends at the first comma. The repeat, groups 9 and 10, is
    // recognised directly after that comma; anything else that follows is matched but not kept.
    const std::regex shape(
        R"((\d+):(\d\d):(\d\d)\.(\d\d\d) frame (\d+): (\d+ )?([^,]*)(, (\d+) times up to \S+ frame (\d+))?.*)");
    bool in = false;
    for (const std::string& line : Lines(report)) {
        if (line == "events:") {
            in = true;
            continue;
        }
        std::smatch m;
        if (!in || !std::regex_match(line, m, shape))
            continue;
        Event e;
        // Dividing by 1000.0 keeps the milliseconds; an integer division would drop them.
        e.seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
        e.frame = static_cast<uint32_t>(std::stoul(m[5]));
        // A line without a number in front, such as "frame lost by the device", stands for one.
        // Group 6 includes the space after the digits, where stoull stops.
        e.amount = m[6].matched ? std::stoull(m[6]) : 1;
        e.what = m[7];
        e.times = m[9].matched ? static_cast<uint32_t>(std::stoul(m[9])) : 1;
        // Without a repeat the event ends on the frame where it began, so callers can check both
        // ends without asking which kind of line it was.
        e.lastFrame = m[10].matched ? static_cast<uint32_t>(std::stoul(m[10])) : e.frame;
        events.push_back(e);
    }
    return events;
}

// The amounts of the events whose text begins with `what`.
uint64_t Sum(const std::vector<Event>& events, const std::string& what)
{
    // The match is on the beginning of the text, so "frame lost" does not include "frames lost"; a
    // caller that wants both adds two sums.
    uint64_t n = 0;
    for (const Event& e : events)
        if (e.what.rfind(what, 0) == 0)
            n += e.amount;
    return n;
}
// The prefixes cover the plurals too. Events of sound begin with "samples" and stay out, although
// they share the words "lost by the device" with those of frames.
bool IsFrameEvent(const Event& e) { return e.what.rfind("frame", 0) == 0 || e.what.rfind("empty frame", 0) == 0; }

// Adds to the recording fixture that the read-back is on again after each test, even one that
// switched it off and then stopped at a failed ASSERT.
class ArchivalRecord : public Recording {
protected:
    void TearDown() override
    {
        readBackOn = true;
        Recording::TearDown();
    }
};

} // namespace

TEST_F(ArchivalRecord, TheReportOfAFaultyCaptureTellsWhatItsFilesHoldAndWhereTheFaultsWere)
{
    sound(48000, 16, 2);
    // Frames of 40000 us over 80 seconds are 25 a second, 2000 in all. At 160x120 with 16 bits a
    // pixel each has 38400 bytes, about 77 MB together before the sound, which is why files of 50
    // MB give at least two segments.
    video(40000, 80);
    fileSize(50);
    TestPatternConfig().frameLossPercent = 1;
    TestPatternConfig().soundLossPercent = 1;
    TestPatternConfig().jitterUs = 8000;
    // The 320 ms this adds up to over the recording are 8 frame periods of 40 ms, enough for the
    // drift correction to have to act.
    TestPatternConfig().ppmOffset = 4000;
    capture();
    ASSERT_TRUE(responder->messages.size() == 1) << "only the question to start";

    const std::string report = ReadWholeFile(dir.file("cap.report.txt"));
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(Fact(report, "program"), std::string("KELDAR ") + KELDAR_VERSION);
    EXPECT_TRUE(
        std::regex_match(Fact(report, "start"),
                         std::regex(
                             R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} local, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
        << Fact(report, "start");
    EXPECT_NE(Fact(report, "end").find("UTC"), std::string::npos);
    EXPECT_EQ(Fact(report, "device"), "Faulty test pattern");
    EXPECT_EQ(Fact(report, "video format").rfind("160x120 YUY2 16 bit, 25.000 frames per second", 0), 0u)
        << Fact(report, "video format");
    EXPECT_EQ(Fact(report, "compressor"), "none (uncompressed frames)");
    EXPECT_EQ(Fact(report, "sound format"), "48000 Hz, 16 bit, stereo, PCM");
    EXPECT_EQ(Fact(report, "disc 1"), dir.file("cap.avi") + ", all its free space");
    EXPECT_EQ(Fact(report, "outcome"), "ended by the time limit of 80 seconds");

    // Every segment's figures are those of its file.
    uint32_t segments = 0, frames = 0, empty = 0;
    std::vector<bool> emptyAt;
    uint64_t samples = 0;
    // The name is built with a fixed "0" before n, so the loop must stay below 10. It ends at the
    // first number without a file.
    for (int n = 0; n < 10; ++n) {
        const std::string file = dir.file("cap.0" + std::to_string(n) + ".avi");
        if (!std::filesystem::exists(file))
            break;
        const Walked w = Walk(file, 4);
        char key[16];
        std::snprintf(key, sizeof key, "segment %02d", n);
        EXPECT_EQ(Fact(report, key), file + ", " + std::to_string(w.frames) + " frames, " + std::to_string(w.empty) +
                                         " empty frames, " + std::to_string(w.samples) + " sound samples, " +
                                         std::to_string(std::filesystem::file_size(file)) + " bytes, finished");
        // ffprobe counts the frames of the header, and passes over empty ones.
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 '" + file +
                             "'"),
                  std::to_string(w.frames) + "\n");
        EXPECT_EQ(Probe(file, "v").packets, w.frames - w.empty);
        EXPECT_EQ(Probe(file, "a").bytes / 4, w.samples);
        segments += 1;
        frames += w.frames;
        empty += w.empty;
        samples += w.samples;
        // Joins the segments, so that the index is the frame number within the whole recording, as
        // the events give it. If the first file holds 1200 frames, entry 1200 is the first frame
        // of the second file.
        emptyAt.insert(emptyAt.end(), w.emptyAt.begin(), w.emptyAt.end());
    }
    // With a single segment the numbering of frames across files would not be tested.
    ASSERT_GE(segments, 2u);
    EXPECT_EQ(Fact(report, "segments"), std::to_string(segments) + ", " + std::to_string(segments) + " finished");
    EXPECT_EQ(Fact(report, "total frames"), std::to_string(frames));
    EXPECT_EQ(Fact(report, "total empty frames"), std::to_string(empty));
    EXPECT_EQ(Fact(report, "total sound samples"), std::to_string(samples));

    // The events: every empty frame is one the device lost or the drift
    // correction inserted, at the frame and stream time the report says.
    const std::vector<Event> events = Events(report);
    uint64_t lost = 0, inserted = 0, removed = 0, soundLost = 0;
    for (const Event& e : events) {
        // Needed because "lost by the device" is also in the text of the sound events, whose
        // amounts are samples and not frames.
        const bool frame = IsFrameEvent(e);
        lost += frame && e.what.find("lost by the device") != std::string::npos ? e.amount : 0;
        inserted += frame && e.what.find("inserted by the drift") != std::string::npos ? e.amount : 0;
        removed += frame && e.what.find("removed by the drift") != std::string::npos ? e.amount : 0;
        soundLost += Sum({e}, "samples of sound lost by the device");
    }
    // One percent of 2000 frames is about 20; the bound leaves room for chance.
    EXPECT_GT(lost, 10u);
    EXPECT_GT(inserted + removed, 0u) << "4000 ppm over 80 s is 320 ms to correct";
    EXPECT_EQ(Fact(report, "frames lost by the device"), std::to_string(lost));
    // A lost frame and an inserted one each leave an empty frame in the files, a removed one
    // leaves none. With 20 lost and 8 inserted the files must hold 28 empty frames.
    EXPECT_EQ(lost + inserted, empty);
    EXPECT_GT(soundLost, 0u);
    EXPECT_EQ(soundLost, CaptureSamplesLost());
    EXPECT_EQ(Fact(report, "sound samples lost by the device"), std::to_string(soundLost));
    uint32_t placed = 0;
    for (const Event& e : events) {
        // Frame 100 covers 4.000 to 4.040 s, and a sound event that names it must lie in that
        // span. The 0.0005 allows for a time rounded to milliseconds.
        if (!IsFrameEvent(e)) {
            // Sound is placed by its own clock, within the frame named.
            EXPECT_GE(e.seconds + 0.0005, e.frame * 0.04) << e.what;
            EXPECT_LT(e.seconds, (e.frame + 1) * 0.04) << e.what;
            continue;
        }
        EXPECT_NEAR(e.seconds, e.frame * 0.04, 0.0015) << e.what;
        // A removed frame is not in any file, so there is no empty frame to look up at its number.
        if (e.what.find("removed") != std::string::npos)
            continue;
        // Indexing a vector<bool> checks no bounds, so the test has to stop here rather than read
        // past the end.
        ASSERT_LT(e.lastFrame, emptyAt.size());
        EXPECT_TRUE(emptyAt[e.frame]) << "frame " << e.frame << ": " << e.what;
        // For a repeated event the first and the last frame are looked up, not those between them.
        EXPECT_TRUE(emptyAt[e.lastFrame]) << "frame " << e.lastFrame << ": " << e.what;
        placed += 1;
    }
    // Keeps the loop above from passing merely because no event of an empty frame was parsed.
    EXPECT_GE(placed, 3u);
    for (const std::string& line : Lines(report.substr(report.find("\nevents:\n"))))
        if (line.find("by the drift") != std::string::npos) {
            // Looks at the raw lines, as an Event does not keep this part of the text. The error
            // must carry a sign and one decimal, such as "+20.5 ms".
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(sync error [+-]\d+\.\d ms)"))) << line;
        }

    // Each finished file was read back and its checksum kept.
    EXPECT_EQ(Fact(report, "read-back"), "every finished file read back, its checksum in the .md5 file of its folder");
    // With --quiet md5sum prints nothing for files that match, so the output is just the exit
    // status from echo. The cd is needed because the checksum file names its files without a
    // folder.
    EXPECT_EQ(RunCommand("cd '" + dir.path() + "' && md5sum -c --quiet cap.md5 2>&1; echo $?"), "0\n");
}

// Run only as the child of the next test, which kills it.
TEST_F(ArchivalRecord, DISABLED_CaptureUntilKilled)
{
    // An ASSERT that fails inside a helper returns from the helper alone; the macro makes the test
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(setUpCaptureUntilKilled());
    TestPatternConfig().frameLossPercent = 1;
    capture();
}

TEST_F(ArchivalRecord, TheReportOfAKilledCaptureHoldsItsEventsAndIsCompletedByTheRepair)
{
    const std::string folder = dir.file("killed");
    ASSERT_NO_FATAL_FAILURE(killWhileRecording("ArchivalRecord.DISABLED_CaptureUntilKilled", folder));

    // Cut short: the facts of the start and the events up to the kill.
    const std::string cut = ReadWholeFile(folder + "/cap.report.txt");
    // The outcome is not known before the capture ends, so a killed one leaves a report without
    // that line.
    EXPECT_EQ(Fact(cut, "outcome"), "<outcome missing>");
    const std::vector<Event> before = Events(cut);
    // Shows that events reach the file while the recording runs and not just at its end.
    EXPECT_GT(Sum(before, "frame lost by the device") + Sum(before, "frames lost by the device"), 0u);

    ASSERT_NO_FATAL_FAILURE(restartOn(folder));
    ASSERT_EQ(responder->messages.size(), 1u) << "the repair's message";

    const std::string report = ReadWholeFile(folder + "/cap.report.txt");
    EXPECT_EQ(Fact(report, "outcome").rfind("cut short, repaired when KELDAR started on ", 0), 0u);
    EXPECT_EQ(Fact(report, "device"), Fact(cut, "device"));
    uint32_t empty = 0;
    // The number of files is fixed here, and the count of segments checked below has to agree with
    // it.
    for (int n = 0; n < 3; ++n) {
        const std::string file = folder + "/cap.0" + std::to_string(n) + ".avi";
        const Walked w = Walk(file, 4);
        EXPECT_EQ(Fact(report, "segment 0" + std::to_string(n)),
                  file + ", " + std::to_string(w.frames) + " frames, " + std::to_string(w.empty) + " empty frames, " +
                      std::to_string(w.samples) + " sound samples, " +
                      std::to_string(std::filesystem::file_size(file)) + " bytes, finished");
        empty += w.empty;
    }
    EXPECT_EQ(Fact(report, "segments"), "3, 3 finished");
    // The events written before the kill are all still there.
    const std::vector<Event> after = Events(report);
    // The repair may neither drop an event nor add one.
    EXPECT_EQ(after.size(), before.size());
    // The 9 is the length of "\nevents:\n", so the search starts with the first event.
    for (const std::string& line : Lines(cut.substr(cut.find("\nevents:\n") + 9)))
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line;
    // Not an equality: the drift correction inserts empty frames too, and those are not in this
    // sum.
    EXPECT_LE(Sum(after, "frame lost by the device") + Sum(after, "frames lost by the device"), empty);
}

TEST_F(ArchivalRecord, ChecksumsOfAMultiDiscCaptureAreAcceptedByMd5sumAndFindAChangedFile)
{
    // 110 MB hold two files of 50 MB but not a third, so the recording has to go on to the second
    // disc. 130 seconds are 3250 frames of 38400 bytes, about 125 MB, enough to need that third
    // file.
    disc(0, dir.file("one/cap.avi"), 110);
    disc(1, dir.file("two/rec.avi"), 500);
    app->settings.discCount = 2;
    fileSize(50);
    video(40000, 130);
    capture();
    const std::string report = ReadWholeFile(dir.file("one/cap.report.txt"));
    EXPECT_EQ(Fact(report, "disc 2"), dir.file("two/rec.avi") + ", 500 MB to use");
    for (const char* name : {"one/cap.md5", "one/cap.report.txt", "two/rec.md5"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    // The numbers run on over the discs while the name is that of each disc's own path: after
    // cap.00 and cap.01 comes rec.02.
    EXPECT_EQ(filesIn(dir.file("two")), std::vector<std::string>{"rec.02.avi"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("two/rec.report.txt"))) << "one report, on the first disc";
    EXPECT_EQ(RunCommand("cd '" + dir.file("one") + "' && md5sum -c cap.md5 2>&1"), "cap.00.avi: OK\ncap.01.avi: OK\n");
    EXPECT_EQ(RunCommand("cd '" + dir.file("two") + "' && md5sum -c rec.md5 2>&1"), "rec.02.avi: OK\n");
    EXPECT_NE(report.find("cap.01.avi read back from the disc"), std::string::npos);

    const std::vector<std::string> series = {dir.file("one/cap.00.avi"), dir.file("one/cap.01.avi"),
                                             dir.file("two/rec.02.avi")};
    VerifyResult r = VerifySeries(series);
    EXPECT_EQ(r.matching, series);
    EXPECT_TRUE(r.differing.empty() && r.unreadable.empty() && r.unchecked.empty());

    // One byte of a frame changed, years later.
    {
        // Opening for reading and writing keeps the contents; for writing alone the file would be
        // cut to nothing. The block closes the stream, so the byte is in the file before the next
        // check. The byte it replaces must not already be 0x5a, or the checksum would still match.
        std::fstream f(dir.file("one/cap.01.avi"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100000);
        f.put('\x5a');
    }
    r = VerifySeries(series);
    EXPECT_EQ(r.differing, std::vector<std::string>{dir.file("one/cap.01.avi")});
    EXPECT_EQ(r.matching.size(), 2u);
    std::string caption;
    uint32_t style = 0;
    EXPECT_EQ(VerifyMessage(r, &caption, &style),
              "These files differ from their checksums, they are not as they were recorded:\r" +
                  dir.file("one/cap.01.avi"));
    EXPECT_EQ(caption, "Error");

    // From the menu, over the play list.
    for (size_t i = 0; i < series.size(); ++i)
        CopyField(app->play.playList[i].path, series[i].c_str());
    app->play.playFileCount = 3;
    // Drops the messages of the capture, so that the one counted next is from the menu command.
    responder->clear();
    window->onCommand(IDM_VERIFY_RECORDING);
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->texts()[0], VerifyMessage(r, &caption, &style));
}

TEST_F(ArchivalRecord, WithoutTheReadBackNoChecksumIsWrittenAndTheReportSaysSo)
{
    // Has to be set before the capture starts; TearDown turns it on again.
    readBackOn = false;
    video(40000, 4);
    capture();
    EXPECT_FALSE(std::filesystem::exists(dir.file("cap.md5")));
    EXPECT_EQ(Fact(ReadWholeFile(dir.file("cap.report.txt")), "not verified"), "(read-back off)");
}

TEST(Checksum, Md5OfKnownTextsAndTheLinesOfAChecksumFile)
{
    const std::pair<std::string, std::string> known[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    // Each text is hashed whole and in pieces, and both must give the known digest. For the empty
    // text the second loop does not run, so a digest without any Update is tested too.
    for (const auto& [text, hex] : known) {
        Md5 whole;
        whole.Update(text.data(), text.size());
        EXPECT_EQ(whole.HexDigest(), hex);
        Md5 pieces; // fed in odd pieces across the 64-byte blocks
        // Seven does not divide 64, so the tenth piece, bytes 63 to 69, straddles the first block
        // boundary. 1000 bytes leave 6 for the last piece, hence the min.
        for (size_t at = 0; at < text.size(); at += 7)
            pieces.Update(text.data() + at, std::min<size_t>(7, text.size() - at));
        EXPECT_EQ(pieces.HexDigest(), hex);
    }
    TempDir dir;
    const std::string sums = dir.file("x.md5");
    {
        std::ofstream out(sums);
        // Of the four lines two are valid: one with capital digits and a carriage return, one with
        // the asterisk of md5sum's binary mode and a space in the name. The second has no checksum
        // and the last has 31 digits instead of 32.
        out << "900150983CD24FB0D6963F7D28E17F72  a.avi\r\n"
            << "not a line\n"
            << "d41d8cd98f00b204e9800998ecf8427e *b c.avi\n"
            << "d41d8cd98f00b204e9800998ecf8427  short.avi\n";
    }
    std::vector<ChecksumEntry> entries;
    uint32_t error = 0;
    ASSERT_TRUE(ReadChecksumFile(sums, &entries, &error));
    ASSERT_EQ(entries.size(), 2u);
    // The digits come back in lower case, so they can be compared directly with what HexDigest
    // gives.
    EXPECT_EQ(entries[0].hex, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(entries[0].name, "a.avi");
    EXPECT_EQ(entries[1].name, "b c.avi");
    EXPECT_FALSE(ReadChecksumFile(dir.file("none.md5"), &entries, &error));
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));
    // The last argument limits the size: the file is longer than 10 bytes and is refused with
    // EFBIG instead of being read in part.
    EXPECT_FALSE(ReadChecksumFile(sums, &entries, &error, 10));
    EXPECT_EQ(error, static_cast<uint32_t>(EFBIG));

    // A read-back of a file gives md5sum's answer.
    {
        std::ofstream out(dir.file("data.bin"), std::ios::binary);
        // Seven is odd, so the low bytes run through all 256 values before they repeat, and i * 7
        // stays below 21 million, well within an int.
        for (int i = 0; i < 3000000; ++i)
            out.put(static_cast<char>(i * 7));
    }
    const FileChecksum disc = ChecksumFile(dir.file("data.bin"), true);
    ASSERT_TRUE(disc.ok);
    EXPECT_EQ(disc.bytes, 3000000u);
    EXPECT_EQ(disc.hex + "  " + dir.file("data.bin") + "\n", RunCommand("md5sum '" + dir.file("data.bin") + "'"));
    EXPECT_EQ(ChecksumFile(dir.file("gone.bin"), true).error, static_cast<uint32_t>(ENOENT));
}

TEST(Checksum, TheChecksumFileOfASegmentFollowsItsNaming)
{
    EXPECT_EQ(ChecksumFileOfSegment("/d/cap.03.avi"), "/d/cap.md5");
    EXPECT_EQ(ChecksumFileOfSegment("/d/cap.avi"), "/d/cap.md5");
    TempDir dir;
    // The temporary stream is closed at the end of the statement, so cap.md5 is in the folder when
    // the name is asked for. The test says nothing of cap07.avi without such a file beside it.
    std::ofstream(dir.file("cap.md5")) << "";
    EXPECT_EQ(ChecksumFileOfSegment(dir.file("cap07.avi")), dir.file("cap.md5")) << "8.3 naming";
}

// The read-back of the files left at the end, stopped by ESC, or failing
// on a file that went away: the report names what was not verified, and
// the status line the file that could not be read.
TEST_F(ArchivalRecord, FilesLeftUnreadAtTheEndAreReadWithProgressAndEscStopsIt)
{
    // ESC goes first and leaves no cap.md5; the pass with the read error writes one into the same
    // folder, where it would stand in the way of the check that there is none.
    for (const bool removeFirst : {false, true}) { // ESC, or cap.00.avi deleted before it is read
        SCOPED_TRACE(removeFirst ? "read error" : "ESC");
        video(40000, 80);
        fileSize(50);
        // Keeps the files unread until the capture has ended, so that both are still waiting when
        // the status line begins to show progress.
        holdReadBackForTesting = true;
        std::string progress;
        bool removed = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const std::string text = app->layout.statusText;
            // Waits for the first "Verifying" text and acts once: progress is filled from then on,
            // and later ticks return here.
            if (text.rfind("Verifying ", 0) != 0 || !progress.empty())
                return;
            progress = text;
            if (removeFirst) {
                removed = std::filesystem::remove(dir.file("cap.00.avi"));
                // Released after the file is gone; the other way round the read could begin before
                // the removal.
                holdReadBackForTesting = false;
            } else {
                SynthesizeEscape();
            }
        });
        watch.start(10);
        capture();
        watch.stop();
        // Set back on both ways out, since the ESC pass has not released it and later tests need
        // the read-back to run.
        holdReadBackForTesting = false;
        EXPECT_EQ(progress, "Verifying cap.00.avi: 0 % (1 more to read) - press ESC to stop");
        const std::string report = ReadWholeFile(dir.file("cap.report.txt"));
        if (removeFirst) {
            EXPECT_TRUE(removed);
            EXPECT_EQ(Fact(report, "not verified"), "cap.00.avi (read error)");
            EXPECT_NE(report.find("read-back error: " + dir.file("cap.00.avi") +
                                  " could not be read back after 0 bytes: No such file or directory"),
                      std::string::npos);
            EXPECT_NE(std::string(app->layout.statusText).find(", read-back error: cap.00.avi"), std::string::npos)
                << app->layout.statusText;
            // A file that cannot be read does not stop the rest: cap.01.avi is still read and gets
            // its checksum.
            EXPECT_EQ(RunCommand("cd '" + dir.path() + "' && md5sum -c cap.md5 2>&1"), "cap.01.avi: OK\n");
        } else {
            // After ESC both files count as not verified, the one being read as well as the one
            // waiting.
            EXPECT_EQ(Fact(report, "not verified"), "cap.00.avi cap.01.avi");
            EXPECT_FALSE(std::filesystem::exists(dir.file("cap.md5")));
        }
        responder->clear();
    }
}
