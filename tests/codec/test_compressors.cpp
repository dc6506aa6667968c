// Every compressor, fed the test frames in RGB24, YUY2 and UYVY: frames come
// back (decoded by libavcodec as any AVI reader would, from the output
// format alone) with the same pixels for lossless codecs and above 35 dB for
// lossy ones, key frames come where asked, no packet exceeds the size the
// compressor announced, and an AVI of the packets plays in ffmpeg.
//
// What "the same pixels" means: compared in the input's space (R, G, B for
// RGB24; Y, U, V samples for YUY2/UYVY). A lossless codec storing that same
// space must give back every sample. One storing 4:2:0 from 4:2:2 input must
// give back every luma sample; the chroma it averages is held to 40 dB. One
// storing another colour space (RGB from YUV or YUV from RGB) loses only in
// the conversion and is held to 40 dB.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <set>

#include "codec/compressing.h"
#include "codec/frames.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"
#include "support/temp_dir.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using frames::Layout;
using namespace compressing;

namespace {

// Compressors are enumerated by index until ICInfo fails, and the tests run over that list, so a
// newly registered one is covered without being named here. A typical run asks for the output
// format, compresses generated frames as a sequence and hands the packets to a reader opened from
// that format. Sequences run either through the compress helper or directly on a COMPVARS, where
// start, frames and end must come in that order. The later tests turn to refusals: sizes, formats
// and handles that must be rejected before any frame is written.
std::vector<uint32_t> availableCompressors()
{
    std::vector<uint32_t> out;
    ICINFO info;
    for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i)
        out.push_back(info.fccHandler);
    return out;
}

// The four bytes are taken in memory order, which on a little-endian machine puts the first letter
// first.
std::string fourcc(uint32_t f) { return std::string(reinterpret_cast<const char*>(&f), 4); }

// ICM_GETINFO returns the number of bytes it filled in, so anything but the full size of the
// structure is a failure.
ICINFO infoOf(HIC h)
{
    ICINFO info;
    EXPECT_EQ(ICSendMessage(h, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info),
              static_cast<intptr_t>(sizeof info));
    return info;
}

using Case = std::tuple<uint32_t, Layout>;

class CompressorRoundTrip : public ::testing::TestWithParam<Case> {};

