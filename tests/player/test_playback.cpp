// Playback end to end: series written by the program's own segment writer
// play through the reader, the engine, the draw path and the null wave
// output; every frame is read back from the pixels drawn.
#include "playback_fixture.h"

#include "app/device.h"
#include "platform/ui/ui.h"

namespace {

struct EndToEndCase {
    const char* name;
    uint32_t codec;
};

class PlaysToItsEnd : public PlaybackTest, public ::testing::WithParamInterface<EndToEndCase> {};

TEST_P(PlaysToItsEnd, EveryFrameShownOnceAndTheSoundDeliveredAsWritten)
{
    SeriesSpec s;
    s.codec = GetParam().codec;
    s.frames = 30;
    s.segments = 3;
    write(s);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(30));
    EXPECT_EQ(summaries(), std::vector<std::string>{"All files played back fine"});
    EXPECT_EQ(app->frameCount, 30u);
    EXPECT_EQ(delivered, series.sound);
    // The capture side is back: the device connected, the player gone.
    EXPECT_NE(app->captureWindow, nullptr);
    EXPECT_EQ(app->playerWindow, nullptr);
    EXPECT_EQ(app->currentDevice, 0);
    EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_ERROR));
    EXPECT_EQ(app->playList[0].file, INVALID_HANDLE_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlaysToItsEnd,
                         ::testing::Values(EndToEndCase{"YUY2", 0}, EndToEndCase{"MJPG", FourCC("MJPG")}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
