// Frames drawn into a window's backing image: by DrawDib (uncompressed
// frames converted and stretched, compressed ones decoded first) and by a
// decompressor through the draw protocol. Pixels are read back with
// GetPixel at the middle of the colour bars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "codec/frames.h"
#include "platform/codec/frame_image.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/native_window.h"

using frames::Layout;

namespace {

constexpr int W = 320, H = 240;
constexpr COLORREF Background = RGB(1, 2, 3);

class Drawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        surface.resize(640, 480);
        surface.image().fill(QColor(1, 2, 3));
        window = ToHandle(&surface);
    }

    // The bar at the top of the frame under window pixel (x, y) of a frame
    // stretched to 640x480.
    static frames::Rgb barAt(int x) { return frames::Bars[x * 8 / 640]; }

    static void expectColour(COLORREF got, frames::Rgb want, int tolerance, const std::string& where)
    {
        EXPECT_NEAR(GetRValue(got), want.r, tolerance) << where;
        EXPECT_NEAR(GetGValue(got), want.g, tolerance) << where;
        EXPECT_NEAR(GetBValue(got), want.b, tolerance) << where;
    }

    // Bars across the top, the grey lower third below: also shows that a
    // bottom-up frame is not drawn upside down.
    void expectBarsStretched(int tolerance)
    {
        for (int bar = 0; bar < 8; ++bar) {
            const int x = bar * 80 + 40;
            expectColour(GetPixel(window, x, 60), barAt(x), tolerance, "bar " + std::to_string(bar));
        }
        const COLORREF low = GetPixel(window, 320, 470);
        EXPECT_NEAR(GetRValue(low), GetGValue(low), 4) << "grey at the bottom";
        EXPECT_NEAR(GetGValue(low), GetBValue(low), 4) << "grey at the bottom";
    }

    Surface surface;
    HWND window = nullptr;
};

TEST_F(Drawing, DrawDibStretchesRgbAndYuvFrames)
{
    for (Layout l : {Layout::Rgb24, Layout::Yuy2, Layout::Uyvy}) {
        SCOPED_TRACE(frames::LayoutName(l));
        surface.image().fill(QColor(1, 2, 3));
        const BITMAPINFOHEADER f = frames::Format(l, W, H);
        const auto bits = frames::MakeFrame(l, W, H, 0);
        HDRAWDIB dd = DrawDibOpen();
        ASSERT_TRUE(dd);
        ASSERT_TRUE(DrawDibBegin(dd, window, 640, 480, &f, W, H, 0));
        EXPECT_EQ(DrawDibRealize(dd, window, false), 0u);
        ASSERT_TRUE(DrawDibDraw(dd, window, 0, 0, 640, 480, &f, bits.data(), 0, 0, W, H, DDF_SAME_HDC | DDF_SAME_DRAW));
        expectBarsStretched(l == Layout::Rgb24 ? 8 : 12);
        EXPECT_TRUE(DrawDibClose(dd));
    }
}

TEST_F(Drawing, DrawDibDrawsPartOfAFrameWhereItIsTold)
{
    const BITMAPINFOHEADER f = frames::Format(Layout::Rgb24, W, H);
    const auto bits = frames::MakeFrame(Layout::Rgb24, W, H, 0);
    HDRAWDIB dd = DrawDibOpen();
    // The right half of the top (bars 4 to 7), 1:1, at (10, 20).
    ASSERT_TRUE(DrawDibDraw(dd, window, 10, 20, 160, 120, &f, bits.data(), 160, 0, 160, 120, 0));
    expectColour(GetPixel(window, 10 + 20, 20 + 60), frames::Bars[4], 8, "first bar drawn");
    expectColour(GetPixel(window, 10 + 150, 20 + 60), frames::Bars[7], 8, "last bar drawn");
    EXPECT_EQ(GetPixel(window, 5, 5), Background);
    EXPECT_EQ(GetPixel(window, 200, 20 + 60), Background);
    EXPECT_EQ(GetPixel(window, 30, 150), Background);
    DrawDibClose(dd);
}

