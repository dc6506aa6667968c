// The play-file reader over small hand-built files: what it accepts, what
// it parses, what it refuses (damaged and hostile headers among them), the
// aligned first block, and the compatibility check of a list.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_state.h"
#include "avi_builder.h"
#include "player/play_file.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"
#include "support/temp_dir.h"

namespace {

// Builds small AVI files in memory from a layout description, writes them to a temporary directory
// and runs them through OpenPlayFile or CheckPlayList. The checks then look in two places: the
// entry in the app state's play list that the reader filled, and the messages that the responder
// collected. A table of cases covers acceptance and refusal, while separate tests cover the parsed
// fields, the buffer sizes, the block kept in memory and lists of several files. The entries and
// the open handles live in global state, so the fixture resets that state around each test, and
// loops clear the collected messages between rounds.
size_t Find(const std::string& bytes, const char* tag, size_t from = 0) { return bytes.find(tag, from); }

// Overwrites four bytes in the host's byte order, which has to be little-endian to match RIFF. The
// position usually comes from Find plus an offset, so the tag must be present: npos + 4 wraps
// round to 3 and would hit the RIFF header instead.
void Patch32(std::string& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

// The refusal is compared as a whole string, line breaks included, so a change of the program's
// wording has to be repeated here.
std::string InvalidText(const std::string& path) { return "The file \n" + path + "\n does not exist or is invalid!"; }

// Shared by the table of cases and the list tests, which derive from it and rely on its reset
// state, temporary directory and responder.
class PlayFileTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override
    {
        // Closing comes first because the handles and blocks to release are found through the
        // entries that the reset then clears.
        ClosePlayFiles();
        ResetAppState();
    }

    // The default name is the same for each call, so a later file replaces the earlier one in a
    // test. Tests that need several files at once pass their own names.
    std::string write(const std::string& bytes, const std::string& name = "play.avi")
    {
        const std::string path = dir.file(name);
        WriteWholeFile(path, bytes);
        return path;
    }

    // The path is a temporary that lives until the call returns, so it can be passed as a plain
    // pointer. With keep false the file is only parsed and its handle is closed again.
    bool open(const std::string& bytes, bool keep = false, int place = 0)
    {
        return OpenPlayFile(nullptr, write(bytes).c_str(), place, keep);
    }

    PlayFileEntry& entry(int place = 0) { return app->playList[place]; }
    // Copies the header out of the entry's stored format instead of casting a pointer, so nothing
    // is assumed about its alignment. Any codec data or colour table behind the first 40 bytes is
    // left out.
    BITMAPINFOHEADER format(int place = 0)
    {
        BITMAPINFOHEADER h;
        std::memcpy(&h, entry(place).videoFormat, sizeof h);
        return h;
    }

    TempDir dir;
    ScopedResponder responder;
};

// One file to open and the verdict expected. A case can act at two stages: on the layout, where
// the builder still writes sizes that fit, and on the finished bytes, where a size can be made to
// lie.
struct Case {
    // Also becomes the test's name once other characters are turned into underscores, so two names
    // must still differ after that.
    const char* name;
    std::function<void(AviLayout&)> layout;
    // May be empty; the test checks before calling it.
    std::function<void(std::string&)> damage;
    bool accepted;
};

// The default stream, which the parsing test below reads back as 8000 Hz, 16 bit, 2 bytes per
// sample block.
AudioStream Pcm() { return AudioStream{}; }

// Each row starts from a fresh default layout, so it states only what differs from a file that is
// accepted.
const Case Cases[] = {
    {"plain uncompressed video", [](AviLayout&) {}, {}, true},
    {"video with PCM sound", [](AviLayout& s) { s.audio = {Pcm()}; }, {}, true},
    {"compressed video with a decompressor", [](AviLayout& s) { s.video[0].compression = FourCC("MJPG"); }, {}, true},
    {"compressed video without a decompressor",
     [](AviLayout& s) { s.video[0].compression = FourCC("QQQQ"); },
     {},
     false},
    {"not RIFF", [](AviLayout&) {}, [](std::string& f) { f[0] = 'X'; }, false},
    {"RIFF but not AVI", [](AviLayout&) {}, [](std::string& f) { f[8] = 'W'; }, false},
    {"movi directly after hdrl", [](AviLayout& s) { s.between.clear(); }, {}, false},
    {"two chunks between hdrl and movi",
     [](AviLayout& s) {
         s.between = {{"LIST", "INFOxxxx"}, {"JUNK", std::string(8, '\0')}};
     },
     {},
     false},
    {"any one chunk between hdrl and movi",
     [](AviLayout& s) {
         // A LIST passes here as the JUNK chunk does elsewhere: the number of chunks in this place
         // decides, not their kind. None and two are both refused.
         s.between = {{"LIST", "INFOxxxx"}};
     },
     {},
     true},
    {"no stream at all", [](AviLayout& s) { s.video.clear(); }, {}, false},
    {"audio only", [](AviLayout& s) { s.video.clear(), s.audio = {Pcm()}; }, {}, false},
    {"two video streams", [](AviLayout& s) { s.video.push_back(VideoStream{}); }, {}, false},
    {"two audio streams",
     [](AviLayout& s) {
         s.audio = {Pcm(), Pcm()};
     },
     {},
     false},
    {"five video streams do not pass for sound", [](AviLayout& s) { s.video.resize(5); }, {}, false},
    {"odd chunk in hdrl skipped by size + 9",
     [](AviLayout& s) {
         // Five data bytes need a pad byte, so the next chunk starts 8 + 5 + 1 = 14 bytes on,
         // which is the size + 9 of the name. A step without the pad would read the following
         // header one byte early.
         s.hdrlExtra = {{"ODDS", "12345"}};
     },
     {},
     true},
    {"empty chunk in hdrl",
     [](AviLayout& s) {
         // With no data the walk must still move on by the 8 bytes of the chunk header, or it
         // would stay on the same chunk.
         s.hdrlExtra = {{"NULL", ""}};
     },
     {},
     true},
    {"a million empty chunks before movi",
     [](AviLayout& s) {
         // At 8 bytes each these make 8 MB of header. One such chunk is accepted in the case
         // before, so it is their number or total size that gets the file refused.
         s.hdrlExtra.assign(1000000, {"NULL", ""});
     },
     {},
     false},
    {"strl whose first sub-chunk is not strh is skipped",
     [](AviLayout& s) {
         // The explicit length of 12 is needed because the literal contains NUL bytes: without it
         // the string would end after "strlJUNK" and lose the sub-chunk's size field.
         s.hdrlExtra = {{"LIST", std::string("strlJUNK\0\0\0\0", 12)}};
     },
     {},
     true},
    {"64-byte strh", [](AviLayout& s) { s.video[0].strhSize = 64; }, {}, true},
    {"rate 0", [](AviLayout& s) { s.video[0].rate = 0; }, {}, false},
    {"scale 0", [](AviLayout& s) { s.video[0].scale = 0; }, {}, false},
    {"frame time rounding to 0", [](AviLayout& s) { s.video[0].rate = 4000000; }, {}, false},
    {"width 0", [](AviLayout& s) { s.video[0].width = 0; }, {}, false},
    {"height 0", [](AviLayout& s) { s.video[0].height = 0; }, {}, false},
    {"bit count 0", [](AviLayout& s) { s.video[0].bits = 0; }, {}, false},
    {"width beyond 16384", [](AviLayout& s) { s.video[0].width = 16385; }, {}, false},
    {"height beyond 16384", [](AviLayout& s) { s.video[0].height = -16385; }, {}, false},
    {"width of 16384", [](AviLayout& s) { s.video[0].width = 16384; }, {}, true},
    {"top-down picture", [](AviLayout& s) { s.video[0].height = -24; }, {}, true},
    {"format chunk shorter than a BITMAPINFOHEADER", [](AviLayout& s) { s.video[0].formatSize = 36; }, {}, false},
    {"biSize beyond the format chunk", [](AviLayout& s) { s.video[0].biSize = 44; }, {}, false},
    {"biSize below a BITMAPINFOHEADER", [](AviLayout& s) { s.video[0].biSize = 12; }, {}, false},
    {"codec data behind the header",
     [](AviLayout& s) { s.video[0].biSize = 48, s.video[0].formatSize = 48; },
     {},
     true},
    {"colour table beyond the format chunk",
     [](AviLayout& s) { s.video[0].bits = 8, s.video[0].clrUsed = 16; },
     {},
     false},
    {"implied colour table missing", [](AviLayout& s) { s.video[0].bits = 8; }, {}, false},
    {"colour table inside the format chunk",
     [](AviLayout& s) { s.video[0].bits = 8, s.video[0].clrUsed = 16, s.video[0].formatSize = 40 + 64; },
     {},
     true},
    {"format chunk beyond the window", [](AviLayout& s) { s.video[0].formatSize = 1100; }, {}, false},
    {"format chunk larger than its field", [](AviLayout& s) { s.video[0].formatSize = 900; },
     [](std::string& f) { Patch32(f, Find(f, "strf") + 4, 1069); }, false},
    {"strh beyond the window", [](AviLayout&) {}, [](std::string& f) { Patch32(f, Find(f, "strh") + 4, 1000); }, false},
    {"strh size near 2^32", [](AviLayout&) {}, [](std::string& f) { Patch32(f, Find(f, "strh") + 4, 0xFFFFFFF8u); },
     false},
    {"audio format beyond the window", [](AviLayout& s) { s.audio = {Pcm()}; },
     [](std::string& f) { Patch32(f, Find(f, "strf", Find(f, "auds")) + 4, 0xFFFFFFF0u); }, false},
    {"hdrl chunk size near 2^32",
     [](AviLayout& s) {
         // The size is patched after building. In 32-bit arithmetic 0xFFFFFFFF + 9 wraps to 8, so
         // a walk that adds that way would step just past this header and carry on as if the chunk
         // were sound.
         s.hdrlExtra = {{"HUGE", "12"}};
     },
     [](std::string& f) { Patch32(f, Find(f, "HUGE") + 4, 0xFFFFFFFFu); }, false},
    {"stream list size near 2^32", [](AviLayout&) {},
     [](std::string& f) { Patch32(f, Find(f, "strl") - 4, 0xFFFFFFFEu); }, false},
    {"chunk before movi of size near 2^32", [](AviLayout&) {},
     [](std::string& f) { Patch32(f, Find(f, "JUNK") + 4, 0xFFFFFFFFu); }, false},
    {"hdrl size near 2^32", [](AviLayout&) {}, [](std::string& f) { Patch32(f, 16, 0xFFFFFFF0u); }, false},
    {"movi chunk of size near 2^32", [](AviLayout&) {},
     [](std::string& f) { Patch32(f, Find(f, "00db") + 4, 0xFFFFFFFFu); }, true},
    {"file ending inside the walk", [](AviLayout&) {}, [](std::string& f) { f.resize(200); }, false},
    {"file ending before movi", [](AviLayout&) {}, [](std::string& f) { f.resize(Find(f, "movi") - 4); }, false},
    // No first chunk header to read: refused here rather than by the reader.
    {"movi list as the last thing in the file", [](AviLayout& s) { s.movi.clear(), s.idx1 = false; }, {}, false},
    {"empty movi list before idx1", [](AviLayout& s) { s.movi.clear(); }, {}, true},
};

class OpenPlayFileCases : public PlayFileTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OpenPlayFileCases, AcceptsOrRefusesWithItsMessage)
{
    const Case& c = GetParam();
    AviLayout layout;
    // The layout must be changed before the build and the bytes damaged after it, otherwise the
    // builder would write matching sizes over the damage.
    c.layout(layout);
    std::string bytes = BuildAvi(layout);
    if (c.damage)
        c.damage(bytes);
    const std::string path = write(bytes);
    EXPECT_EQ(OpenPlayFile(nullptr, path.c_str(), 0, false), c.accepted);
    // Holds for accepted files too, since keep is false. The unary plus hands the macro a copy of
    // the value instead of a reference to the record's member; the checks below do the same.
    EXPECT_EQ(+entry().file, INVALID_HANDLE_VALUE) << "validation never keeps a file open";
    if (c.accepted) {
        EXPECT_TRUE(responder->messages.empty());
    } else {
        // An assertion rather than an expectation, because the lines after it index the first
        // message.
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text, InvalidText(path));
        EXPECT_EQ(responder->messages[0].caption, "Invalid play file");
        EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OpenPlayFileCases, ::testing::ValuesIn(Cases), [](const auto& info) {
    // Test names may hold only letters, digits and underscores, so "64-byte strh" becomes
    // "64_byte_strh".
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// These files are well formed, so they pass the structural checks and get a message of their own
// that names the depth. A bit count of 0 is different: the table above expects the general refusal
// for it.
TEST_F(PlayFileTest, UncompressedPicturesTheDrawingCannotShowAreRefusedByTheirFormat)
{
    for (const uint16_t bits : {15, 48, 64, 255}) {
        SCOPED_TRACE(bits);
        // Messages pile up in the responder, and the comparison below expects those of this depth
        // alone.
        responder->clear();
        AviLayout layout;
        layout.video[0].bits = bits;
        const std::string path = write(BuildAvi(layout));
        EXPECT_FALSE(OpenPlayFile(nullptr, path.c_str(), 0, false));
        EXPECT_EQ(responder->texts(),
                  std::vector<std::string>{"The file \n" + path + "\n holds uncompressed RGB pictures of " +
                                           std::to_string(bits) + " bits per pixel, a format KELDAR cannot show!"});
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].caption, "Format error");
    }
    // The depths it shows pass.
    for (const uint16_t bits : {16, 24, 32}) {
        responder->clear();
        AviLayout layout;
        layout.video[0].bits = bits;
        EXPECT_TRUE(OpenPlayFile(nullptr, write(BuildAvi(layout)).c_str(), 0, false)) << bits;
    }
}

