// A drawing decompressor that decodes ahead (pictures larger than 1080p):
// frames given ahead come out in their order, each when it is drawn; a
// zero-length frame keeps the picture before; a dropped frame is never
// drawn; a frame that does not decode is refused when it comes due, not
// before; and at the end of the data the frames held back still come out.
// The first frame can be shown at once and is drawn again when due.
// Each frame is one flat grey, so the pixel drawn tells which frame it was.
#include <gtest/gtest.h>

#include <vector>

#include "codec/frames.h"
#include "platform/codec/vfw.h"
#include "platform/ui/native_window.h"

namespace {

constexpr int W = 2048, H = 1152; // just past what is drawn at once
constexpr int DW = 64, DH = 36;

// A flat YUY2 frame of luma 40 + 20 n.
std::vector<uint8_t> flatFrame(int n)
{
    std::vector<uint8_t> f(static_cast<size_t>(W) * H * 2);
    for (size_t i = 0; i < f.size(); i += 2) {
        f[i] = static_cast<uint8_t>(40 + 20 * n);
        f[i + 1] = 128;
    }
    return f;
}

class DrawAhead : public ::testing::Test {
protected:
    void SetUp() override
    {
        surface.resize(DW, DH);
        surface.image().fill(QColor(1, 2, 3));
        window = ToHandle(&surface);
        format = frames::Format(frames::Layout::Yuy2, W, H);
        codec = ICLocate(ICTYPE_VIDEO, format.biCompression, &format, nullptr, ICMODE_DECOMPRESS);
        ASSERT_TRUE(codec);
        ICDRAWBEGIN begin;
        begin.dwFlags = ICDRAW_HDC;
        begin.hwnd = window;
        begin.dxDst = DW;
        begin.dyDst = DH;
        begin.lpbi = &format;
        begin.dxSrc = W;
        begin.dySrc = H;
        begin.dwRate = 25;
        begin.dwScale = 1;
        ASSERT_EQ(ICSendMessage(codec, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin), ICERR_OK);
        for (int n = 0; n < 8; ++n)
            frame.push_back(flatFrame(n));
    }
    void TearDown() override
    {
        if (!codec)
            return;
        for (uint32_t m : {ICM_DRAW_FLUSH, ICM_DRAW_STOP, ICM_DRAW_END})
            ICSendMessage(codec, m, 0, 0);
        ICClose(codec);
    }

    intptr_t send(uint32_t flags, const std::vector<uint8_t>* data)
    {
        ICDRAW d;
        d.dwFlags = flags;
        d.lpFormat = &format;
        d.lpData = data ? data->data() : nullptr;
        d.cbData = data ? static_cast<uint32_t>(data->size()) : 0;
        return ICSendMessage(codec, ICM_DRAW, reinterpret_cast<intptr_t>(&d), sizeof d);
    }
    intptr_t give(const std::vector<uint8_t>& data) { return send(ICDRAW_PREROLL, &data); }
    intptr_t draw() { return send(ICDRAW_UPDATE, nullptr); }
    intptr_t drop() { return send(ICDRAW_UPDATE | ICDRAW_HURRYUP, nullptr); }

    // Which frame the window shows: -1 for none of them.
    int shown()
    {
        const int grey = GetGValue(GetPixel(window, DW / 2, DH / 2));
        for (int n = 0; n < 8; ++n) {
            const int want = ((40 + 20 * n) - 16) * 255 / 219;
            if (std::abs(grey - want) <= 4)
                return n;
        }
        return -1;
    }