// A damaged chunk of an uncompressed file: fewer bytes than a frame. It is
// refused, not read past, and the window keeps what it showed; a whole
// frame still draws.
TEST_F(Drawing, DrawDibRefusesAnUncompressedFrameShorterThanItsFormat)
{
    const BITMAPINFOHEADER f = frames::Format(Layout::Rgb24, W, H);
    const auto bits = frames::MakeFrame(Layout::Rgb24, W, H, 0);
    const std::vector<uint8_t> cut(bits.begin(), bits.begin() + static_cast<ptrdiff_t>(bits.size() / 2));
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_TRUE(DrawDibBegin(dd, window, 640, 480, &f, W, H, 0));
    EXPECT_FALSE(DrawDibDraw(dd, window, 0, 0, 640, 480, &f, cut.data(), 0, 0, W, H, DDF_SAME_DRAW,
                             static_cast<int64_t>(cut.size())));
    // Without a size, a frame buffer of page memory bounds what is read.
    void* buffer = VirtualAlloc(cut.size());
    ASSERT_TRUE(buffer);
    ASSERT_LT(VirtualSize(buffer), bits.size());
    std::memcpy(buffer, cut.data(), cut.size());
    EXPECT_FALSE(DrawDibDraw(dd, window, 0, 0, 640, 480, &f, buffer, 0, 0, W, H, DDF_SAME_DRAW));
    VirtualFree(buffer);
    EXPECT_EQ(GetPixel(window, 40, 60), Background);
    EXPECT_TRUE(DrawDibDraw(dd, window, 0, 0, 640, 480, &f, bits.data(), 0, 0, W, H, DDF_SAME_DRAW,
                            static_cast<int64_t>(bits.size())));
    expectBarsStretched(8);
    DrawDibClose(dd);
}

// A frame that ends exactly where its memory does (a device buffer or a
// page-aligned frame buffer of a whole number of pages), with nothing
// readable behind it: drawn and compressed without a byte read past it.
TEST_F(Drawing, FramesEndingAtAPageBoundaryAreNotReadPast)
{
    constexpr int FW = 640, FH = 480; // 921600 bytes of RGB24: 225 pages
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (Layout l : {Layout::Rgb24, Layout::Yuy2}) {
        SCOPED_TRACE(frames::LayoutName(l));
        const BITMAPINFOHEADER f = frames::Format(l, FW, FH);
        const auto bits = frames::MakeFrame(l, FW, FH, 0);
        ASSERT_EQ(bits.size() % page, 0u);
        auto* mem = static_cast<uint8_t*>(
            mmap(nullptr, bits.size() + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(mem, MAP_FAILED);
        ASSERT_EQ(mprotect(mem + bits.size(), page, PROT_NONE), 0);
        std::memcpy(mem, bits.data(), bits.size());

        HDRAWDIB dd = DrawDibOpen();
        ASSERT_TRUE(
            DrawDibDraw(dd, window, 0, 0, 640, 480, &f, mem, 0, 0, FW, FH, 0, static_cast<int64_t>(bits.size())));
        expectBarsStretched(12);
        DrawDibClose(dd);

        HIC h = ICOpen(ICTYPE_VIDEO, FourCC("MJPG"), ICMODE_COMPRESS);
        ASSERT_TRUE(h);
        COMPVARS cv{};
        cv.hic = h;
        cv.lQ = ICQUALITY_DEFAULT;
        ASSERT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&f)));
        int key = 0;
        int32_t size = 0;
        EXPECT_TRUE(ICSeqCompressFrame(&cv, 0, mem, &key, &size));
        ICSeqCompressFrameEnd(&cv);
        ICCompressorFree(&cv);
        munmap(mem, bits.size() + page);
    }
}

// libswscale writes rows of pictures shown in whole vectors of pixels: a
// frame drawn at a width that is not a multiple of them, 1:1 or stretched,
// must still leave what lies right of it alone, also at the right edge of
// the window's last row.
TEST_F(Drawing, FramesOfAnOddWidthAreNotWrittenPastTheirRows)
{
    constexpr int FW = 314, FH = 60;
    for (Layout l : {Layout::Rgb24, Layout::Yuy2, Layout::Uyvy}) {
        for (const bool stretched : {false, true}) {
            SCOPED_TRACE(std::string(frames::LayoutName(l)) + (stretched ? " stretched" : " 1:1"));
            const int sw = stretched ? W : FW, sh = stretched ? H : FH;
            const BITMAPINFOHEADER f = frames::Format(l, sw, sh);
            const auto bits = frames::MakeFrame(l, sw, sh, 0);
            surface.image().fill(QColor(1, 2, 3));
            HDRAWDIB dd = DrawDibOpen();
            for (auto [x, y] : {std::pair{0, 0}, std::pair{640 - FW, 480 - FH}})
                ASSERT_TRUE(DrawDibDraw(dd, window, x, y, FW, FH, &f, bits.data(), 0, 0, sw, sh, 0,
                                        static_cast<int64_t>(bits.size())));
            DrawDibClose(dd);
            for (int y : {0, FH / 2, FH - 1})
                for (int x = FW; x < FW + 32; ++x)
                    ASSERT_EQ(GetPixel(window, x, y), Background) << x << "," << y;
            expectColour(GetPixel(window, FW - 1, 0), frames::Bars[7], 12, "the last column");
        }
    }
}