TEST_F(PlayFileTest, AMissingFileIsRefused)
{
    // The name is only composed and nothing is written to it. The refusal reads the same as for a
    // damaged file.
    const std::string path = dir.file("none.avi");
    EXPECT_FALSE(OpenPlayFile(nullptr, path.c_str(), ScratchEntry, false));
    EXPECT_EQ(responder->texts(), std::vector<std::string>{InvalidText(path)});
}

TEST_F(PlayFileTest, HeadersAreParsedIntoTheEntry)
{
    AviLayout layout;
    layout.video[0].handler = FourCC("DIB ");
    layout.audio = {Pcm()};
    ASSERT_TRUE(open(BuildAvi(layout), false, ScratchEntry));
    const PlayFileEntry& e = entry(ScratchEntry);
    EXPECT_EQ(+e.streamFlags, PLAY_VIDEO | PLAY_AUDIO);
    EXPECT_EQ(+e.mainHeader.dwMicroSecPerFrame, 40000u);
    EXPECT_EQ(+e.videoHeader.fccHandler, FourCC("DIB "));
    // The 16-bit rectangle of a 56-byte strh, sign-extended.
    EXPECT_EQ(+e.videoHeader.rcFrame.left, -1);
    EXPECT_EQ(+e.videoHeader.rcFrame.top, 2);
    EXPECT_EQ(+e.videoHeader.rcFrame.right, 32);
    EXPECT_EQ(+e.videoHeader.rcFrame.bottom, 24);
    // A row is 32 * 3 = 96 bytes, already a multiple of four, so no row padding enters the 2304
    // bytes.
    EXPECT_EQ(format(ScratchEntry).biSizeImage, 32u * 24 * 3) << "recomputed";
    // A 16-byte audio format still gives the whole record, extra size 0.
    EXPECT_EQ(+e.audioFormat.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(+e.audioFormat.nSamplesPerSec, 8000u);
    EXPECT_EQ(+e.audioFormat.nBlockAlign, 2);
    EXPECT_EQ(+e.audioFormat.wBitsPerSample, 16);
    EXPECT_EQ(+e.audioFormat.cbSize, 0);
    EXPECT_EQ(+e.audioHeader.fccType, FourCC("auds"));
    EXPECT_EQ(+e.chunkHeader.ckid, FourCC("00db"));
    EXPECT_EQ(+e.chunkHeader.cksize, 32u * 24 * 3);

    // Two bytes more than the 16 of a plain PCM format make room for a cbSize in the file itself.
    // The entry must still say 0.
    layout.audio[0].formatSize = 18;
    // Goes to place 0 this time, so the check below reads a different entry from the one above.
    ASSERT_TRUE(open(BuildAvi(layout)));
    EXPECT_EQ(+entry().audioFormat.cbSize, 0) << "whatever the file says";
}

TEST_F(PlayFileTest, A64ByteStreamHeaderIsCopiedUnchanged)
{
    AviLayout layout;
    // The fields before the rectangle take 48 bytes. Four 16-bit sides bring the header to 56
    // bytes and four 32-bit sides to 64, so at this size there is nothing to widen.
    layout.video[0].strhSize = 64;
    layout.video[0].rect16 = {-300, 5, 640, 480};
    ASSERT_TRUE(open(BuildAvi(layout)));
    const RECT r = entry().videoHeader.rcFrame;
    EXPECT_EQ(+r.left, -300);
    EXPECT_EQ(+r.top, 5);
    EXPECT_EQ(+r.right, 640);
    EXPECT_EQ(+r.bottom, 480);
}

TEST_F(PlayFileTest, FrameTimeIsWholeMicroseconds)
{
    // The time is scale * 1000000 / rate, rounded to the nearest microsecond: 1001 * 1000000 /
    // 30000 = 33366.67 gives 33367. The last row is the edge: 0.5 rounds up to 1 and passes, while
    // the rate of 4000000 in the table above gives 0.25, rounds to 0 and is refused.
    const struct {
        uint32_t rate, scale;
        double frameTime;
    } rates[] = {{25, 1, 40000}, {30000, 1001, 33367}, {2997, 100, 33367}, {1, 1, 1000000}, {2000000, 1, 1}};
    for (const auto& r : rates) {
        AviLayout layout;
        layout.video[0].rate = r.rate;
        layout.video[0].scale = r.scale;
        ASSERT_TRUE(open(BuildAvi(layout))) << r.rate << "/" << r.scale;
        EXPECT_EQ(+entry().frameTime, r.frameTime) << r.rate << "/" << r.scale;
    }
}

TEST_F(PlayFileTest, TheChunkScanOnlyRaisesTheSuggestedBufferSize)
{
    AviLayout layout;
    layout.movi = {{"00db", std::string(100, 'a')}, {"JUNK", std::string(5000, 0)}, {"01wb", std::string(1001, 'b')}};
    // Far above all three chunks, so a scan that replaced the header's value instead of raising it
    // would show here.
    layout.suggestedBufferSize = 100000;
    ASSERT_TRUE(open(BuildAvi(layout)));
    EXPECT_EQ(+entry().mainHeader.dwSuggestedBufferSize, 100000u) << "smaller chunks keep the header's value";

    // Now the header's value is below the chunks. The sound chunk of 1001 bytes counts as 1002,
    // and the larger JUNK of 5000 must not win.
    layout.suggestedBufferSize = 10;
    ASSERT_TRUE(open(BuildAvi(layout)));
    EXPECT_EQ(+entry().mainHeader.dwSuggestedBufferSize, 1002u) << "an odd chunk counts with its pad byte; JUNK not";

    // Only the first 60 chunks that are not JUNK are looked at.
    layout.movi.assign(60, Chunk{"00db", std::string(50, 'c')});
    // The 61st chunk is the large one. If the scan reached it, the result would be 4000 instead of
    // 50.
    layout.movi.push_back({"00db", std::string(4000, 'd')});
    ASSERT_TRUE(open(BuildAvi(layout)));
    EXPECT_EQ(+entry().mainHeader.dwSuggestedBufferSize, 50u);

    // A list inside movi is one chunk of its whole size; idx1 ends the scan.
    layout.movi = {{"LIST", "rec " + std::string(300, 'e')}};
    ASSERT_TRUE(open(BuildAvi(layout)));
    // The 4 bytes of the list type plus 300 of content. The header's value is still the 10 set
    // above, so it plays no part.
    EXPECT_EQ(+entry().mainHeader.dwSuggestedBufferSize, 304u);
}

TEST_F(PlayFileTest, BlocksAreSizedFromTheChunksFoundNotFromTheHeaders)
{
    // 32 x 24 pictures: 2304 bytes uncompressed; a compressed frame is
    // bounded by twice the picture at 32 bits and 64 KiB for headers.
    const uint32_t picture = 32 * 24 * 3, compressedBound = 2 * 32 * 24 * 4 + 65536;
    // NO_INDEX only leaves out idx1, while CUT also sets the sizes of the RIFF header and the movi
    // list to zero.
    enum Index { INDEXED, NO_INDEX, CUT };
    const struct {
        const char* name;
        uint32_t compression;
        std::vector<Chunk> movi;
        uint32_t suggested;
        Index index;
        // The chunkBytes of the entry. With an index the largest chunk listed decides and the
        // header's hint is ignored, even at 16 MiB. Without one, the hint counts only between
        // twice the first chunks and the bound: 1000 is taken, but a hint of 0 gives 2 * 100 =
        // 200.
        uint32_t expected;
    } cases[] = {
        {"an index: exactly its largest chunk",
         BI_RGB,
         {{"00db", std::string(picture, 'v')}},
         16u << 20,
         INDEXED,
         picture},
        {"an index with a larger sound chunk",
         BI_RGB,
         {{"00db", std::string(picture, 'v')}, {"01wb", std::string(5000, 's')}},
         0,
         INDEXED,
         5000},
        {"compressed, indexed", FourCC("MJPG"), {{"00dc", std::string(100, 'c')}}, 16u << 20, INDEXED, 100},
        {"compressed, no index: twice the first chunks",
         FourCC("MJPG"),
         {{"00dc", std::string(100, 'c')}},
         0,
         NO_INDEX,
         200},
        {"compressed, no index: the header's hint",
         FourCC("MJPG"),
         {{"00dc", std::string(100, 'c')}},
         1000,
         NO_INDEX,
         1000},
        {"compressed, no index: a hint beyond a frame",
         FourCC("MJPG"),
         {{"00dc", std::string(100, 'c')}},
         16u << 20,
         NO_INDEX,
         compressedBound},
        {"cut: uncompressed frames never beyond a picture",
         BI_RGB,
         {{"00db", std::string(picture, 'v')}},
         16u << 20,
         CUT,
         picture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AviLayout layout;
        layout.video[0].compression = c.compression;
        // Present in each case, also where movi holds no sound, so that the "01wb" chunk of the
        // second case belongs to a declared stream.
        layout.audio = {AudioStream{}};
        layout.movi = c.movi;
        layout.suggestedBufferSize = c.suggested;
        layout.idx1 = c.index == INDEXED;
        std::string bytes = BuildAvi(layout);
        // The tag found is the list's type, which follows "LIST" and the size. Going back 8 bytes
        // gives the start of the list, and its size field is then at movi + 4.
        const size_t movi = bytes.find("movi") - 8;
        if (c.index == CUT) {
            const uint32_t zero = 0;
            std::memcpy(&bytes[4], &zero, 4);
            std::memcpy(&bytes[movi + 4], &zero, 4);
        }
        ASSERT_TRUE(open(bytes));
        EXPECT_EQ(+entry().chunkBytes, c.expected);
        EXPECT_EQ(+entry().cut, c.index == CUT ? 1 : 0);
        // The index follows the movi list directly, so its tag marks the end. Without an index the
        // list runs to the end of the file, also when its own size says zero.
        EXPECT_EQ(+entry().moviEnd, c.index == INDEXED ? bytes.find("idx1") : bytes.size()) << "the movi list's end";
    }
}

TEST_F(PlayFileTest, KeptOpenWithTheAlignedBlockOfTheFirstChunk)
{
    AviLayout layout;
    // Places the data of the first chunk, so its 8-byte header starts at 2052, as the assertion
    // below confirms. 2060 is no multiple of a sector, which gives the aligned read an offset to
    // report.
    layout.firstDataAt = 2060;
    std::string bytes = BuildAvi(layout);
    ASSERT_EQ(bytes.substr(2052, 4), "00db");
    // Has to be set before the file is opened, since the block is read during that call.
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    const std::string path = write(bytes);
    ASSERT_TRUE(OpenPlayFile(nullptr, path.c_str(), 0, true));
    const PlayFileEntry& e = entry();
    // Asks for the volume's sector size separately, so the test does not depend on the disc that
    // holds the temporary directory.
    RefreshDiscSpace(path.c_str(), ScratchDisc);
    ASSERT_EQ(+e.blockSize, app->discs[ScratchDisc].bytesPerSector) << "the sector size of the file's volume";
    if (e.blockSize == 512) {
        EXPECT_EQ(+e.firstBlockOffset, 12u) << "the block at 2048";
    }
    // With 512-byte sectors the block starts at 2048 and the offset is 12. With 4096-byte sectors
    // it starts at 0 and the offset is the full 2060.
    EXPECT_EQ(+e.firstBlockOffset, 2060 % e.blockSize);
    ASSERT_NE(+e.firstBlock, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e.firstBlock) % PageSize(), 0u);
    const size_t blockStart = 2060 - e.firstBlockOffset;
    // The file may end inside the block, above all with large sectors. Then only the bytes up to
    // its end count as filled.
    const size_t valid = std::min<size_t>(e.blockSize, bytes.size() - blockStart);
    EXPECT_EQ(+e.firstBlockFill, valid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.firstBlock), valid), bytes.substr(blockStart, valid));
    ASSERT_NE(+e.file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(e.file, 0, FILE_CURRENT), static_cast<int64_t>(blockStart + valid))
        << "positioned just behind the block";
    EXPECT_TRUE(responder->messages.empty());

    ClosePlayFiles();
    // The reference still points into the play list, so it shows the entry as the closing left it.
    EXPECT_EQ(+e.file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(+e.firstBlock, nullptr);
}

