// Levels from samples, peak hold, and the bars as drawn in the window image.
#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

#include "display/vu_meter.h"
#include "state/app_state.h"
#include "app/vu_meter.h"
#include "platform/ui/native_window.h"

namespace {

// Each test runs against a fresh app state and a real window, because the meter leaves its results
// in two places: the levels and peaks in app->layout, and the bars as pixels read back with
// GetPixel.
class VuMeter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAppState();
        window = new TopLevelWindow;
        // One menu height of extra width on each side of the 384-pixel area holds a bar. The extra
        // height leaves room for a bar pushed down by a status line on top.
        window->resize(384 + 2 * GetSystemMetrics(SM_CYMENU), 284 + 2 * GetSystemMetrics(SM_CYMENU));
        window->placeChildren();
        app->mainWindow = ToHandle(window);
        ResetVuMeter();
    }
    void TearDown() override
    {
        // The handle is cleared before the window is deleted, so the app state never refers to a
        // destroyed window.
        app->mainWindow = nullptr;
        delete window;
    }
    TopLevelWindow* window = nullptr;
};

WAVEFORMATEX pcm(int channels, int bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    // Bytes per frame over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, and so 176400
    // bytes per second below.
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// Sends one non-zero sample among 63 silent ones through the whole update, so the level returned
// can only come from the buffer's largest magnitude. The size is passed in bytes, 128 for the 64
// samples.
int level16(int16_t sample)
{
    WAVEFORMATEX f = pcm(1, 16);
    std::vector<int16_t> buf(64, 0);
    buf[17] = sample;
    UpdateVuMeter(buf.data(), static_cast<uint32_t>(buf.size() * 2), 384, 284, &f);
    return app->layout.vuLevelLeft;
}

} // namespace

// Levels count down from full scale: 0 is loudest, 96 is silence. The values match whole decibels
// below 32767, fraction dropped: 463 lies 36.998 dB down and gives 36, 462 lies 37.02 dB down and
// gives 37. Magnitude 0 has no logarithm and gets 96.
TEST(VuLevels, From16BitMagnitudes)
{
    struct Case {
        unsigned m;
        int level;
    } cases[] = {{32768, 0}, {29204, 0}, {29203, 1}, {520, 35}, {463, 36}, {462, 37}, {413, 37},
                 {412, 38},  {14, 67},   {13, 68},   {12, 68},  {1, 90},   {0, 96}};
    for (const Case& c : cases)
        EXPECT_EQ(LevelFrom16Bit(c.m), c.level) << "m " << c.m;
}

// The same scale measured from 127: magnitude 9 lies 22.99 dB down and gives 22, where a reference
// of 128 would give 23.
TEST(VuLevels, From8BitMagnitudes)
{
    struct Case {
        unsigned m;
        int level;
    } cases[] = {{128, 0}, {114, 0}, {113, 1}, {101, 1}, {100, 2}, {51, 7}, {50, 8}, {23, 14}, {15, 18},
                 {12, 20}, {11, 21}, {10, 22}, {9, 22},  {8, 24},  {5, 28}, {2, 36}, {1, 42},  {0, 96}};
    for (const Case& c : cases)
        EXPECT_EQ(LevelFrom8Bit(c.m), c.level) << "m " << c.m;
}

TEST_F(VuMeter, BuffersGiveTheLevelsOfTheirLargestSample)
{
    // The magnitude of -32768 is 32768, which does not fit in an int16_t.
    EXPECT_EQ(level16(-32768), 0);
    EXPECT_EQ(level16(413), 37);
    EXPECT_EQ(level16(463), 36);
    EXPECT_EQ(level16(12), 68);
    EXPECT_EQ(level16(0), 96);

    WAVEFORMATEX f8 = pcm(1, 8);
    // 8-bit samples are unsigned with silence at 128, so 0 and 255 are magnitudes 128 and 127,
    // both level 0. A mono buffer sets the right level too.
    for (uint8_t extreme : {uint8_t(0), uint8_t(255)}) {
        std::vector<uint8_t> buf(100, 128);
        buf[40] = extreme;
        UpdateVuMeter(buf.data(), 100, 384, 284, &f8);
        EXPECT_EQ(app->layout.vuLevelLeft, 0) << int(extreme);
        EXPECT_EQ(app->layout.vuLevelRight, 0);
    }

    // Stereo: each channel on its own bar.
    WAVEFORMATEX f2 = pcm(2, 16);
    // Samples are interleaved: even indexes are left, odd ones right.
    std::vector<int16_t> st(64, 0);
    st[10] = 413;  // left
    st[21] = -463; // right
    UpdateVuMeter(st.data(), 128, 384, 284, &f2);
    EXPECT_EQ(app->layout.vuLevelLeft, 37);
    EXPECT_EQ(app->layout.vuLevelRight, 36);
}

TEST_F(VuMeter, SilenceLeavesTheBarUnlitWithoutMarker)
{
    WAVEFORMATEX f = pcm(1, 8);
    std::vector<uint8_t> buf(100, 128);
    UpdateVuMeter(buf.data(), 100, 384, 284, &f);
    EXPECT_EQ(app->layout.vuLevelLeft, 96);
    EXPECT_EQ(app->layout.vuPeakLeft, 96) << "the first buffer after a reset sets the peak to its level";
    EXPECT_EQ(GetPixel(app->mainWindow, 5, 283), RGB(0, 0, 55));
    EXPECT_EQ(GetPixel(app->mainWindow, 5, 0), RGB(155, 0, 0));
}

