// The one-pass conversion of pictures shown (display_convert.h) against
// libswscale's own conversion to BGRA at the same size: every pixel within
// a few steps of it, whole vectors and the pixels after them (widths that
// are no multiple of 16), a rectangle that starts inside the picture, both
// ranges and both matrices; and the conversion of a window's picture takes
// it where it applies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/codec/display_convert.h"
#include "platform/codec/picture.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

struct Case {
    AVPixelFormat format;
    bool full;
    bool bt709;
};

// A picture of random samples, with libavcodec's padding behind its rows.
struct Source {
    Source(AVPixelFormat format, int width, int height, unsigned seed)
    {
        const int size = av_image_get_buffer_size(format, width, height, 64);
        bytes.resize(static_cast<size_t>(size) + 64);
        std::mt19937 random(seed);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        av_image_fill_arrays(picture.data, picture.linesize, bytes.data(), format, width, height, 64);
        picture.format = format;
        picture.width = width;
        picture.height = height;
        picture.padded = true;
    }
    std::vector<uint8_t> bytes;
    codec::Picture picture;
};

// libswscale's BGRA of the rectangle, as a window's picture was converted.
std::vector<uint32_t> reference(const codec::Picture& src, int sx, int sy, int w, int h, const Case& c)
{
    SwsContext* context = sws_getContext(w, h, static_cast<AVPixelFormat>(src.format), w, h, AV_PIX_FMT_BGRA, SWS_POINT,
                                         nullptr, nullptr, nullptr);
    int *inverse = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(context, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
    const int* matrix = sws_getCoefficients(c.bt709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    sws_setColorspaceDetails(context, matrix, c.full ? 1 : 0, matrix, 1, brightness, contrast, saturation);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src.format));
    const uint8_t* planes[4] = {};
    for (int i = 0; i < 4 && src.data[i]; ++i) {
        const bool chroma = i > 0 && (d->flags & AV_PIX_FMT_FLAG_PLANAR);
        const int x = chroma ? sx >> d->log2_chroma_w : sx, y = chroma ? sy >> d->log2_chroma_h : sy;
        const int step = (d->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 : 2;
        planes[i] = src.data[i] + static_cast<ptrdiff_t>(y) * src.linesize[i] + x * step;
    }
    // Rows with room behind them: libswscale writes whole vectors.
    const int stride = (w * 4 + 63) / 64 * 64;
    std::vector<uint32_t> out(static_cast<size_t>(stride / 4) * h + 64);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data())};
    const int dstStride[4] = {stride};
    sws_scale(context, planes, src.linesize, 0, h, dst, dstStride);
    sws_freeContext(context);
    std::vector<uint32_t> packed(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(out.begin() + static_cast<ptrdiff_t>(y) * (stride / 4), w,
                    packed.begin() + static_cast<ptrdiff_t>(y) * w);
    return packed;
}

int worstStep(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, std::string* where)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int step = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                      static_cast<int>((b[i] >> shift) & 0xFF));
            if (step > worst) {
                worst = step;
                *where = "pixel " + std::to_string(i % width) + "," + std::to_string(i / width) + " byte " +
                         std::to_string(shift / 8);
            }
        }
    return worst;
}

TEST(DisplayConvert, CloseToLibswscaleForEveryFormatSizeAndRectangle)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 on this processor";
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, false, false}, {AV_PIX_FMT_YUVJ420P, true, false}, {AV_PIX_FMT_YUV422P, false, true},
        {AV_PIX_FMT_YUVJ422P, true, false}, {AV_PIX_FMT_YUYV422, false, false}, {AV_PIX_FMT_YUYV422, false, true},
    };
    struct Size {
        int width, height, sx, sy, w, h;
    };
    // Whole vectors only; vectors and a tail; a rectangle inside, its rows
    // starting off a vector.
    const Size sizes[] = {{64, 8, 0, 0, 64, 8}, {722, 6, 0, 0, 722, 6}, {100, 20, 4, 2, 90, 16}};
    for (const Case& c : cases)
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + (c.bt709 ? " BT.709 " : " BT.601 ") +
                         std::to_string(s.width) + "x" + std::to_string(s.height));
            Source source(c.format, s.width, s.height, static_cast<unsigned>(s.width * 31 + c.format));
            source.picture.colorSpace = c.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
            std::vector<uint32_t> ours(static_cast<size_t>(s.w) * s.h, 0x12345678u);
            const codec::Picture dst = codec::ImagePicture(reinterpret_cast<uint8_t*>(ours.data()), s.w, s.h, s.w * 4);
            ASSERT_TRUE(codec::ConvertForDisplay(source.picture, s.sx, s.sy, dst, c.full));
            std::string where;
            EXPECT_LE(worstStep(ours, reference(source.picture, s.sx, s.sy, s.w, s.h, c), s.w, &where), 3) << where;
            for (uint32_t p : ours)
                ASSERT_EQ(p >> 24, 0xFFu);
        }
}

TEST(DisplayConvert, TakenByTheConversionOfPicturesShownAndNotBeyondThem)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2 on this processor";
    Source source(AV_PIX_FMT_YUYV422, 720, 16, 7);
    std::vector<uint32_t> direct(720 * 16), converted(720 * 16);
    ASSERT_TRUE(codec::ConvertForDisplay(source.picture, 0, 0,
                                         codec::ImagePicture(reinterpret_cast<uint8_t*>(direct.data()), 720, 16, 2880),
                                         false));
    codec::Converter converter;
    ASSERT_TRUE(converter.convert(source.picture, 0, 0, 720, 16,
                                  codec::ImagePicture(reinterpret_cast<uint8_t*>(converted.data()), 720, 16, 2880),
                                  true, true));
    EXPECT_EQ(direct, converted);
    // Formats, odd starts and stretching it does not take are left to
    // libswscale, untouched.
    std::vector<uint32_t> untouched(64 * 4, 7);
    const codec::Picture small = codec::ImagePicture(reinterpret_cast<uint8_t*>(untouched.data()), 64, 4, 256);
    Source rgb(AV_PIX_FMT_BGR24, 64, 4, 1);
    EXPECT_FALSE(codec::ConvertForDisplay(rgb.picture, 0, 0, small, true));
    EXPECT_FALSE(codec::ConvertForDisplay(source.picture, 1, 0, small, false));
    EXPECT_FALSE(codec::ConvertForDisplay(source.picture, 700, 0, small, false)); // runs past the picture
    EXPECT_EQ(untouched, std::vector<uint32_t>(64 * 4, 7));
}

} // namespace