TEST_F(PlayFileTest, KeepingOpenFailsWithoutAMessage)
{
    app->playFileCount = 1;
    const std::string path = write(BuildAvi(AviLayout{}));
    CopyField(app->playList[0].path, path.c_str());
    // Readable for the parse, gone for the reopen that keeps it open.
    ASSERT_TRUE(OpenPlayFile(nullptr, path.c_str(), 0, false));
    DeleteFile(path.c_str());
    EXPECT_FALSE(OpenPlayFile(nullptr, path.c_str(), 0, true));
    EXPECT_EQ(responder->messages.size(), 1u) << "the missing file itself is reported by the parse";
}

class PlayListTest : public PlayFileTest {
protected:
    // Writes one file per layout and enters it in the play list under the same index. Callers that
    // use it more than once must clear the paths first, or the indices of the two would no longer
    // agree.
    void list(const std::vector<AviLayout>& layouts)
    {
        // Entries of a longer list before this one keep their old paths. The count is what keeps
        // them out of the check.
        app->playFileCount = static_cast<int>(layouts.size());
        for (size_t i = 0; i < layouts.size(); ++i) {
            paths.push_back(write(BuildAvi(layouts[i]), "f" + std::to_string(i) + ".avi"));
            CopyField(app->playList[i].path, paths.back().c_str());
        }
    }
    std::vector<std::string> paths;
};

