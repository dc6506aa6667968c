// Threads of the codecs: as many as the CPUs the process may run on (not
// the machine's), for encoders, decoders and the conversion before an
// encoder; and conversions split into bands on several threads giving the
// very bytes one conversion of the whole picture gives.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/frames.h"
#include "codec/output_frame.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using frames::Layout;

namespace {

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> out;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            out.push_back(i);
    return out;
}

// Keeps the calling thread (and the threads it starts) on the first `n`
// CPUs it may run on, as taskset would, while it lives.
class Pinned {
public:
    explicit Pinned(int n)
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t set;
        CPU_ZERO(&set);
        const std::vector<int> cpus = allowedCpus();
        for (int i = 0; i < n && i < static_cast<int>(cpus.size()); ++i)
            CPU_SET(cpus[i], &set);
        EXPECT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    }
    ~Pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

int threadsOfProcess()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(CodecThreads, FollowTheCpusTheProcessMayRunOn)
{
    const int cpus = static_cast<int>(allowedCpus().size());
    for (int n : {1, 2, 3, 9}) {
        if (n > cpus)
            continue;
        Pinned pinned(n);
        EXPECT_EQ(codec::CodecThreads(), std::min(n, 8)) << n << " CPUs";
    }
    EXPECT_EQ(codec::CodecThreads(), std::min(cpus, 8)) << "all the CPUs again";
}

// On two CPUs an encoder (its slice threads and its conversion threads)
// and a decoder start no more threads than two pools of two, whatever the
// number of CPUs of the machine.
TEST(CodecThreads, EncoderAndDecoderOnTwoCpusStartTwoThreadsAPoolAtMost)
{
    if (allowedCpus().size() < 2)
        GTEST_SKIP() << "needs two CPUs";
    constexpr int W = 320, H = 240;
    Pinned pinned(2);
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    const auto frame = frames::MakeFrame(Layout::Yuy2, W, H, 0);

    const int before = threadsOfProcess();
    COMPVARS cv{};
    cv.hic = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    ASSERT_TRUE(cv.hic);
    cv.lQ = ICQUALITY_DEFAULT;
    ASSERT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
    int key = 0;
    int32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size));
    ASSERT_TRUE(data);
    EXPECT_LE(threadsOfProcess() - before, 2 * 2) << "while compressing";
    const std::vector<uint8_t> packet(data, data + size);
    const auto* out = reinterpret_cast<const uint8_t*>(cv.lpbiOut);
    std::vector<uint8_t> format(out, out + cv.lpbiOut->bmiHeader.biSize);
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);

    const int idle = threadsOfProcess();
    auto decoder = codec::OpenFfmpegDecompressor(*reinterpret_cast<const BITMAPINFOHEADER*>(format.data()));
    ASSERT_TRUE(decoder);
    codec::Picture picture;
    EXPECT_EQ(decoder->decode(packet.data(), static_cast<uint32_t>(packet.size()), &picture), 1);
    EXPECT_LE(threadsOfProcess() - idle, 2) << "while decoding";
}

// ------------------------------------------------------------ bands

struct Frame {
    std::vector<uint8_t> bits; // padded past the end when asked
    BITMAPINFOHEADER format;
};

Frame makeSource(Layout l, int w, int h)
{
    Frame f{frames::MakeFrame(l, w, h, 1), frames::Format(l, w, h)};
    // Noise in the picture, so that any row or chroma sample taken from the
    // wrong place shows.
    const auto noise = frames::MakeNoise(f.bits.size(), static_cast<uint32_t>(w * h));
    for (size_t i = 0; i < f.bits.size(); ++i)
        f.bits[i] = static_cast<uint8_t>(f.bits[i] / 2 + noise[i] / 4 + 32);
    return f;
}

struct BandCase {
    Layout source;
    AVPixelFormat target;
    int colorRange; // of the target
    int width, height;
    int x, y; // the rectangle converted starts there and keeps to the picture's end
};

// What compressors feed their encoders and what DrawDib paints at 1/1, at
// sizes whose last band is whole, short, or the only one.
const BandCase bandCases[] = {
    {Layout::Yuy2, AV_PIX_FMT_YUVJ422P, 2, 720, 576, 0, 0}, {Layout::Yuy2, AV_PIX_FMT_YUV422P, 1, 720, 576, 0, 0},
    {Layout::Yuy2, AV_PIX_FMT_YUV420P, 1, 320, 250, 0, 0},  {Layout::Uyvy, AV_PIX_FMT_YUV420P, 1, 64, 40, 0, 0},
    {Layout::Yuy2, AV_PIX_FMT_GBRP, 0, 320, 250, 0, 0},     {Layout::Rgb24, AV_PIX_FMT_YUV422P, 1, 320, 250, 0, 0},
    {Layout::Rgb24, AV_PIX_FMT_BGR0, 0, 64, 20, 0, 0},      {Layout::Yuy2, AV_PIX_FMT_BGRA, 0, 720, 576, 0, 0},
    {Layout::Rgb24, AV_PIX_FMT_BGRA, 0, 320, 250, 16, 34},  {Layout::Yuy2, AV_PIX_FMT_BGRA, 0, 320, 250, 8, 18},
};

TEST(BandedConversion, GivesWhatOneConversionOfTheWholePictureGives)
{
    for (const BandCase& c : bandCases) {
        SCOPED_TRACE(std::string(frames::LayoutName(c.source)) + " to " + av_get_pix_fmt_name(c.target) + " at " +
                     std::to_string(c.width) + "x" + std::to_string(c.height) + " from " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        Frame source = makeSource(c.source, c.width, c.height);
        const int w = c.width - c.x, h = c.height - c.y;

        // The reference: one scaler over the whole picture, read in place.
        std::vector<uint8_t> padded = source.bits;
        padded.resize(padded.size() + 256);
        codec::Picture in;
        uint32_t palette[256];
        ASSERT_TRUE(codec::DescribeFrame(source.format, padded.data(), &in, palette));
        in.padded = true;
        OutputFrame whole(c.target, w, h);
        codec::Converter one;
        ASSERT_TRUE(one.convert(in, c.x, c.y, w, h, whole.picture(c.colorRange)));
        const std::vector<uint8_t> want = whole.bytes();

        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, the frame's own memory");
            ASSERT_TRUE(codec::DescribeFrame(source.format, source.bits.data(), &in, palette));
            OutputFrame banded(c.target, w, h);
            codec::Converter many;
            many.setThreads(threads);
            for (int again = 0; again < 2; ++again) { // the second time with the scalers kept
                ASSERT_TRUE(many.convert(in, c.x, c.y, w, h, banded.picture(c.colorRange)));
                EXPECT_TRUE(banded.bytes() == want);
            }
        }
    }
}

} // namespace