// The order matters: the format and the largest size are asked for before compressing, as an
// application must do to write its header and size its buffers, and the packets are then held to
// both.
TEST_P(CompressorRoundTrip, FramesComeBackAndPlayInAnAvi)
{
    const auto [fcc, layout] = GetParam();
    const BITMAPINFOHEADER in = frames::Format(layout, W, H);
    HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    ASSERT_TRUE(h);
    const ICINFO info = infoOf(h);
    ASSERT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&in), 0), ICERR_OK);

    const std::vector<uint8_t> format = outputFormat(h, in);
    ASSERT_GE(format.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER out;
    std::memcpy(&out, format.data(), sizeof out);
    // biSize covers the codec's own data after the header as well, so it must equal the length of
    // the whole block and not just that of the structure.
    EXPECT_EQ(out.biSize, format.size());
    EXPECT_EQ(out.biWidth, W);
    EXPECT_EQ(out.biHeight, H);
    EXPECT_TRUE(frames::Reader(format).ok()) << "no decoder opens from the output format";
    const intptr_t largest = ICSendMessage(h, ICM_COMPRESS_GET_SIZE, reinterpret_cast<intptr_t>(&in),
                                           reinterpret_cast<intptr_t>(format.data()));

    std::vector<std::vector<uint8_t>> inputs;
    for (int n = 0; n < FrameCount; ++n)
        inputs.push_back(frames::MakeFrame(layout, W, H, n));
    const Sequence s = compress(h, in, inputs);
    ICClose(h);
    ASSERT_EQ(s.packets.size(), inputs.size());

    for (int n = 0; n < FrameCount; ++n) {
        EXPECT_LE(static_cast<intptr_t>(s.packets[n].size()), largest) << "frame " << n;
        // A codec without VIDCF_TEMPORAL codes each frame by itself, so all are keys. A temporal
        // one has them at 0, KeyEvery, twice KeyEvery and so on.
        const bool wantKey = !(info.dwFlags & VIDCF_TEMPORAL) || n % KeyEvery == 0;
        EXPECT_EQ(s.keys[n], wantKey) << "frame " << n;
    }

    frames::Reader reader(format);
    ASSERT_TRUE(reader.ok());
    for (const auto& p : s.packets)
        EXPECT_TRUE(reader.decode(p));
    // A decoder may hold pictures back until it is told that the stream has ended, so frames are
    // counted only after this.
    reader.finish();
    ASSERT_EQ(reader.frames.size(), inputs.size());

    const bool lossless = info.dwFlags & VIDCF_LOSSLESS;
    for (int n = 0; n < FrameCount; ++n) {
        const AVFrame* f = reader.frames[n];
        ASSERT_EQ(f->width, W);
        ASSERT_EQ(f->height, H);
        const frames::Comparison c = frames::Compare(f, layout, inputs[n], W, H);
        const bool rgbStored = frames::IsRgbFormat(f->format);
        // Both sides must be RGB, or both YUV with full 4:2:2 storage. RGB24 stored as RGB and
        // YUY2 stored as YUV422P count as the same space; YUY2 stored as YUV420P does not, since
        // chroma rows are merged, nor does RGB24 stored as YUV422P.
        const bool sameSpace = (layout == Layout::Rgb24) == rgbStored && (rgbStored || f->format == AV_PIX_FMT_YUV422P);
        SCOPED_TRACE("frame " + std::to_string(n) + " stored as " +
                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(f->format)));
        if (!lossless) {
            EXPECT_GT(c.psnr, 35.0);
        } else if (sameSpace) {
            EXPECT_EQ(c.differing, 0);
        } else {
            if (f->format == AV_PIX_FMT_YUV420P && layout != Layout::Rgb24) {
                EXPECT_EQ(c.lumaDiffering, 0);
            }
            EXPECT_GT(c.psnr, 40.0);
        }
    }

    TempDir dir;
    const std::string avi = dir.file("f.avi");
    WriteWholeFile(avi, frames::MinimalAvi(format, s.packets, s.keys));
    // At this log level ffmpeg prints errors only, so empty output means that the whole file was
    // decoded without one.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + avi + " -f null -"), "");
    // Counting makes ffprobe decode the stream instead of repeating a number from the header. The
    // bare value is printed with a newline after it, which the comparison includes.
    const std::string probe = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
        "-of default=noprint_wrappers=1:nokey=1 " +
        avi);
    EXPECT_EQ(probe, std::to_string(FrameCount) + "\n");
}

// This runs while the tests are being registered, before any of them starts. Were the enumeration
// empty, there would be no cases here to fail; TheExpectedOnesAreThere is what notices that.
std::vector<Case> allCases()
{
    std::vector<Case> out;
    for (uint32_t fcc : availableCompressors())
        for (Layout l : {Layout::Rgb24, Layout::Yuy2, Layout::Uyvy})
            out.emplace_back(fcc, l);
    return out;
}

// Test names may hold only letters, digits and underscores and must be unique, so the code and the
// layout are joined by an underscore.
INSTANTIATE_TEST_SUITE_P(Each, CompressorRoundTrip, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return fourcc(std::get<0>(i.param)) + "_" + frames::LayoutName(std::get<1>(i.param));
                         });