    Surface surface;
    HWND window = nullptr;
    BITMAPINFOHEADER format{};
    HIC codec = nullptr;
    std::vector<std::vector<uint8_t>> frame;
};

TEST_F(DrawAhead, FramesGivenAheadAreDrawnInTheirOrderWhenDue)
{
    uint32_t wanted = 0;
    ASSERT_EQ(ICSendMessage(codec, ICM_GETBUFFERSWANTED, reinterpret_cast<intptr_t>(&wanted), 0), ICERR_OK);
    ASSERT_GT(wanted, 0u) << "a picture this large is decoded ahead";
    ASSERT_LT(wanted, 8u);

    const std::vector<uint8_t> empty;
    // The stream: 0, 1, an empty chunk, 3, 4, 5 (dropped), 6, 7.
    std::vector<const std::vector<uint8_t>*> stream = {&frame[0], &frame[1], &empty,    &frame[3],
                                                       &frame[4], &frame[5], &frame[6], &frame[7]};
    size_t given = 0;
    for (; given < wanted; ++given)
        ASSERT_EQ(give(*stream[given]), ICERR_OK);
    EXPECT_EQ(shown(), -1) << "nothing is drawn before the first frame is due";
    // As the player starts: the frames given are decoded before the clock
    // runs, more of them than there are converted pictures ahead.
    EXPECT_EQ(ICSendMessage(codec, ICM_DRAW_START, 0, 0), ICERR_OK);
    EXPECT_EQ(shown(), -1);

    const int expected[] = {0, 1, 1, 3, 4, -2, 6, 7};
    for (size_t due = 0; due < stream.size(); ++due) {
        SCOPED_TRACE("frame " + std::to_string(due));
        if (given < stream.size()) {
            ASSERT_EQ(give(*stream[given]), ICERR_OK);
            ++given;
        } else if (given == stream.size()) {
            EXPECT_EQ(ICSendMessage(codec, ICM_DRAW_RENDERBUFFER, 0, 0), ICERR_OK);
            ++given;
        }
        if (expected[due] == -2) {
            EXPECT_EQ(drop(), ICERR_OK);
            EXPECT_EQ(shown(), 4) << "a dropped frame is not drawn";
            continue;
        }
        ASSERT_EQ(draw(), ICERR_OK);
        EXPECT_EQ(shown(), expected[due]);
    }
    EXPECT_EQ(draw(), ICERR_OK) << "nothing more to draw";
    EXPECT_EQ(shown(), 7);
}

TEST_F(DrawAhead, TheFirstFrameCanBeShownBeforeItIsDueAndIsKeptForThen)
{
    ASSERT_EQ(give(frame[0]), ICERR_OK);
    ASSERT_EQ(give(frame[1]), ICERR_OK);
    EXPECT_EQ(send(ICDRAW_UPDATE | ICDRAW_PREROLL, nullptr), ICERR_OK);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(draw(), ICERR_OK) << "still there when due";
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(draw(), ICERR_OK);
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(send(ICDRAW_UPDATE | ICDRAW_PREROLL, nullptr), ICERR_ERROR) << "nothing left to show";
}

TEST_F(DrawAhead, AFrameThatDoesNotDecodeIsRefusedWhenItComesDue)
{
    const std::vector<uint8_t> shortFrame(1000, 0x10);
    ASSERT_EQ(give(frame[0]), ICERR_OK);
    ASSERT_EQ(give(shortFrame), ICERR_OK) << "refused when due, not when given";
    ASSERT_EQ(give(frame[2]), ICERR_OK);
    EXPECT_EQ(draw(), ICERR_OK);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(draw(), ICERR_ERROR);
    EXPECT_EQ(shown(), 0) << "the picture before stays";
    EXPECT_EQ(draw(), ICERR_OK);
    EXPECT_EQ(shown(), 2);
}

TEST_F(DrawAhead, AFlushDropsWhatWasGivenAndTheNextFramesDrawAfresh)
{
    EXPECT_EQ(ICSendMessage(codec, ICM_DRAW_START, 0, 0), ICERR_OK) << "nothing given: it returns at once";
    ASSERT_EQ(give(frame[0]), ICERR_OK);
    ASSERT_EQ(give(frame[1]), ICERR_OK);
    EXPECT_EQ(ICSendMessage(codec, ICM_DRAW_FLUSH, 0, 0), ICERR_OK);
    EXPECT_EQ(draw(), ICERR_OK);
    EXPECT_EQ(shown(), -1) << "nothing was left to draw";
    // Given and drawn in one message, as a caller that never gives ahead.
    EXPECT_EQ(send(0, &frame[5]), ICERR_OK);
    EXPECT_EQ(shown(), 5);
}

} // namespace
