// The 2048-byte header image, and segment files as their creation and
// finalisation leave them, checked byte by byte.
#include "capture_fixture.h"

#include <filesystem>

namespace {

// ------------------------------------------------------------- header image

class AviHeader : public CaptureFixture {
protected:
    std::string image() const { return std::string(reinterpret_cast<const char*>(app->aviHeader), AviHeaderSize); }
};

TEST_F(AviHeader, VideoOnlyLayout)
{
    app->framePeriod = 40000.7;
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    EXPECT_EQ(Tag(h, 0), "RIFF");
    EXPECT_EQ(Le32(h, 4), 0u);
    EXPECT_EQ(Tag(h, 8), "AVI ");
    EXPECT_EQ(Tag(h, 12), "LIST");
    EXPECT_EQ(Le32(h, 16), 200u); // 160 + V
    EXPECT_EQ(Tag(h, 20), "hdrl");
    EXPECT_EQ(Tag(h, 24), "avih");
    EXPECT_EQ(Le32(h, 28), 56u);
    EXPECT_EQ(Le32(h, 32), 40000u); // dwMicroSecPerFrame, integer part
    EXPECT_EQ(Le32(h, 36), 0u);
    EXPECT_EQ(Le32(h, 40), 0u);
    EXPECT_EQ(Le32(h, 44), 0x10010u); // dwFlags
    EXPECT_EQ(Le32(h, 48), 0u);       // dwTotalFrames
    EXPECT_EQ(Le32(h, 56), 1u);       // dwStreams
    EXPECT_EQ(Le32(h, 64), 32u);      // dwWidth
    EXPECT_EQ(Le32(h, 68), 24u);      // dwHeight
    EXPECT_EQ(Tag(h, 88), "LIST");
    EXPECT_EQ(Le32(h, 92), 124u); // 84 + V
    EXPECT_EQ(Tag(h, 96), "strl");
    EXPECT_EQ(Tag(h, 100), "strh");
    EXPECT_EQ(Le32(h, 104), 64u);
    EXPECT_EQ(app->videoHeaderOffset, 108u);
    EXPECT_EQ(Tag(h, 108), "vids");
    EXPECT_EQ(Le32(h, 112), BI_RGB);         // fccHandler
    EXPECT_EQ(Le32(h, 128), 40000u);         // dwScale
    EXPECT_EQ(Le32(h, 132), 1000000u);       // dwRate
    EXPECT_EQ(Le32(h, 140), 0u);             // dwLength
    EXPECT_EQ(Le32(h, 148), 0xFFFFFFFFu);    // dwQuality
    EXPECT_EQ(Le32(h, 152), 0u);             // dwSampleSize
    EXPECT_EQ(Tag(h, 172), "strf");
    EXPECT_EQ(Le32(h, 176), 40u);
    EXPECT_EQ(h.substr(180, 40), std::string(reinterpret_cast<const char*>(app->captureVideoFormat), 40));
    EXPECT_EQ(Tag(h, 220), "JUNK");
    EXPECT_EQ(Le32(h, 224), 1808u);
    EXPECT_EQ(h.substr(228, 1808), std::string(1808, '\0'));
    EXPECT_EQ(Tag(h, 2036), "LIST");
    EXPECT_EQ(Le32(h, 2040), 0u);
    EXPECT_EQ(Tag(h, 2044), "movi");
    EXPECT_EQ(app->audioHeaderOffset, 0u);
}

TEST_F(AviHeader, PcmAudioStreamFollowsTheVideoStream)
{
    setPcm(44100, 2, 16);
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    EXPECT_EQ(Le32(h, 16), 310u); // 270 + V
    EXPECT_EQ(Le32(h, 56), 2u);
    EXPECT_EQ(Tag(h, 220), "LIST"); // A = 180 + V
    EXPECT_EQ(Le32(h, 224), 102u);
    EXPECT_EQ(Tag(h, 228), "strl");
    EXPECT_EQ(Tag(h, 232), "strh");
    EXPECT_EQ(Le32(h, 236), 64u);
    EXPECT_EQ(app->audioHeaderOffset, 240u);
    EXPECT_EQ(Tag(h, 240), "auds");
    EXPECT_EQ(Le32(h, 244), 0u);      // fccHandler
    EXPECT_EQ(Le32(h, 260), 1u);      // dwScale
    EXPECT_EQ(Le32(h, 264), 44100u);  // dwRate
    EXPECT_EQ(Le32(h, 272), 0u);      // dwLength
    EXPECT_EQ(Le32(h, 280), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(h, 284), 4u);      // dwSampleSize = nBlockAlign
    EXPECT_EQ(Tag(h, 304), "strf");
    EXPECT_EQ(Le32(h, 308), 18u);
    EXPECT_EQ(app->waveFormat->cbSize, 0u) << "PCM's cbSize is cleared in the format itself";
    EXPECT_EQ(h.substr(312, 18), std::string(reinterpret_cast<const char*>(app->waveFormat), 18));
    EXPECT_EQ(Tag(h, 330), "JUNK");
    EXPECT_EQ(Le32(h, 334), 1698u);
    EXPECT_EQ(Tag(h, 2036), "LIST");
    EXPECT_EQ(Tag(h, 2044), "movi");
}

TEST_F(AviHeader, NonPcmAudioStoresItsExtraBytes)
{
    setPcm(22050, 1, 4);
    VirtualFree(app->waveFormat);
    auto* w = static_cast<WAVEFORMATEX*>(VirtualAlloc(20));
    *w = WAVEFORMATEX{2, 1, 22050, 11155, 512, 4, 2};
    reinterpret_cast<uint8_t*>(w)[18] = 0xF4;
    reinterpret_cast<uint8_t*>(w)[19] = 0x01;
    app->waveFormat = w;
    app->waveFormatSize = 20;
    ASSERT_EQ(BuildAviHeader(), 0);
    const std::string h = image();
    EXPECT_EQ(Le32(h, 16), 312u);  // 270 + V + E
    EXPECT_EQ(Le32(h, 224), 104u); // 102 + E
    EXPECT_EQ(Le32(h, 308), 20u);  // 18 + E
    EXPECT_EQ(static_cast<uint8_t>(h[330]), 0xF4);
    EXPECT_EQ(Tag(h, 332), "JUNK");
    EXPECT_EQ(Le32(h, 336), 1696u);
}

TEST_F(AviHeader, FrameRateScaleAndRate)
{
    struct {
        double period;
        uint32_t scale, rate;
    } const cases[] = {{33367, 100, 2997}, {33366, 33366, 1000000}, {33368, 33368, 1000000}, {40000, 40000, 1000000}};
    for (const auto& c : cases) {
        app->framePeriod = c.period;
        ASSERT_EQ(BuildAviHeader(), 0);
        const std::string h = image();
        EXPECT_EQ(Le32(h, 32), static_cast<uint32_t>(c.period));
        EXPECT_EQ(Le32(h, 128), c.scale) << c.period;
        EXPECT_EQ(Le32(h, 132), c.rate) << c.period;
    }
}

TEST_F(AviHeader, CompressedFramesStoreTheCompressorsFormat)
{
    auto* out = static_cast<BITMAPINFO*>(VirtualAlloc(44));
    out->bmiHeader = BITMAPINFOHEADER{44, 32, 24, 1, 24, FourCC("MJPG"), 0, 0, 0, 0, 0};
    reinterpret_cast<uint8_t*>(out)[40] = 0xAB; // extradata after the 40-byte header
    app->compressor.hic = reinterpret_cast<HIC>(this); // only its presence matters here
    app->compressor.fccHandler = FourCC("MJPG");
    app->compressor.lpbiOut = out;
    setVideoFormat(320, 240, 16);
    ASSERT_EQ(BuildAviHeader(), 0);
    app->compressor.hic = nullptr;
    const std::string h = image();
    EXPECT_EQ(Le32(h, 16), 204u);
    EXPECT_EQ(Le32(h, 64), 320u) << "the size is the capture format's";
    EXPECT_EQ(Tag(h, 112), "MJPG");
    EXPECT_EQ(Le32(h, 176), 44u);
    EXPECT_EQ(static_cast<uint8_t>(h[180 + 40]), 0xAB);
    EXPECT_EQ(Tag(h, 224), "JUNK");
    EXPECT_EQ(Le32(h, 228), 1804u);
}

TEST_F(AviHeader, AFormatTooLargeForTheHeaderCreatesNoFile)
{
    setVideoFormat(32, 24, 24, 1900);
    EXPECT_EQ(BuildAviHeader(), -1);
    EXPECT_EQ(CreateSegmentFiles(), -1);
    EXPECT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Fatal error"});
    EXPECT_FALSE(FileExists(segmentName(0).c_str()));

    setVideoFormat(32, 24, 24, 1848); // J = 2028: a JUNK chunk of 0 bytes
    EXPECT_EQ(BuildAviHeader(), 0);
    EXPECT_EQ(Le32(image(), 2032), 0u);
}

// ------------------------------------------------------------- files

class SegmentFiles : public CaptureFixture {};

TEST_F(SegmentFiles, CreatesEveryPlannedFileWithTheHeader)
{
    plan(2);
    prepare();
    for (int n = 0; n <= 2; ++n) {
        const std::string bytes = ReadWholeFile(segmentName(n));
        EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(app->aviHeader), AviHeaderSize)) << n;
        EXPECT_EQ(app->segmentTable[n].filePos, 2048u);
        EXPECT_EQ(app->segmentTable[n].indexBytes, 8u);
    }
    EXPECT_FALSE(FileExists(segmentName(3).c_str()));
}