TEST_F(VuMeter, NonPcmLeavesEverythingAsItWas)
{
    WAVEFORMATEX f = pcm(1, 16);
    f.wFormatTag = 2;
    std::vector<int16_t> buf(64, 20000);
    // A value the samples could not produce: 20000 would give level 4, so 50 surviving shows the
    // buffer was ignored.
    app->layout.vuLevelLeft = 50;
    UpdateVuMeter(buf.data(), 128, 384, 284, &f);
    EXPECT_EQ(app->layout.vuLevelLeft, 50);
    EXPECT_EQ(GetPixel(app->mainWindow, 5, 283), GetSysColor(COLOR_BTNFACE)) << "nothing drawn";
}

TEST_F(VuMeter, PeakHoldExpiresAfterTheDelay)
{
    // The delay is in seconds while vuPeakTime is in milliseconds. Moving vuPeakTime back stands
    // in for waiting.
    app->settings.vuPeakDelay = 3;
    EXPECT_EQ(level16(20000), 4);
    EXPECT_EQ(app->layout.vuPeakLeft, 4);
    const uint32_t reached = app->layout.vuPeakTime;
    ASSERT_NE(reached, 0u);
    // A quieter buffer within the hold time keeps the peak...
    app->layout.vuPeakTime = timeGetTime() - 2999;
    EXPECT_EQ(level16(413), 37);
    EXPECT_EQ(app->layout.vuPeakLeft, 4);
    // ...and the first one at or after three seconds replaces it by its own level.
    app->layout.vuPeakTime = timeGetTime() - 3000;
    EXPECT_EQ(level16(413), 37);
    EXPECT_EQ(app->layout.vuPeakLeft, 37);
    // A delay of 0 holds the peak until the next reset.
    app->settings.vuPeakDelay = 0;
    app->layout.vuPeakTime = 1;
    level16(20000);
    // Sample 10 gives level 70, far quieter than the 4 just reached, and must not replace it.
    level16(10);
    EXPECT_EQ(app->layout.vuPeakLeft, 4);
}

// A level maps to row level * 284 / 96, rounded down: 60 gives 177, 48 gives 142, 30 gives 88, 12
// gives 35 and 4 gives 11. Rows from the level's own row downwards are lit, those above it dim.
TEST_F(VuMeter, BarOfLevel30WithPeak10)
{
    DrawVuBar(0, 284, 30, 10);
    const int x = 5; // inside the left bar, which spans 2 .. menuHeight-2
    struct Span {
        int from, to; // rows, to exclusive
        COLORREF colour;
    } spans[] = {
        {177, 284, RGB(0, 0, 200)}, // segment 0 lit, 96..60
        {142, 177, RGB(0, 0, 255)}, // segment 1 lit, 60..48
        {88, 142, RGB(0, 255, 0)},  // segment 2 lit from 48 down to 30
        {35, 88, RGB(0, 155, 0)},   // segment 2 unlit, 30..12
        {31, 35, RGB(155, 155, 0)}, // segment 3 unlit, 12..4 (the marker covers 29 and 30)
        {29, 31, RGB(255, 0, 0)},   // the peak marker at y(10) = 29
        {0, 11, RGB(155, 0, 0)},    // segment 4 unlit, 4..0
    };
    for (const Span& s : spans)
        for (int y = s.from; y < s.to; ++y)
            ASSERT_EQ(GetPixel(app->mainWindow, x, y), s.colour) << "row " << y;
    EXPECT_EQ(GetPixel(app->mainWindow, 1, 100), GetSysColor(COLOR_BTNFACE)) << "the bar starts at x = 2";
    const int w = GetSystemMetrics(SM_CYMENU);
    EXPECT_EQ(GetPixel(app->mainWindow, w - 2, 100), GetSysColor(COLOR_BTNFACE)) << "and ends before menuHeight - 2";
    EXPECT_EQ(GetPixel(app->mainWindow, w - 3, 100), RGB(0, 255, 0));
}

TEST_F(VuMeter, BarOfLevel12AndTheRightBar)
{
    const int w = GetSystemMetrics(SM_CYMENU);
    // Peak 97 lies beyond the scale's end at 96, so no marker disturbs the rows checked.
    DrawVuBar(384, 284, 12, 97);
    const int x = 384 + w + 4;
    EXPECT_EQ(GetPixel(app->mainWindow, x, 283), RGB(0, 0, 200));
    EXPECT_EQ(GetPixel(app->mainWindow, x, 36), RGB(0, 255, 0)) << "segment 2 lit up to 12 (y 35)";
    EXPECT_EQ(GetPixel(app->mainWindow, x, 35), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(app->mainWindow, x, 34), RGB(155, 155, 0)) << "segment 3 unlit";
    EXPECT_EQ(GetPixel(app->mainWindow, x, 5), RGB(155, 0, 0)) << "segment 4 unlit";
    EXPECT_EQ(GetPixel(app->mainWindow, 5, 100), GetSysColor(COLOR_BTNFACE)) << "the left bar was not drawn";

    // With the status line on top the bar moves down by the menu height.
    app->stateFlags.Set(SF_STATUS_TOP);
    DrawVuBar(0, 284, 0, 97);
    EXPECT_EQ(GetPixel(app->mainWindow, 5, w - 1), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetPixel(app->mainWindow, 5, w), RGB(255, 0, 0)) << "level 0 lights segment 4";
    EXPECT_EQ(GetPixel(app->mainWindow, 5, w + 283), RGB(0, 0, 200));
}
