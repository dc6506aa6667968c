// The 2048-byte header image, and segment files as their creation and
// finalisation leave them, checked byte by byte.
#include "capture_fixture.h"
#include "capture/io_chunks.h"

#include <filesystem>

namespace {

// ------------------------------------------------------------- chunk writer

TEST(RiffWriter, ListSizesCountThePadBytesOfTheirChunks)
{
    // The 0xEE fill tells written bytes from untouched ones: a zero found later has been put there
    // by the writer, and an 0xEE still standing marks a place it left alone.
    uint8_t block[64];
    std::memset(block, 0xEE, sizeof block);
    RiffWriter w(block, sizeof block);
    // Worked through: the list header takes bytes 0 to 11, strf takes 8 + 3 + 1 pad = 12 bytes up
    // to 24, and the open JUNK header takes 8 more up to 32. The list's size counts from its type
    // tag at 8, so it is 4 + 12 + 8 = 24.
    const uint32_t list = w.beginList(FourCC("LIST"), FourCC("strl"));
    w.chunk(FourCC("strf"), "abc", 3);
    const uint32_t open = w.begin(FourCC("JUNK")); // never ended: size 0
    w.end(list);
    EXPECT_FALSE(w.overflowed());
    ASSERT_EQ(w.tell(), 32u);
    const std::string b(reinterpret_cast<const char*>(block), w.tell());
    EXPECT_EQ(Tag(b, 0), "LIST");
    EXPECT_EQ(Le32(b, 4), 24u);
    EXPECT_EQ(Tag(b, 8), "strl");
    EXPECT_EQ(Tag(b, 12), "strf");
    EXPECT_EQ(Le32(b, 16), 3u) << "a chunk's size leaves out its pad byte";
    // The fourth byte must be zero and not 0xEE, so the pad byte is written and not just skipped.
    EXPECT_EQ(b.substr(20, 4), std::string("abc\0", 4));
    EXPECT_EQ(open, 24u);
    EXPECT_EQ(Le32(b, 28), 0u);
    EXPECT_EQ(block[32], 0xEE);
}

// Overflow sticks. Once a write does not fit, later ones are refused too, even single bytes that
// the room left over would hold, so a writer can be filled without a check after each step and
// asked about overflow once at the end.
TEST(RiffWriter, WritesNothingPastItsBlock)
{
    uint8_t block[32];
    std::memset(block, 0xEE, sizeof block);
    // The writer is told of 16 of the 32 bytes, which leaves 16 real bytes behind its end where a
    // stray write would show without damaging the stack.
    RiffWriter w(block, 16);
    const uint32_t start = w.begin(FourCC("strf"));
    // The 8-byte header is in and 8 bytes are left. The 10 do not go in partly: the position stays
    // at 8.
    w.put("0123456789", 10); // 18 bytes with the header: does not fit
    EXPECT_TRUE(w.overflowed());
    w.end(start);
    w.zeros(1);
    EXPECT_EQ(w.claim(1), nullptr);
    EXPECT_EQ(w.tell(), 8u);
    EXPECT_EQ(Le32(std::string(reinterpret_cast<const char*>(block), 8), 4), 0u);
    // Starts at 8, so it covers the unused rest of the writer's own 16 bytes as well as the 16
    // behind them.
    for (size_t i = 8; i < sizeof block; ++i)
        EXPECT_EQ(block[i], 0xEE) << i;
}

// ------------------------------------------------------------- header image

class AviHeader : public CaptureFixture {
protected:
    // A copy of the image as it stands at the call. A test that builds the header again has to
    // fetch it again.
    std::string image() const { return std::string(reinterpret_cast<const char*>(app->aviHeader), AviHeaderSize); }
};

// A 32-bit field of the header image; tags are given as their FOURCC.
struct HeaderField {
    uint32_t offset;
    uint32_t value;
    const char* field;
};

// Offsets count from the start of the image, which is also the start of the file. The checks are
// EXPECTs, so one run lists each field that has moved, which helps when a change shifts everything
// behind it.
void ExpectFields(const std::string& h, std::initializer_list<HeaderField> fields)
{
    for (const HeaderField& f : fields)
        EXPECT_EQ(Le32(h, f.offset), f.value) << f.field << " at " << f.offset;
}

TEST_F(AviHeader, VideoOnlyLayout)
{
    // The fraction is there to show truncation: both the period at 32 and the scale at 128 must
    // read 40000, where rounding would give 40001.
    app->framePeriod = 40000.7;
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    ExpectFields(h, {
                        {0, FourCC("RIFF"), "RIFF"},
                        {4, 0, "RIFF size, patched at finalisation"},
                        {8, FourCC("AVI "), "form type"},
                        {12, FourCC("LIST"), "hdrl LIST"},
                        {16, 200, "hdrl size: 160 + V"},
                        {20, FourCC("hdrl"), "list type"},
                        {24, FourCC("avih"), "avih"},
                        {28, 56, "avih size"},
                        {32, 40000, "dwMicroSecPerFrame, integer part"},
                        {36, 0, "dwMaxBytesPerSec"},
                        {40, 0, "dwPaddingGranularity"},
                        {44, 0x10010, "dwFlags"},
                        {48, 0, "dwTotalFrames"},
                        {56, 1, "dwStreams"},
                        {64, 32, "dwWidth"},
                        {68, 24, "dwHeight"},
                        {88, FourCC("LIST"), "strl LIST"},
                        {92, 124, "strl size: 84 + V"},
                        {96, FourCC("strl"), "list type"},
                        {100, FourCC("strh"), "strh"},
                        {104, 64, "strh size"},
                        {108, FourCC("vids"), "fccType"},
                        {112, BI_RGB, "fccHandler"},
                        {128, 40000, "dwScale"},
                        {132, 1000000, "dwRate"},
                        {140, 0, "dwLength"},
                        {148, 0xFFFFFFFFu, "dwQuality"},
                        {152, 0, "dwSampleSize"},
                        {172, FourCC("strf"), "strf"},
                        {176, 40, "strf size"},
                        {220, FourCC("JUNK"), "JUNK"},
                        {224, 1808, "JUNK size"},
                        {2036, FourCC("LIST"), "movi LIST"},
                        {2040, 0, "movi size, patched at finalisation"},
                        {2044, FourCC("movi"), "list type"},
                    });
    // The offset of the stream header's data, behind the 8-byte strh chunk header at 100. Fields
    // are found from it: dwLength is 32 bytes further, at 140.
    EXPECT_EQ(app->videoHeaderOffset, 108u);
    // V, the size of the video format, is 40 here. The format starts at 180, after the strf chunk
    // header, and is stored unchanged.
    EXPECT_EQ(h.substr(180, 40), std::string(reinterpret_cast<const char*>(app->captureVideoFormat), 40));
    // JUNK fills the gap so that its data ends at 228 + 1808 = 2036. The 12 bytes of the movi LIST
    // header then end at 2048, where the first chunk goes, whatever the formats before them take.
    EXPECT_EQ(h.substr(228, 1808), std::string(1808, '\0'));
    // Zero stands for no audio stream; a real one cannot start at 0, where the RIFF tag is.
    EXPECT_EQ(app->audioHeaderOffset, 0u);
}

TEST_F(AviHeader, PcmAudioStreamFollowsTheVideoStream)
{
    setPcm(44100, 2, 16);
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    // The second stream adds 8 + 102 = 110 bytes to hdrl, 200 to 310, and JUNK shrinks by the same
    // 110, 1808 to 1698, so movi stays at 2036.
    ExpectFields(h, {
                        {16, 310, "hdrl size: 270 + V"},
                        {56, 2, "dwStreams"},
                        {220, FourCC("LIST"), "audio strl LIST at A = 180 + V"},
                        {224, 102, "strl size"},
                        {228, FourCC("strl"), "list type"},
                        {232, FourCC("strh"), "strh"},
                        {236, 64, "strh size"},
                        {240, FourCC("auds"), "fccType"},
                        {244, 0, "fccHandler"},
                        {260, 1, "dwScale"},
                        {264, 44100, "dwRate"},
                        {272, 0, "dwLength"},
                        {280, 0xFFFFFFFFu, "dwQuality"},
                        {284, 4, "dwSampleSize = nBlockAlign"},
                        {304, FourCC("strf"), "strf"},
                        {308, 18, "strf size"},
                        {330, FourCC("JUNK"), "JUNK"},
                        {334, 1698, "JUNK size"},
                        {2036, FourCC("LIST"), "movi LIST"},
                        {2044, FourCC("movi"), "list type"},
                    });
    EXPECT_EQ(app->audioHeaderOffset, 240u);
    EXPECT_EQ(app->waveFormat->cbSize, 0u) << "PCM's cbSize is cleared in the format itself";
    EXPECT_EQ(h.substr(312, 18), std::string(reinterpret_cast<const char*>(app->waveFormat), 18));
}

// A format with `extra` bytes after WAVEFORMATEX, the first two 0xF4 0x01.
void SetNonPcm(uint16_t extra)
{
    // Takes the place of the format set before, which is freed here. It changes nothing but the
    // format and its size, so it has to come after setPcm, not before it.
    VirtualFree(app->waveFormat);
    auto* w = static_cast<WAVEFORMATEX*>(VirtualAlloc(18 + extra));
    *w = WAVEFORMATEX{2, 1, 22050, 11155, 512, 4, extra};
    // Written whatever `extra` is, so `extra` must be at least 2 or these two lines run past the
    // allocation.
    reinterpret_cast<uint8_t*>(w)[18] = 0xF4;
    reinterpret_cast<uint8_t*>(w)[19] = 0x01;
    app->waveFormat = w;
    // The size covers the extra bytes too and has to agree with cbSize, which holds `extra` alone.
    app->waveFormatSize = 18u + extra;
}

TEST_F(AviHeader, NonPcmAudioStoresItsExtraBytes)
{
    setPcm(22050, 1, 4);
    SetNonPcm(2);
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    ExpectFields(h, {
                        {16, 312, "hdrl size: 270 + V + E"},
                        {224, 104, "audio strl size: 102 + E"},
                        {308, 20, "strf size: 18 + E"},
                        {332, FourCC("JUNK"), "JUNK"},
                        {336, 1696, "JUNK size"},
                    });
    // The strf data starts at 312, so the first extra byte follows the 18 bytes of WAVEFORMATEX at
    // 330.
    EXPECT_EQ(static_cast<uint8_t>(h[330]), 0xF4);
}

// A format of odd size is followed by a pad byte, counted by its list, so
// that the next list starts on an even offset, where readers look for it.
TEST_F(AviHeader, OddSizedFormatsArePaddedToEven)
{
    // The last argument is the size of the format, V = 41. Its data runs from 180 to 220, the pad
    // is byte 221, and the audio list starts at 222 instead of 220.
    setVideoFormat(32, 24, 24, 41);
    setPcm(22050, 1, 4);
    SetNonPcm(3);
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    // Both pads count in hdrl: 270 + 41 + 1 + 3 + 1 = 316. The audio strf data runs from 314 to
    // 334 with its pad at 335, and JUNK again ends at 344 + 1692 = 2036.
    ExpectFields(h, {
                        {16, 316, "hdrl size: pads included"},
                        {92, 126, "video strl size: 84 + V + pad"},
                        {176, 41, "video strf size: without its pad"},
                        {222, FourCC("LIST"), "audio strl LIST"},
                        {226, 106, "audio strl size: 102 + E + pad"},
                        {234, FourCC("strh"), "audio strh"},
                        {306, FourCC("strf"), "audio strf"},
                        {310, 21, "audio strf size: without its pad"},
                        {336, FourCC("JUNK"), "JUNK"},
                        {340, 1692, "JUNK size"},
                        {2036, FourCC("LIST"), "movi LIST"},
                    });
    EXPECT_EQ(h[221], '\0');
    EXPECT_EQ(h[335], '\0');
    EXPECT_EQ(app->audioHeaderOffset, 242u);
}

TEST_F(AviHeader, FrameRateScaleAndRate)
{
    // A period of exactly 33367 microseconds is written as the rate 2997/100, 29.97 frames a
    // second. Its neighbours on both sides keep the plain form, period over 1000000, so the match
    // is exact and not a range.
    struct {
        double period;
        uint32_t scale, rate;
    } const cases[] = {{33367, 100, 2997}, {33366, 33366, 1000000}, {33368, 33368, 1000000}, {40000, 40000, 1000000}};
    for (const auto& c : cases) {
        app->framePeriod = c.period;
        ASSERT_EQ(BuildAviHeader(), 0);
        const std::string h = image();
        // The main header keeps the period itself, also where the stream header holds 100 and
        // 2997.
        EXPECT_EQ(Le32(h, 32), static_cast<uint32_t>(c.period));
        EXPECT_EQ(Le32(h, 128), c.scale) << c.period;
        EXPECT_EQ(Le32(h, 132), c.rate) << c.period;
    }
}

TEST_F(AviHeader, CompressedFramesStoreTheCompressorsFormat)
{
    auto* out = static_cast<BITMAPINFO*>(VirtualAlloc(44));
    // The compressor's format says 32 by 24 while the capture format set below says 320 by 240, so
    // the width found at 64 shows which of the two it came from.
    out->bmiHeader = BITMAPINFOHEADER{44, 32, 24, 1, 24, FourCC("MJPG"), 0, 0, 0, 0, 0};
    reinterpret_cast<uint8_t*>(out)[40] = 0xAB;        // extradata after the 40-byte header
    app->compressor.hic = reinterpret_cast<HIC>(this); // only its presence matters here
    app->compressor.fccHandler = FourCC("MJPG");
    app->compressor.lpbiOut = out;
    setVideoFormat(320, 240, 16);
    ASSERT_EQ(BuildAviHeader(), 0);
    // The handle is a made-up pointer. It is taken away again before later code could use it as an
    // open compressor.
    app->compressor.hic = nullptr;
    const std::string h = image();
    ExpectFields(h, {
                        {16, 204, "hdrl size"},
                        {64, 320, "dwWidth: the capture format's"},
                        {112, FourCC("MJPG"), "fccHandler"},
                        {176, 44, "strf size"},
                        {224, FourCC("JUNK"), "JUNK"},
                        {228, 1804, "JUNK size"},
                    });
    // The data starts at 180 and the extradata 40 bytes on, so the whole 44 bytes of the format
    // are stored, not just its BITMAPINFOHEADER.
    EXPECT_EQ(static_cast<uint8_t>(h[180 + 40]), 0xAB);
}

TEST_F(AviHeader, AFormatTooLargeForTheHeaderCreatesNoFile)
{
    // The format would end at 180 + 1900 = 2080, past the movi LIST at 2036 and past the image
    // itself.
    setVideoFormat(32, 24, 24, 1900);
    EXPECT_EQ(BuildAviHeader(), -1);
    EXPECT_EQ(CreateSegmentFiles(), -1);
    // One message for the two failing calls together, so the user is not told twice.
    EXPECT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Fatal error"});
    EXPECT_FALSE(FileExists(segmentName(0).c_str()));

    setVideoFormat(32, 24, 24, 4000); // larger than the whole image
    EXPECT_EQ(BuildAviHeader(), -1);
    EXPECT_EQ(image(), std::string(AviHeaderSize, '\0'));

    // The largest format that fits a video-only header: 180 + 1848 = 2028, and the 8-byte JUNK
    // header ends at 2036. Two bytes more would push it into the movi LIST.
    setVideoFormat(32, 24, 24, 1848); // J = 2028: a JUNK chunk of 0 bytes
    EXPECT_EQ(BuildAviHeader(), 0);
    EXPECT_EQ(Le32(image(), 2032), 0u);
}

// ------------------------------------------------------------- files

class SegmentFiles : public CaptureFixture {};

TEST_F(SegmentFiles, CreatesEveryPlannedFileWithTheHeader)
{
    // The argument is the number of the last segment, not a count: 00, 01 and 02 are created.
    plan(2);
    prepare();
    for (int n = 0; n <= 2; ++n) {
        const std::string bytes = ReadWholeFile(segmentName(n));
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(app->aviHeader), AviHeaderSize)) << n;
        // The next chunk goes right behind the header. indexBytes starts at 8 and not 0, as the
        // idx1 chunk header will take room in the file even before its first entry.
        EXPECT_EQ(app->segmentTable[n].filePos, 2048u);
        EXPECT_EQ(app->segmentTable[n].indexBytes, 8u);
    }
    EXPECT_FALSE(FileExists(segmentName(3).c_str()));
}