TEST(Compressors, TheExpectedOnesAreThere)
{
    std::set<std::string> names;
    for (uint32_t f : availableCompressors())
        names.insert(fourcc(f));
    for (const char* want : {"MJPG", "HFYU", "FFVH", "FFV1", "ULRG", "ULY2", "ULY0", "M8RG", "M8Y2", "M8Y0", "XVID"})
        EXPECT_TRUE(names.count(want)) << want;
    // H264 depends on how libavcodec was built, so it is required only where the libx264 encoder
    // exists.
    if (avcodec_find_encoder_by_name("libx264")) {
        EXPECT_TRUE(names.count("H264"));
    }
}

// Noise at the highest quality is the largest a frame gets: it must still
// fit the size capture sizes its buffers by.
TEST(Compressors, NoiseFitsTheAnnouncedSize)
{
    for (uint32_t fcc : availableCompressors()) {
        for (Layout l : {Layout::Rgb24, Layout::Yuy2}) {
            SCOPED_TRACE(fourcc(fcc) + " " + frames::LayoutName(l));
            const BITMAPINFOHEADER in = frames::Format(l, W, H);
            HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
            ASSERT_TRUE(h);
            // The size is asked for without an output format, unlike in the round trip, and must
            // still be a true upper bound.
            const intptr_t largest = ICSendMessage(h, ICM_COMPRESS_GET_SIZE, reinterpret_cast<intptr_t>(&in), 0);
            // Two different seeds make the second frame unpredictable from the first, so a
            // temporal codec saves nothing by referring back. The picture size in bytes fills the
            // frame completely.
            const Sequence s = compress(h, in,
                                        {frames::MakeNoise(in.biSizeImage, 1), frames::MakeNoise(in.biSizeImage, 2)},
                                        ICQUALITY_HIGH, 0);
            ICClose(h);
            ASSERT_EQ(s.packets.size(), 2u);
            for (const auto& p : s.packets)
                EXPECT_LE(static_cast<intptr_t>(p.size()), largest);
        }
    }
}

TEST(Compressors, KeyFramesOnlyFirstWithoutKeyRateAndWhenAsked)
{
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    for (const char* name : {"FFV1", "XVID", "H264"}) {
        HIC h = ICOpen(ICTYPE_VIDEO, MakeFourCC(name[0], name[1], name[2], name[3]), ICMODE_COMPRESS);
        // An encoder that is not there is passed over; the list of expected compressors is checked
        // elsewhere.
        if (!h)
            continue;
        SCOPED_TRACE(name);
        COMPVARS cv{};
        cv.hic = h;
        // A key rate of 0 asks for no periodic key frames, leaving the first frame and those
        // requested by flag.
        cv.lKey = 0;
        cv.lQ = ICQUALITY_DEFAULT;
        ASSERT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
        std::vector<int> keys;
        for (int n = 0; n < 6; ++n) {
            const auto frame = frames::MakeFrame(Layout::Yuy2, W, H, n);
            // Starting from -1, a call that leaves the key flag unset shows up as neither 0 nor 1.
            int key = -1;
            int32_t size = 0;
            ASSERT_TRUE(ICSeqCompressFrame(&cv, n == 4 ? ICCOMPRESS_KEYFRAME : 0, frame.data(), &key, &size));
            keys.push_back(key);
        }
        // Frame 0 is a key because nothing precedes it and frame 4 because the flag was passed;
        // frame 5 shows that the request does not stick.
        EXPECT_EQ(keys, (std::vector<int>{1, 0, 0, 0, 1, 0}));
        ICSeqCompressFrameEnd(&cv);
        ICCompressorFree(&cv);
    }
}

// Every plane of two decoded pictures, row by row.
bool samePicture(const AVFrame* a, const AVFrame* b)
{
    // Sizes and format must agree first, as the row counts and row lengths below are worked out
    // from `a` alone and used on both.
    if (a->format != b->format || a->width != b->width || a->height != b->height)
        return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
    for (int plane = 0; plane < 4 && a->data[plane]; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        // Chroma rows are rounded up: 5 rows of 4:2:0 picture have 3 chroma rows. For planar RGB
        // the shift is 0, so treating planes 1 and 2 as chroma changes nothing there.
        const int rows = chroma ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
        // Only the visible bytes of a row are compared. The padding after them may differ, and so
        // may the line sizes, which is why each picture steps by its own.
        const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(a->format), a->width, plane);
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[plane] + y * a->linesize[plane], b->data[plane] + y * b->linesize[plane], bytes))
                return false;
    }
    return true;
}

