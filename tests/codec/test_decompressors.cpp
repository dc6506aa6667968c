// Decompressors found for the codes other writers use, and frames given back
// in an uncompressed format of the caller's choice.
#include <gtest/gtest.h>

#include "codec/compressing.h"
#include "codec/frames.h"
#include "platform/codec/vfw.h"

using frames::Layout;
using namespace compressing;

namespace {

// Decompressors are opened by four-character code, or located from a compressed format alone, and
// then driven by messages. The second test makes one lossless packet and decodes it three times
// through the same handle and job structure: into its original layout, into the format the
// decompressor proposes, and finally from input that is no frame. Between those steps only the
// job's pointers and the compressed header change, so their order matters, and the bad input comes
// last.
TEST(Decompressors, OpenForTheCodesOtherWritersUse)
{
    for (const char* code : {"MJPG", "mjpg", "AVRn", "dmb1", "HFYU", "FFVH", "FFV1", "ULRG", "ULY2", "ULY0", "M8RG",
                             "M8Y2", "XVID", "xvid", "DIVX", "DX50", "FMP4", "MP4V", "H264", "h264", "X264", "avc1",
                             "dvsd", "CVID", "MSVC", "MP42", "WMV2", "VP80", "YUY2", "UYVY", "I420"}) {
        const uint32_t fcc = MakeFourCC(code[0], code[1], code[2], code[3]);
        HIC h = ICOpen(FourCC("VIDC"), fcc, ICMODE_DECOMPRESS);
        EXPECT_TRUE(h) << code;
        ICClose(h);
    }
    // BI_RGB marks pixels that are already uncompressed, so there is nothing to open, whether
    // asked by code or, further down, by header.
    EXPECT_EQ(ICOpen(FourCC("VIDC"), BI_RGB, ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(FourCC("VIDC"), FourCC("DIB "), ICMODE_DECOMPRESS), nullptr);
    EXPECT_EQ(ICOpen(FourCC("VIDC"), FourCC("ZZZZ"), ICMODE_DECOMPRESS), nullptr);
    const BITMAPINFOHEADER rgb = frames::Format(Layout::Rgb24, W, H);
    EXPECT_EQ(ICLocate(FourCC("VIDC"), BI_RGB, &rgb, nullptr, ICMODE_DECOMPRESS), nullptr);
}

// ICM_DECOMPRESS gives the frame back in a format of the caller's choice.
TEST(Decompressors, DecompressIntoUncompressedFormats)
{
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    const auto frame = frames::MakeFrame(Layout::Yuy2, W, H, 3);
    HIC c = ICOpen(ICTYPE_VIDEO, FourCC("HFYU"), ICMODE_COMPRESS);
    std::vector<uint8_t> format = outputFormat(c, in);
    const Sequence s = compress(c, in, {frame});
    ICClose(c);
    ASSERT_EQ(s.packets.size(), 1u);
    auto* compressed = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    // The job has no field for the length of its input, so the header must carry it, and it has to
    // be set anew for each packet.
    compressed->biSizeImage = static_cast<uint32_t>(s.packets[0].size());

    // No handler is named, so the choice rests on the compressed header.
    HIC d = ICLocate(ICTYPE_VIDEO, 0, compressed, nullptr, ICMODE_DECOMPRESS);
    ASSERT_TRUE(d);
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS_QUERY, reinterpret_cast<intptr_t>(compressed),
                            reinterpret_cast<intptr_t>(&in)),
              ICERR_OK);
    std::vector<uint8_t> back(in.biSizeImage);
    ICDECOMPRESS job;
    job.lpbiInput = compressed;
    job.lpInput = s.packets[0].data();
    job.lpbiOutput = &in;
    job.lpOutput = back.data();
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(compressed),
                            reinterpret_cast<intptr_t>(&in)),
              ICERR_OK);
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&job), sizeof job), ICERR_OK);
    EXPECT_EQ(back, frame) << "lossless YUY2 comes back byte for byte";

    BITMAPINFOHEADER rgb;
    // A null output asks how large the format is; the second call fills it in.
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(compressed), 0),
              static_cast<intptr_t>(sizeof rgb));
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(compressed),
                            reinterpret_cast<intptr_t>(&rgb)),
              ICERR_OK);
    EXPECT_EQ(rgb.biCompression, BI_RGB);
    EXPECT_EQ(rgb.biBitCount, 24);
    std::vector<uint8_t> pixels(rgb.biSizeImage);
    // No new ICM_DECOMPRESS_BEGIN is sent: the output format in the job must be enough to switch
    // from YUY2 to RGB.
    job.lpbiOutput = &rgb;
    job.lpOutput = pixels.data();
    ASSERT_EQ(ICSendMessage(d, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&job), sizeof job), ICERR_OK);
    // Bottom-up: the top-left bar (grey) is in the last row in memory.
    const uint8_t* topLeft = pixels.data() + static_cast<size_t>(H - 1) * W * 3 + 20 * 3;
    // Equal blue, green and red make grey. The margin accepts 179 to 203, since the pixel has been
    // through a YUV to RGB conversion and need not be exact.
    EXPECT_NEAR(topLeft[0], 191, 12);
    EXPECT_NEAR(topLeft[1], 191, 12);
    EXPECT_NEAR(topLeft[2], 191, 12);

    job.lpInput = "not a frame";
    // The text has 11 characters without its terminator, so the announced length stays within the
    // input.
    compressed->biSizeImage = 11;
    EXPECT_EQ(ICSendMessage(d, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&job), sizeof job), ICERR_ERROR);
    ICClose(d);
}

} // namespace
