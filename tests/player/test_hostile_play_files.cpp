// Damaged copies of a small recording, chosen and played as a user would:
// each damage gets a message that names it (or the reader's own text for
// it) and a summary that does not call the playback fine; buffers are sized
// from the chunks in the file, whatever its headers suggest.
//
// KELDAR_WRITE_CORPUS=1 also writes the damaged first file of one case or
// two of each kind into the play file fuzz target's corpus
// (fuzz/corpus/play_file/hostile-NAME).
#include "playback_fixture.h"

#include <fstream>
#include <iterator>
#include <set>

#include "player/player_settings.h"

namespace {

using Bytes = std::string;

uint32_t get32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Where the parts of a file this program wrote lie.
size_t soundFormat(const Bytes& b) { return b.find("strf", b.find("auds")) + 8; }
size_t videoFormat(const Bytes& b) { return b.find("strf", b.find("vids")) + 8; }
size_t moviList(const Bytes& b) { return b.find("movi") - 8; }
// The header offset of every frame chunk, in file order.
std::vector<size_t> frames(const Bytes& b)
{
    std::vector<size_t> at;
    for (size_t p = moviList(b) + 12; p + 8 <= b.size() && b.compare(p, 4, "idx1") != 0;
         p += 8 + PadToEven(get32(b, p + 4)))
        if (b.compare(p, 4, "00db") == 0)
            at.push_back(p);
    return at;
}

// What a damage makes of the playback: refused by the reader with its
// message, or played, with the fatal messages on the way and the summary.
struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool refused = false;
    std::vector<std::string> fatal = {};
    std::string summary = "All files played back fine";
    bool everyFrame = true; // all frames of both files shown
    bool alone = false;     // played without the second file (which would not match its format)
};

const char* const Invalid = "This file is invalid!";
const char* const ErrorSummary = "There was an error at playback";

void saySoundIsMp3(Bytes& b)
{
    const size_t w = soundFormat(b);
    put16(b, w, 0x55);
}