TEST_F(SegmentFiles, AFileThatCannotBeCreatedRemovesTheOthers)
{
    app->discCount = 2;
    setDisc(1, dir.file("missing/cap.avi"), 512);
    plan(2, {0, 0, 1});
    ASSERT_EQ(AllocateBuffers(frameBytes(), 512, false), 0);
    ASSERT_EQ(BuildAviHeader(), 0);
    EXPECT_EQ(CreateSegmentFiles(), -1);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Error acessing avi file"});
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
    EXPECT_EQ(Le32(f, 2040), 2060u - 2044);
    EXPECT_EQ(app->segmentTable[0].filePos, f.size());
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(SegmentFiles, AlignmentChunkOfFiveHundredSixteenBytes)
{
    if (SectorSizeOf(dir.path().c_str()) != 512)
        GTEST_SKIP() << "needs a file system with 512-byte sectors, this one has "
                     << SectorSizeOf(dir.path().c_str());
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    prepare();
    startWriter();
    const std::vector<uint8_t> f500 = frame(1, 500); // 8 + 500 ends 4 bytes before a sector boundary
    ASSERT_EQ(AppendVideoChunk(f500.data(), 500, 0, 40000), 0);
    ASSERT_EQ(AppendVideoChunk(f500.data(), 500, 0, 80000), 0);
    finish();
    const std::string f = ReadWholeFile(segmentName(0));
    EXPECT_EQ(Tag(f, 2048 + 508), "JUNK");
    EXPECT_EQ(Le32(f, 2048 + 512), 508u);
    EXPECT_EQ(Tag(f, 2048 + 1024), "00db");
    EXPECT_EQ(Tag(f, 2048 + 2048), "idx1");
    EXPECT_EQ(Le32(f, 2048 + 2048 + 8 + 16 + 8), 2048u + 1024) << "the second chunk's offset";
    EXPECT_EQ(Le32(f, 2040), 2048u + 2048 - 2044);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(SegmentFiles, UnreachedSegmentsAreDeletedAndAnEmptyLastOneIsJustAHeader)
{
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
    EXPECT_EQ(Le32(empty, 2040), 4u);
    EXPECT_EQ(Le32(empty, 48), 0u);
    EXPECT_EQ(empty.find("idx1"), std::string::npos);
    EXPECT_FALSE(FileExists(segmentName(2).c_str()));
    EXPECT_FALSE(FileExists(segmentName(3).c_str()));
    for (const SegmentSlot& s : app->segmentTable)
        EXPECT_EQ(s.file, INVALID_HANDLE_VALUE);
}

TEST_F(SegmentFiles, IndexOfManyChunksIsWrittenInBlocks)
{
    setPcm(8000, 1, 8);
    prepare();
    startWriter();
    // 1300 chunks: two full blocks of 512 entries and a part block.
    for (int i = 0; i < 650; ++i) {
        throttle();
        const std::vector<uint8_t> f = frame(i, 11);
        ASSERT_EQ(AppendVideoChunk(f.data(), 11, i % 10 == 0 ? VideoKeyFrameFlag : 0, 40000.0 * (i + 1)), 0);
        ASSERT_EQ(AppendAudioChunk(80), 0);
    }
    finish();
    const std::string f = ReadWholeFile(segmentName(0));
    const uint32_t movi = 2044 + Le32(f, 2040);
    ASSERT_EQ(Tag(f, movi), "idx1");
    ASSERT_EQ(Le32(f, movi + 4), 1300u * 16);
    ASSERT_EQ(f.size(), movi + 8 + 1300 * 16);
    uint32_t offset = 2048;
    for (uint32_t i = 0; i < 1300; ++i) {
        const size_t e = movi + 8 + 16 * i;
        const bool video = i % 2 == 0;
        ASSERT_EQ(Tag(f, e), video ? "00db" : "01wb") << i;
        ASSERT_EQ(Le32(f, e + 4), video && (i / 2) % 10 == 0 ? 0x10u : 0u) << i;
        ASSERT_EQ(Le32(f, e + 8), offset) << i;
        ASSERT_EQ(Tag(f, offset), Tag(f, e)) << i;
        ASSERT_EQ(Le32(f, e + 12), video ? 11u : 80u) << i;
        offset += video ? 20 : 88;
    }
    EXPECT_EQ(Le32(f, 272), 650u * 80) << "audio dwLength in sample blocks";
}

TEST_F(SegmentFiles, ASegmentThatCannotBeReopenedLeavesTheNextOneIntact)
{
    plan(1);
    prepare();
    startWriter();
    const std::vector<uint8_t> f = frame(0, 16);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AppendVideoChunk(f.data(), 16, 0, 0), 0);
    app->currentSegment = 1;
    ASSERT_EQ(AppendVideoChunk(f.data(), 10, 0, 0), 0);
    HandOverIoBuffer();
    waitWriterIdle();
    ASSERT_TRUE(DeleteFile(segmentName(0).c_str()));
    FinaliseSegments();
    EXPECT_TRUE(responder->messages.empty()) << "finalisation shows no message";

    const std::string second = ReadWholeFile(segmentName(1));
    ASSERT_EQ(second.size(), 2048u + 8 + 10 + 8 + 16);
    EXPECT_EQ(Tag(second, 2066), "idx1");
    EXPECT_EQ(Le32(second, 2066 + 8 + 8), 2048u);
    EXPECT_EQ(Le32(second, 2066 + 8 + 12), 10u) << "its own record, not one of segment 00";
    EXPECT_EQ(app->indexLength, 4u * 9);
}

TEST_F(SegmentFiles, PreparingAgainClosesAndDeletesThePlannedFiles)
{
    plan(1);
    prepare();
    app->currentSegment = -1;
    FinaliseSegments();
    EXPECT_FALSE(FileExists(segmentName(0).c_str()));
    EXPECT_FALSE(FileExists(segmentName(1).c_str()));
    for (const SegmentSlot& s : app->segmentTable)
        EXPECT_EQ(s.file, INVALID_HANDLE_VALUE);
}

} // namespace