std::vector<uint8_t> compressOne(uint32_t fcc, Layout l, std::vector<uint8_t>* format)
{
    const BITMAPINFOHEADER in = frames::Format(l, W, H);
    HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    EXPECT_TRUE(h);
    COMPVARS cv{};
    cv.hic = h;
    cv.lQ = ICQUALITY_DEFAULT;
    EXPECT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
    const auto frame = frames::MakeFrame(l, W, H, 0);
    int key = 0;
    int32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size));
    std::vector<uint8_t> packet(data, data + size);
    const auto* out = reinterpret_cast<const uint8_t*>(cv.lpbiOut);
    format->assign(out, out + cv.lpbiOut->bmiHeader.biSize);
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
    return packet;
}

TEST_F(Drawing, DrawDibDecodesCompressedFrames)
{
    std::vector<uint8_t> format;
    const auto packet = compressOne(FourCC("MJPG"), Layout::Yuy2, &format);
    const auto* f = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    HDRAWDIB dd = DrawDibOpen();
    ASSERT_TRUE(DrawDibBegin(dd, window, 640, 480, f, W, H, 0));
    ASSERT_TRUE(DrawDibDraw(dd, window, 0, 0, 640, 480, f, packet.data(), 0, 0, W, H, DDF_SAME_HDC | DDF_SAME_DRAW,
                            static_cast<int64_t>(packet.size())));
    expectBarsStretched(14);

    // No new data: the last picture again.
    surface.image().fill(QColor(1, 2, 3));
    ASSERT_TRUE(DrawDibDraw(dd, window, 0, 0, 640, 480, f, packet.data(), 0, 0, W, H, DDF_SAME_DRAW, 0));
    expectBarsStretched(14);
    DrawDibClose(dd);

    BITMAPINFOHEADER unknown = *f;
    unknown.biCompression = FourCC("ZZZZ");
    dd = DrawDibOpen();
    EXPECT_FALSE(DrawDibBegin(dd, window, 640, 480, &unknown, W, H, 0));
    DrawDibClose(dd);
}

// The capture preview's pictures: frames at their own size, compressed ones
// decoded; a frame that cannot be shown leaves the last picture.
TEST(FrameImage, ShowsUncompressedAndCompressedFramesAtTheirSize)
{
    codec::FrameImage frameImage;
    QImage image;
    auto expectBars = [&](int tolerance, const std::string& what) {
        ASSERT_EQ(image.size(), QSize(W, H)) << what;
        for (int bar = 0; bar < 8; ++bar) {
            const QRgb c = image.pixel(bar * W / 8 + W / 16, 20);
            EXPECT_NEAR(qRed(c), frames::Bars[bar].r, tolerance) << what << " bar " << bar;
            EXPECT_NEAR(qGreen(c), frames::Bars[bar].g, tolerance) << what << " bar " << bar;
            EXPECT_NEAR(qBlue(c), frames::Bars[bar].b, tolerance) << what << " bar " << bar;
        }
    };
    for (Layout l : {Layout::Rgb24, Layout::Yuy2, Layout::Uyvy}) {
        const BITMAPINFOHEADER f = frames::Format(l, W, H);
        const auto bits = frames::MakeFrame(l, W, H, 0);
        ASSERT_TRUE(frameImage.convert(f, bits.data(), static_cast<uint32_t>(bits.size()), image));
        expectBars(12, frames::LayoutName(l));
        EXPECT_FALSE(frameImage.convert(f, bits.data(), static_cast<uint32_t>(bits.size() - 1), image));
        expectBars(12, std::string(frames::LayoutName(l)) + " after a short frame");
    }

    std::vector<uint8_t> format;
    const auto packet = compressOne(FourCC("MJPG"), Layout::Yuy2, &format);
    BITMAPINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    image = QImage();
    ASSERT_TRUE(frameImage.convert(f, packet.data(), static_cast<uint32_t>(packet.size()), image));
    expectBars(14, "MJPG");
    const std::vector<uint8_t> junk(200, 0x55);
    EXPECT_FALSE(frameImage.convert(f, junk.data(), static_cast<uint32_t>(junk.size()), image));
    expectBars(14, "MJPG after junk");
}