TEST_F(SegmentFiles, AFileThatCannotBeCreatedRemovesTheOthers)
{
    app->discCount = 2;
    setDisc(1, dir.file("missing/cap.avi"), 512);
    // Segments 00 and 01 lie on disc 0, where they can be created, and 02 on disc 1, whose folder
    // does not exist. The empty folder checked below therefore means that files already made were
    // removed again.
    plan(2, {0, 0, 1});
    ASSERT_EQ(AllocateCaptureBuffers(frameBytes(), 512), 0);
    ASSERT_EQ(BuildAviHeader(), 0);
    EXPECT_EQ(CreateSegmentFiles(), -1);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Error accessing AVI file"});
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Fatal error"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    for (const SegmentSlot& s : app->segmentTable)
        EXPECT_EQ(s.file, INVALID_HANDLE_VALUE);
}

TEST_F(SegmentFiles, ChunkWithOddPayloadAndItsIndex)
{
    prepare();
    startWriter();
    const uint8_t payload[3] = {1, 2, 3};
    ASSERT_EQ(AppendVideoChunk(payload, 3, VideoKeyFrameFlag, 40000), 0);
    finish();
    const std::string f = ReadWholeFile(segmentName(0));
    // The header, the chunk (8 + 3 + 1 pad), the idx1 header and one entry of 16 bytes: 2084 in
    // all.
    ASSERT_EQ(f.size(), 2048u + 12 + 8 + 16);
    EXPECT_EQ(Tag(f, 2048), "00db");
    EXPECT_EQ(Le32(f, 2052), 3u);
    EXPECT_EQ(f.substr(2056, 3), std::string("\1\2\3"));
    EXPECT_EQ(Tag(f, 2060), "idx1");
    EXPECT_EQ(Le32(f, 2064), 16u);
    EXPECT_EQ(Tag(f, 2068), "00db");
    EXPECT_EQ(Le32(f, 2072), 0x10u); // key frame
    EXPECT_EQ(Le32(f, 2076), 2048u); // absolute offset
    EXPECT_EQ(Le32(f, 2080), 3u);    // without the pad byte
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    EXPECT_EQ(Le32(f, 48), 1u);
    EXPECT_EQ(Le32(f, 140), 1u);
    // The movi size counts from its type tag at 2044: 4 + 12 = 16. The index lies outside the
    // list.
    EXPECT_EQ(Le32(f, 2040), 2060u - 2044);
    EXPECT_EQ(app->segmentTable[0].filePos, f.size());
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(SegmentFiles, AlignmentChunkOfFiveHundredSixteenBytes)
{
    if (SectorSizeOf(dir.path().c_str()) != 512)
        GTEST_SKIP() << "needs a file system with 512-byte sectors, this one has " << SectorSizeOf(dir.path().c_str());
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    prepare();
    startWriter();
    // A JUNK header needs 8 bytes and does not fit in those 4, so the filler runs on through the
    // whole next sector: 4 + 512 = 516 bytes, a size field of 508. The second chunk then starts at
    // 2048 + 1024.
    const std::vector<uint8_t> f500 = frame(1, 500); // 8 + 500 ends 4 bytes before a sector boundary
    ASSERT_EQ(AppendVideoChunk(f500.data(), 500, 0, 40000), 0);
    ASSERT_EQ(AppendVideoChunk(f500.data(), 500, 0, 80000), 0);
    finish();
    const std::string f = ReadWholeFile(segmentName(0));
    EXPECT_EQ(Tag(f, 2048 + 508), "JUNK");
    EXPECT_EQ(Le32(f, 2048 + 512), 508u);
    EXPECT_EQ(Tag(f, 2048 + 1024), "00db");
    EXPECT_EQ(Tag(f, 2048 + 2048), "idx1");
    // Skips the idx1 header (8), the first entry (16) and the tag and flags of the second (8).
    // That entry is the second frame's, so the JUNK chunk between the frames has no entry of its
    // own.
    EXPECT_EQ(Le32(f, 2048 + 2048 + 8 + 16 + 8), 2048u + 1024) << "the second chunk's offset";
    EXPECT_EQ(Le32(f, 2040), 2048u + 2048 - 2044);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(SegmentFiles, UnreachedSegmentsAreDeletedAndAnEmptyLastOneIsJustAHeader)
{
    // Files 00 to 03 exist. Finishing keeps those up to currentSegment, 00 and 01, and deletes 02
    // and 03.
    plan(3);
    prepare();
    startWriter();
    const std::vector<uint8_t> f = frame(0);
    ASSERT_EQ(AppendVideoChunk(f.data(), static_cast<uint32_t>(f.size()), 0, 40000), 0);
    app->currentSegment = 1; // the capture stopped just after switching
    finish();

    const std::string first = ReadWholeFile(segmentName(0));
    EXPECT_EQ(Le32(first, 48), 1u);
    const std::string empty = ReadWholeFile(segmentName(1));
    ASSERT_EQ(empty.size(), 2048u);
    EXPECT_EQ(Le32(empty, 4), 2040u);
    // Just the movi tag. The sizes are patched even though no chunk was written, so the file is
    // still a well-formed one.
    EXPECT_EQ(Le32(empty, 2040), 4u);
    EXPECT_EQ(Le32(empty, 48), 0u);
    EXPECT_EQ(empty.find("idx1"), std::string::npos);
    EXPECT_FALSE(FileExists(segmentName(2).c_str()));
    EXPECT_FALSE(FileExists(segmentName(3).c_str()));
    for (const SegmentSlot& s : app->segmentTable)
        EXPECT_EQ(s.file, INVALID_HANDLE_VALUE);
}

// Also where the records run past the end of the index, which is a ring
// that a long capture goes round again and again.
TEST_F(SegmentFiles, IndexOfManyChunksIsWrittenInBlocks)
{
    setPcm(8000, 1, 8);
    // The second start lies 700 records before the end of the ring, so 1300 records go round it:
    // 700 at the end and 600 at the beginning. The second block of 512 is the one that straddles
    // the end, with 188 records before it and 324 after.
    for (const uint64_t start : {uint64_t{0}, uint64_t{IndexRecordCapacity} * 5 - 700}) {
        SCOPED_TRACE(start);
        prepare();
        // Set between prepare and startWriter, before a chunk is added. The two counts are equal,
        // so no record is waiting, and indexLength must name the same place in the ring as they
        // do.
        app->indexRecords = app->indexRecordsDone = start;
        app->indexLength = static_cast<uint32_t>(IndexRecordPlace(start));
        startWriter();
        // 1300 chunks: two full blocks of 512 entries and a part block.
        for (int i = 0; i < 650; ++i) {
            throttle();
            const std::vector<uint8_t> f = frame(i, 11);
            ASSERT_EQ(AppendVideoChunk(f.data(), 11, i % 10 == 0 ? VideoKeyFrameFlag : 0, 40000.0 * (i + 1)), 0);
            ASSERT_EQ(AppendAudioChunk(80), 0);
        }
        finish();
        // Each round starts a writer of its own, so this one has to end first.
        stopWriter();
        EXPECT_EQ(app->indexRecordsDone, start + 1300);
        const std::string f = ReadWholeFile(segmentName(0));
        const uint32_t movi = 2044 + Le32(f, 2040);
        ASSERT_EQ(Tag(f, movi), "idx1");
        ASSERT_EQ(Le32(f, movi + 4), 1300u * 16);
        ASSERT_EQ(f.size(), movi + 8 + 1300 * 16);
        // Follows the chunks through the file: a frame takes 8 + 11 + 1 pad = 20 bytes, a sound
        // chunk 8 + 80 = 88. Each entry must point at the start of its chunk, where the same tag
        // stands.
        uint32_t offset = 2048;
        for (uint32_t i = 0; i < 1300; ++i) {
            const size_t e = movi + 8 + 16 * i;
            const bool video = i % 2 == 0;
            ASSERT_EQ(Tag(f, e), video ? "00db" : "01wb") << i;
            ASSERT_EQ(Le32(f, e + 4), !video || (i / 2) % 10 == 0 ? 0x10u : 0u) << "key frames and sound" << i;
            ASSERT_EQ(Le32(f, e + 8), offset) << i;
            ASSERT_EQ(Tag(f, offset), Tag(f, e)) << i;
            ASSERT_EQ(Le32(f, e + 12), video ? 11u : 80u) << i;
            offset += video ? 20 : 88;
        }
        // 8-bit mono has a block of one byte, so the length equals the bytes of sound, 52000.
        EXPECT_EQ(Le32(f, 272), 650u * 80) << "audio dwLength in sample blocks";
    }
}

TEST_F(SegmentFiles, ASegmentThatCannotBeReopenedLeavesTheNextOneIntact)
{
    plan(1);
    prepare();
    startWriter();
    const std::vector<uint8_t> f = frame(0, 16);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AppendVideoChunk(f.data(), 16, 0, 0), 0);
    // Stands in for the switch of segments: the three records before it belong to 00, the one
    // after it to 01. Its 10 bytes, against 16 for the others, tell it apart in the index.
    app->currentSegment = 1;
    ASSERT_EQ(AppendVideoChunk(f.data(), 10, 0, 0), 0);
    // The chunks must be on the disc and the writer at rest before the file is deleted, so that
    // finalisation is the first to miss it.
    HandOverIoBuffer();
    waitWriterIdle();
    ASSERT_TRUE(DeleteFile(segmentName(0).c_str()));
    FinaliseSegments();
    EXPECT_TRUE(responder->messages.empty()) << "finalisation shows no message";

    const std::string second = ReadWholeFile(segmentName(1));
    // Segment 01 still gets its full finish: its chunk ends at 2066, followed by an idx1 with one
    // entry.
    ASSERT_EQ(second.size(), 2048u + 8 + 10 + 8 + 16);
    EXPECT_EQ(Tag(second, 2066), "idx1");
    EXPECT_EQ(Le32(second, 2066 + 8 + 8), 2048u);
    EXPECT_EQ(Le32(second, 2066 + 8 + 12), 10u) << "its own record, not one of segment 00";
    // Four records of 9, those of both segments. The three of 00 are passed over although its file
    // is gone; otherwise 01 would start reading at them.
    EXPECT_EQ(app->indexLength, 4u * 9);
}

TEST_F(SegmentFiles, PreparingAgainClosesAndDeletesThePlannedFiles)
{
    plan(1);
    prepare();
    // Below the first segment, so that none counts as reached: finalisation closes and deletes 00
    // as well, which it would keep with currentSegment at 0.
    app->currentSegment = -1;
    FinaliseSegments();
    EXPECT_FALSE(FileExists(segmentName(0).c_str()));
    EXPECT_FALSE(FileExists(segmentName(1).c_str()));
    for (const SegmentSlot& s : app->segmentTable)
        EXPECT_EQ(s.file, INVALID_HANDLE_VALUE);
}

} // namespace