TEST_F(PlayListTest, CompatibilityIsCheckedAgainstTheFirstFile)
{
    AviLayout base;
    base.video[0].handler = FourCC("DIB ");
    // Returns a changed copy of the base, so each file differs from it only in what the row names.
    const auto with = [&](auto change) {
        AviLayout s = base;
        change(s);
        return s;
    };
    const AviLayout withSound = with([](AviLayout& s) { s.audio = {Pcm()}; });
    const struct {
        const char* name;
        std::vector<AviLayout> files;
        // Index of the file that the message must name. Sound is not judged alike both ways: it
        // may appear in a later file when the first has none, but a first file with sound requires
        // it in the later ones.
        int differing; // -1: compatible
    } lists[] = {
        {"an empty list", {}, -1},
        {"another frame rate", {base, with([](AviLayout& s) { s.video[0].rate = 30; })}, -1},
        {"another compression code, same handler",
         {base, with([](AviLayout& s) { s.video[0].compression = FourCC("MJPG"); })},
         -1},
        {"sound only in a later file", {base, withSound}, -1},
        {"another handler", {base, base, with([](AviLayout& s) { s.video[0].handler = FourCC("XVID"); })}, 2},
        {"another width", {base, with([](AviLayout& s) { s.video[0].width = 64; })}, 1},
        {"another height", {base, with([](AviLayout& s) { s.video[0].height = 48; })}, 1},
        {"another depth", {base, with([](AviLayout& s) { s.video[0].bits = 16; })}, 1},
        {"no sound in a later file", {withSound, base}, 1},
        {"another sample rate", {withSound, with([](AviLayout& s) { s.audio = {Pcm()}, s.audio[0].rate = 11025; })}, 1},
        {"another channel count",
         {withSound, with([](AviLayout& s) { s.audio = {Pcm()}, s.audio[0].channels = 2; })},
         1},
        {"another audio handler",
         {withSound, with([](AviLayout& s) { s.audio = {Pcm()}, s.audio[0].handler = FourCC("abcd"); })},
         1},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        responder->clear();
        paths.clear();
        list(l.files);
        EXPECT_EQ(CheckPlayList(nullptr, false), l.differing < 0 ? 0 : -1);
        if (l.differing < 0) {
            EXPECT_TRUE(responder->messages.empty());
            // A compatible list leaves no message, so the checks below would have nothing to
            // index.
            continue;
        }
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text,
                  "The file \n" + paths[l.differing] + "\n does not match the format of the previous files!");
        EXPECT_EQ(responder->messages[0].caption, "incompatible files");
        EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
    }
}

TEST_F(PlayListTest, KeepOpenOpensEveryFileAndAnyFailureClosesThemAll)
{
    list({AviLayout{}, AviLayout{}, AviLayout{}});
    ASSERT_EQ(CheckPlayList(nullptr, true), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(+entry(i).file, INVALID_HANDLE_VALUE);
        EXPECT_NE(+entry(i).firstBlock, nullptr);
    }
    EXPECT_TRUE(app->playFilesOpen);
    // Closed before the third file is rewritten, so the second check starts with no handles or
    // blocks left over from the first.
    ClosePlayFiles();
    EXPECT_FALSE(app->playFilesOpen);

    std::string broken = BuildAvi(AviLayout{});
    broken[0] = 'X';
    // Written to the path already in the play list. The two files before it are still good, so the
    // check below shows that they are closed as well when a later one fails.
    WriteWholeFile(paths[2], broken);
    EXPECT_EQ(CheckPlayList(nullptr, true), -1);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{InvalidText(paths[2])}) << "the first rejection only";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(+entry(i).file, INVALID_HANDLE_VALUE) << i;
        EXPECT_EQ(+entry(i).firstBlock, nullptr) << i;
    }
    EXPECT_FALSE(app->playFilesOpen);
}

} // namespace