// A key frame asked for in the middle of a sequence is one (a decoder that
// starts there gives the same pictures as one that read everything before),
// and asking costs no new encoder: neither the ones with a picture type nor
// FFV1, whose key frames follow its key frame distance.
TEST(Compressors, AskedKeyFrameIsOneWithoutANewEncoder)
{
    constexpr int Frames = 8, Asked = 5;
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    for (uint32_t fcc : availableCompressors()) {
        SCOPED_TRACE(fourcc(fcc));
        HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
        ASSERT_TRUE(h);
        const bool temporal = infoOf(h).dwFlags & VIDCF_TEMPORAL;
        const std::vector<uint8_t> format = outputFormat(h, in);
        COMPVARS cv{};
        cv.hic = h;
        cv.lKey = 0;
        cv.lQ = ICQUALITY_DEFAULT;
        ASSERT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
        // Read after the start, so that an encoder opened by starting the sequence is not held
        // against the key frame.
        const uint64_t opened = codec::FfmpegEncodersOpened();
        std::vector<std::vector<uint8_t>> packets;
        std::vector<int> keys, wanted;
        for (int n = 0; n < Frames; ++n) {
            const auto frame = frames::MakeFrame(Layout::Yuy2, W, H, n);
            int key = -1;
            int32_t size = 0;
            const auto* p = static_cast<const uint8_t*>(
                ICSeqCompressFrame(&cv, n == Asked ? ICCOMPRESS_KEYFRAME : 0, frame.data(), &key, &size));
            ASSERT_TRUE(p) << "frame " << n;
            // The packet is copied at once because the returned memory belongs to the sequence and
            // may be reused by the next frame.
            packets.emplace_back(p, p + size);
            keys.push_back(key);
            // Without temporal coding each entry is 1; otherwise only frames 0 and 5 are.
            wanted.push_back(!temporal || n == 0 || n == Asked);
        }
        EXPECT_EQ(codec::FfmpegEncodersOpened(), opened) << "a key frame reopened the encoder";
        EXPECT_EQ(keys, wanted);
        ICSeqCompressFrameEnd(&cv);
        ICCompressorFree(&cv);
        ICClose(h);

        frames::Reader all(format), fromKey(format);
        ASSERT_TRUE(all.ok() && fromKey.ok());
        for (int n = 0; n < Frames; ++n) {
            EXPECT_TRUE(all.decode(packets[n]));
            // This reader never sees packets 0 to 4, so a frame 5 that leaned on any of them would
            // fail to decode or come out different.
            if (n >= Asked) {
                EXPECT_TRUE(fromKey.decode(packets[n])) << "frame " << n << " read from the key frame on";
            }
        }
        all.finish();
        fromKey.finish();
        ASSERT_EQ(all.frames.size(), static_cast<size_t>(Frames));
        // Of 8 frames, the ones from 5 on are left, which makes 3.
        ASSERT_EQ(fromKey.frames.size(), static_cast<size_t>(Frames - Asked));
        // The second reader counts from the key frame: its picture 0 is picture 5 of the full run.
        for (int n = Asked; n < Frames; ++n)
            EXPECT_TRUE(samePicture(all.frames[n], fromKey.frames[n - Asked])) << "frame " << n;
    }
}