// What a capture takes one frame of its format to be (the size it checks
// frames against and bounds chunks by): a stated size as stated, else the
// picture's own, with the rows of an RGB frame in whole 32-bit words.
TEST(FrameBytes, AFormatThatStatesNoSizeHasItsRowsRounded)
{
    struct Case {
        BITMAPINFOHEADER format;
        uint32_t stated; // biSizeImage
        uint32_t bytes;
    };
    BITMAPINFOHEADER mjpg = frames::Format(Layout::Yuy2, 161, 120);
    mjpg.biCompression = FourCC("MJPG");
    const Case cases[] = {
        {frames::Format(Layout::Rgb24, 161, 120), 0, 484 * 120}, // 483 bytes of pixels a row
        {frames::Format(Layout::Rgb24, 161, -120), 0, 484 * 120},
        {frames::Format(Layout::Rgb24, 160, 120), 0, 480 * 120},
        {frames::Format(Layout::Rgb24, 161, 120), 70000, 70000},
        {frames::Format(Layout::Yuy2, 162, 120), 0, 324 * 120},
        {mjpg, 0, 0},
        {mjpg, 9000, 9000},
    };
    for (Case c : cases) {
        c.format.biSizeImage = c.stated;
        EXPECT_EQ(codec::StatedFrameBytes(c.format), c.bytes)
            << c.format.biWidth << "x" << c.format.biHeight << " stating " << c.stated;
    }
}

// FFV1 keeps its coder's state from frame to frame: a frame left undrawn
// must still be decoded, or the ones after it come out damaged.
TEST_F(Drawing, DrawDibDecodesButDoesNotDrawAFrameItIsToldNotTo)
{
    const BITMAPINFOHEADER in = frames::Format(Layout::Yuy2, W, H);
    COMPVARS cv{};
    cv.hic = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    ASSERT_TRUE(cv.hic);
    cv.lQ = ICQUALITY_DEFAULT;
    ASSERT_TRUE(ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in)));
    std::vector<std::vector<uint8_t>> packets;
    for (int n = 0; n < 3; ++n) {
        const auto frame = frames::MakeFrame(Layout::Yuy2, W, H, n * 7);
        int key = 0;
        int32_t size = 0;
        const auto* data = static_cast<const uint8_t*>(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size));
        ASSERT_TRUE(data);
        packets.emplace_back(data, data + size);
    }
    const auto* out = reinterpret_cast<const uint8_t*>(cv.lpbiOut);
    const std::vector<uint8_t> format(out, out + cv.lpbiOut->bmiHeader.biSize);
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
    const auto* f = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());

    // The last frame as it looks when every frame is drawn, then with the
    // middle one only decoded.
    std::vector<QImage> last;
    for (const bool skipMiddle : {false, true}) {
        HDRAWDIB dd = DrawDibOpen();
        ASSERT_TRUE(DrawDibBegin(dd, window, W, H, f, W, H, 0));
        for (int n = 0; n < 3; ++n) {
            const uint32_t flags = DDF_SAME_DRAW | (skipMiddle && n == 1 ? uint32_t{DDF_DONTDRAW} : 0u);
            if (n == 1)
                surface.image().fill(QColor(1, 2, 3));
            ASSERT_TRUE(DrawDibDraw(dd, window, 0, 0, W, H, f, packets[n].data(), 0, 0, W, H, flags,
                                    static_cast<int64_t>(packets[n].size())));
            if (n == 1 && skipMiddle) {
                EXPECT_EQ(GetPixel(window, W / 2, H / 2), Background) << "nothing drawn";
            }
        }
        last.push_back(surface.image().copy(0, 0, W, H));
        DrawDibClose(dd);
    }
    EXPECT_TRUE(last[0] == last[1]);
}