std::vector<Case> cases()
{
    return {
        {"unchanged", [](Bytes&) {}},
        // The sound format, checked where it is read.
        {"sound_rate_ffffffff", [](Bytes& b) { put32(b, soundFormat(b) + 4, 0xFFFFFFFFu); }, true},
        {"sound_rate_0", [](Bytes& b) { put32(b, soundFormat(b) + 4, 0); }, true},
        {"sound_rate_500", [](Bytes& b) { put32(b, soundFormat(b) + 4, 500); }, true},
        {"sound_block_align_0", [](Bytes& b) { put16(b, soundFormat(b) + 12, 0); }, true},
        {"sound_channels_0", [](Bytes& b) { put16(b, soundFormat(b) + 2, 0); }, true},
        {"sound_byte_rate_wrong", [](Bytes& b) { put32(b, soundFormat(b) + 8, 12345); }, true},
        {"sound_mp3", saySoundIsMp3, true},
        // Suggestions of 16 MiB are only hints.
        {"suggested_16mib",
         [](Bytes& b) {
             put32(b, 32 + 28, 16u << 20);
             put32(b, b.find("vids") + 36, 16u << 20);
             put32(b, b.find("auds") + 36, 16u << 20);
         }},
        // Sizes that lose the walk through movi.
        {"odd_frame_size",
         [](Bytes& b) {
             const size_t f = frames(b)[2];
             put32(b, f + 4, get32(b, f + 4) + 1);
         },
         false,
         {"bigger block than header defines!"},
         ErrorSummary,
         false},
        {"short_frame_size",
         [](Bytes& b) {
             const size_t f = frames(b)[2];
             put32(b, f + 4, get32(b, f + 4) - 100);
         },
         false,
         {Invalid},
         ErrorSummary,
         false},
        {"zero_frame_sizes",
         [](Bytes& b) {
             for (size_t f : frames(b))
                 if (f > frames(b)[1])
                     put32(b, f + 4, 0);
         },
         false,
         {Invalid},
         ErrorSummary,
         false},
        // Raw frames under the name of a codec: the decoder refuses them.
        {"raw_frames_said_mjpg",
         [](Bytes& b) {
             put32(b, b.find("vids") + 4, FourCC("MJPG"));
             put32(b, videoFormat(b) + 16, FourCC("MJPG"));
         },
         false,
         {},
         ErrorSummary,
         false,
         true},
        {"raw_frames_said_h264",
         [](Bytes& b) {
             put32(b, b.find("vids") + 4, FourCC("H264"));
             put32(b, videoFormat(b) + 16, FourCC("H264"));
         },
         false,
         {},
         ErrorSummary,
         false,
         true},
        // Cut by a crash: sizes never patched, no index.
        {"cut_by_a_crash",
         [](Bytes& b) {
             put32(b, 4, 0);
             put32(b, moviList(b) + 4, 0);
             b.resize(b.find("idx1", moviList(b)));
         },
         false,
         {},
         "cut"},
    };
}

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void writeAll(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

TEST_F(PlaybackTest, DamagedCopiesOfARecordingSayWhatIsWrong)
{
    write({.width = 64, .height = 48, .frames = 12, .segments = 2});
    if (HasFatalFailure())
        return;
    const std::vector<std::string> originals = series.paths;
    const Bytes first = readAll(originals[0]);
    ASSERT_GE(frames(first).size(), 4u);
    const char* corpus = std::getenv("KELDAR_WRITE_CORPUS");
    const char* source = std::getenv("KELDAR_SOURCE_DIR");
    uint32_t honestChunk = 0;
    const std::set<std::string> kept{"sound_rate_ffffffff",  "sound_block_align_0", "sound_mp3",
                                     "suggested_16mib",      "short_frame_size",    "zero_frame_sizes",
                                     "raw_frames_said_mjpg", "cut_by_a_crash"};

    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Bytes damaged = first;
        c.damage(damaged);
        const std::string path = dir.file(std::string(c.name) + ".avi");
        writeAll(path, damaged);
        if (corpus && source && kept.count(c.name))
            writeAll(std::string(source) + "/fuzz/corpus/play_file/hostile-" + c.name, damaged);
        series.paths = {path, originals[1]};
        if (c.alone)
            series.paths.pop_back();
        closeWindow();
        responder->clear();
        shown.clear();

        const int result = play();
        const auto& m = responder->messages;
        if (c.refused) {
            EXPECT_EQ(result, -1);
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].text, "The file \n" + path + "\n does not exist or is invalid!");
            EXPECT_EQ(m[0].caption, "Invalid play file");
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m.front().text, "Do you want to start to play the files?");
        std::vector<std::string> fatal = {};
        for (const auto& r : m)
            if (r.caption == "Fatal error") {
                fatal.push_back(r.text);
                EXPECT_EQ(r.owner, app->mainWindow) << "the main window owns it";
            }
        EXPECT_EQ(fatal, c.fatal);
        EXPECT_EQ(m.back().caption, "Playback summary") << "the summary comes last";
        const std::string expected = c.summary == "cut"
                                         ? "The file(s) played back, but the file \n" + path + "\n ends cut off!"
                                         : c.summary;
        EXPECT_EQ(m.back().text, expected);
        if (c.everyFrame)
            EXPECT_EQ(shown.size(), 12u);
        else
            EXPECT_LT(shown.size(), 12u);

        if (std::string(c.name) == "unchanged")
            honestChunk = app->play.maxChunkSize;
        if (std::string(c.name) == "suggested_16mib") {
            EXPECT_EQ(app->play.maxChunkSize, honestChunk) << "the blocks are as large as for the honest file";
        }
        if (c.summary == "cut") {
            // Chosen in Player settings, it is taken with a word about it.
            responder->clear();
            app->play.playFileCount = 0;
            app->play.editMode = EditMode::AppendAfter;
            responder->fileAnswers.push_back({path});
            EXPECT_EQ(ChoosePlayFiles(app->mainWindow, {}), 1);
            ASSERT_EQ(responder->messages.size(), 1u);
            EXPECT_EQ(responder->messages[0].text,
                      "The file \n" + path +
                          "\n was not closed by its recording: it plays up to its last whole frame.");
            EXPECT_EQ(responder->messages[0].caption, "Information");
            EXPECT_EQ(app->play.playFileCount, 1);
        }
    }
}

// A reader error met while filling, before the user has been asked, is told
// after the question, on the main window.
TEST_F(PlaybackTest, AnErrorWhileFillingIsToldAfterTheStartQuestion)
{
    write({.width = 64, .height = 48, .frames = 6, .segments = 1});
    Bytes b = readAll(series.paths[0]);
    const size_t f = frames(b)[0];
    put32(b, f + 4, get32(b, f + 4) - 100);
    writeAll(series.paths[0], b);
    ASSERT_EQ(play(), 0);
    const std::vector<std::string> expected{"Do you want to start to play the files?", Invalid, ErrorSummary};
    EXPECT_EQ(responder->texts(), expected);
    EXPECT_EQ(responder->messages[1].owner, app->mainWindow);
}

} // namespace