// The output format is written into file headers before the first frame:
// a sequence whose frames would not match it must not start.
TEST(Compressors, SequenceRefusesAnOutputFormatItWouldNotWrite)
{
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    // Twice the size in both directions gives a format that is valid in itself but belongs to
    // other frames.
    const BITMAPINFOHEADER other = frames::Format(Layout::Yuy2, W * 2, H * 2);
    for (uint32_t fcc : {FourCC("HFYU"), FourCC("FFV1"), FourCC("MJPG")}) {
        SCOPED_TRACE(fourcc(fcc));
        HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
        ASSERT_TRUE(h);
        std::vector<uint8_t> mine = outputFormat(h, in);
        std::vector<uint8_t> theirs = outputFormat(h, other);
        COMPVARS cv{};
        cv.hic = h;
        // lpbiOut points into a vector of this test, which owns the memory and must outlive the
        // sequence.
        cv.lpbiOut = reinterpret_cast<BITMAPINFO*>(theirs.data());
        EXPECT_FALSE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
        cv.lpbiOut = reinterpret_cast<BITMAPINFO*>(mine.data());
        // The same COMPVARS is used again on purpose: a refused start must leave it and the
        // compressor fit for a proper one.
        EXPECT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
        ICSeqCompressFrameEnd(&cv);
        ICClose(h);
    }
}

TEST(Compressors, SizesTheEncoderCannotTakeAreRefused)
{
    // The huffyuv encoders read past rows narrower than 4 pixels; x264
    // takes only whole chroma blocks.
    const struct {
        uint32_t fcc;
        Layout layout;
        // A negative height means rows stored from the top down, and its magnitude is the size. So
        // -191 is 191 rows, an odd number, which leaves half a chroma block at the edge just as a
        // width of 15 does.
        int width, height;
    } cases[] = {{FourCC("HFYU"), Layout::Yuy2, 2, 8},
                 {FourCC("FFVH"), Layout::Yuy2, 2, -191},
                 {FourCC("H264"), Layout::Rgb24, 16, -191},
                 {FourCC("H264"), Layout::Rgb24, 15, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fourcc(c.fcc) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        HIC h = ICOpen(ICTYPE_VIDEO, c.fcc, ICMODE_COMPRESS);
        if (!h) {
            EXPECT_EQ(c.fcc, FourCC("H264")) << "only x264 may be missing";
            continue;
        }
        const BITMAPINFOHEADER in = frames::Format(c.layout, c.width, c.height);
        EXPECT_NE(ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&in), 0), ICERR_OK);
        COMPVARS cv{};
        cv.hic = h;
        // Starting must refuse by itself too, since a caller may skip the query.
        EXPECT_FALSE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
        // With the handle taken out, ICCompressorFree has none to deal with, and ICClose below is
        // what closes it.
        cv.hic = nullptr;
        ICCompressorFree(&cv);
        ICClose(h);
    }
}

TEST(Compressors, AnEightBitFrameKeepsTheColoursTheSequenceStartedWith)
{
    // The colour table follows the header in the caller's block, which
    // may be gone (or reused) once the sequence has started.
    constexpr int S = 16;
    // The header is followed by two colours of 4 bytes each, so the block is 48 bytes long.
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + 2 * 4);
    BITMAPINFOHEADER f{};
    f.biSize = sizeof f;
    f.biWidth = S;
    f.biHeight = S;
    f.biPlanes = 1;
    f.biBitCount = 8;
    // This must match the two entries present, because 0 would announce a full table of 256 for 8
    // bits.
    f.biClrUsed = 2;
    // Rows are padded to 4 bytes in a bitmap; 16 pixels need no padding, so 16 x 16 gives exactly
    // 256 bytes.
    f.biSizeImage = S * S;
    std::memcpy(block.data(), &f, sizeof f);
    const uint8_t colours[] = {0, 0, 255, 0, 255, 0, 0, 0}; // red, blue
    std::memcpy(block.data() + sizeof f, colours, sizeof colours);
    std::vector<uint8_t> frame(S * S);
    // Runs of three pixels alternate between index 0 and 1, so both colours are used and no index
    // passes the end of the table.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (i / 3) & 1;

    auto compressOnce = [&](bool reuseBlock) {
        HIC h = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
        // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void
        // function.
        EXPECT_TRUE(h);
        COMPVARS cv{};
        cv.hic = h;
        std::vector<uint8_t> copy(block);
        std::vector<uint8_t> packet;
        if (ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(copy.data()))) {
            // Only the colours in this run's own copy are overwritten, and only after the start.
            // Both entries become the same grey, so a compressor still reading them would give a
            // different packet.
            if (reuseBlock)
                std::fill(copy.begin() + sizeof f, copy.end(), 0x77);
            int key = 0;
            int32_t size = 0;
            if (const auto* p = static_cast<const uint8_t*>(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size)))
                packet.assign(p, p + size);
            ICSeqCompressFrameEnd(&cv);
        }
        cv.hic = nullptr;
        ICCompressorFree(&cv);
        ICClose(h);
        return packet;
    };
    const std::vector<uint8_t> kept = compressOnce(false);
    // Two failed runs would both return empty packets and compare equal, so the first must have
    // worked.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(compressOnce(true), kept);
}