TEST_F(Drawing, DecompressorDrawsAnMjpgFrame)
{
    std::vector<uint8_t> format;
    const auto packet = compressOne(FourCC("MJPG"), Layout::Rgb24, &format);
    const auto* f = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());

    HIC h = ICLocate(FourCC("VIDC"), FourCC("MJPG"), f, nullptr, ICMODE_DECOMPRESS);
    ASSERT_TRUE(h);
    ICDRAWBEGIN begin;
    begin.dwFlags = ICDRAW_HDC;
    begin.hwnd = window;
    begin.hdc = window;
    begin.dxDst = 640;
    begin.dyDst = 480;
    begin.lpbi = f;
    begin.dxSrc = W;
    begin.dySrc = H;
    begin.dwRate = 25;
    begin.dwScale = 1;
    ASSERT_EQ(ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
    uint32_t wanted = 99;
    EXPECT_EQ(ICSendMessage(h, ICM_GETBUFFERSWANTED, reinterpret_cast<intptr_t>(&wanted), 0), ICERR_OK);
    EXPECT_EQ(wanted, 0u) << "MJPG holds no frame back";
    EXPECT_EQ(ICSendMessage(h, ICM_DRAW_START, 0, 0), ICERR_OK);
    RECT screen{100, 100, 740, 580};
    EXPECT_EQ(ICSendMessage(h, ICM_DRAW_WINDOW, reinterpret_cast<intptr_t>(&screen), 0), ICERR_OK);

    ICDRAW draw;
    draw.lpFormat = f;
    draw.lpData = packet.data();
    draw.cbData = static_cast<uint32_t>(packet.size());
    draw.lTime = 25;
    ASSERT_EQ(ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw), ICERR_OK);
    expectBarsStretched(14);

    // A frame the decoder cannot decode is refused; the picture stays.
    const std::string garbage(200, '\x55');
    draw.lpData = garbage.data();
    draw.cbData = static_cast<uint32_t>(garbage.size());
    EXPECT_EQ(ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw), ICERR_ERROR);
    expectBarsStretched(14);

    for (uint32_t m : {ICM_DRAW_FLUSH, ICM_DRAW_STOP, ICM_DRAW_END})
        EXPECT_EQ(ICSendMessage(h, m, 0, 0), ICERR_OK);
    EXPECT_NE(ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw), ICERR_OK)
        << "no drawing after ICM_DRAW_END";
    ICClose(h);
}

// Uncompressed YUV captures have a compression code, so the player finds a
// drawing decompressor for them too.
TEST_F(Drawing, DecompressorDrawsAYuy2Frame)
{
    const BITMAPINFOHEADER f = frames::Format(Layout::Yuy2, W, H);
    const auto bits = frames::MakeFrame(Layout::Yuy2, W, H, 0);
    HIC h = ICLocate(FourCC("VIDC"), FourCC("YUY2"), &f, nullptr, ICMODE_DECOMPRESS);
    ASSERT_TRUE(h);
    ICDRAWBEGIN begin;
    begin.dwFlags = ICDRAW_HDC;
    begin.hwnd = window;
    begin.dxDst = 640;
    begin.dyDst = 480;
    begin.lpbi = &f;
    begin.dxSrc = W;
    begin.dySrc = H;
    ASSERT_EQ(ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
    ICDRAW draw;
    draw.lpFormat = &f;
    draw.lpData = bits.data();
    draw.cbData = static_cast<uint32_t>(bits.size());
    ASSERT_EQ(ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw), ICERR_OK);
    expectBarsStretched(12);
    ICSendMessage(h, ICM_DRAW_END, 0, 0);
    ICClose(h);
}

TEST_F(Drawing, DrawBeginIsRefusedWithoutAFormatOrWindow)
{
    std::vector<uint8_t> format;
    compressOne(FourCC("MJPG"), Layout::Yuy2, &format);
    const auto* f = reinterpret_cast<const BITMAPINFOHEADER*>(format.data());
    HIC h = ICOpen(FourCC("VIDC"), FourCC("MJPG"), ICMODE_DECOMPRESS);
    ASSERT_TRUE(h);
    ICDRAWBEGIN begin;
    begin.hwnd = window;
    EXPECT_NE(ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
    begin.lpbi = f;
    begin.hwnd = nullptr;
    EXPECT_NE(ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
    begin.hwnd = window;
    begin.dwFlags = ICDRAW_QUERY;
    EXPECT_EQ(ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
    ICDRAW draw;
    EXPECT_NE(ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw), ICERR_OK)
        << "a query begins nothing";
    ICClose(h);
}

} // namespace