// FFV1 in its default state cuts a picture into slices by its size, so
// that a 4K frame decodes on all the cores of a machine: one slice that
// takes longer than the others holds every frame back. What the decoder
// reads from the stream: its header's slice grid, columns x rows.
TEST(Compressors, Ffv1SlicesFollowThePictureSize)
{
    const struct {
        int width, height;
        const char* grid;
    } cases[] = {{720, 576, "slices:2x2"}, {1920, 1080, "slices:2x2"}, {3840, 2160, "slices:4x4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        HIC h = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
        ASSERT_TRUE(h);
        const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, c.width, c.height);
        const std::vector<uint8_t> format = outputFormat(h, in);
        const Sequence s = compress(h, in, {frames::MakeFrame(Layout::Yuy2, c.width, c.height, 0)});
        ICClose(h);
        ASSERT_EQ(s.packets.size(), 1u);
        TempDir dir;
        const std::string avi = dir.file("f.avi");
        WriteWholeFile(avi, frames::MinimalAvi(format, s.packets, s.keys));
        EXPECT_EQ(RunCommand(
                      "ffmpeg -nostdin -v debug -debug pict -i " + avi +
                      " -f null - 2>&1 | grep -o 'global:.*slices:[0-9]*x[0-9]*' | grep -o 'slices:.*' | head -n 1"),
                  std::string(c.grid) + "\n");
    }
}

TEST(Compressors, FormatsThatAreNoFramesAreRefused)
{
    HIC h = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    ASSERT_TRUE(h);
    BITMAPINFOHEADER mjpg = frames::Format(Layout::Yuy2, W, H);
    mjpg.biCompression = FourCC("MJPG");
    // Two neighbouring pixels share chroma in YUY2, so an odd width would cut a pair in half.
    BITMAPINFOHEADER odd = frames::Format(Layout::Yuy2, W + 1, H);
    // At 3 bytes a pixel this is 3 x 2^40 bytes, far more than the 32-bit biSizeImage can state.
    BITMAPINFOHEADER huge = frames::Format(Layout::Rgb24, 1 << 20, 1 << 20);
    for (const BITMAPINFOHEADER* f : {&mjpg, &odd, &huge}) {
        EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(f), 0), ICERR_BADFORMAT);
        EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(f), 0), ICERR_BADFORMAT);
    }
    ICClose(h);
    EXPECT_EQ(ICSendMessage(h, ICM_GETINFO, 0, 0), ICERR_BADHANDLE) << "a closed handle is recognised";
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, FourCC("NONE"), ICMODE_COMPRESS), nullptr);
    // A known handler does not help when the type is not video.
    EXPECT_EQ(ICOpen(FourCC("auds"), FourCC("MJPG"), ICMODE_COMPRESS), nullptr);
}

} // namespace
