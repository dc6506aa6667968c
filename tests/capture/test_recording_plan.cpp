// The plan over the discs and the lock cycle of frames and samples, as a
// recording sets them up.
#include "tests/capture/recording_fixture.h"

using namespace capture;

TEST_F(Recording, PlanPutsWholeSegmentsOnTheDiscsInListOrder)
{
    struct Case {
        std::vector<uint32_t> budgets;
        uint32_t fsize;
        std::vector<int> discs; // of slots 0.., up to the end marker
        int last;
    } cases[] = {
        {{5000, 3000}, 2048, {0, 0, 1, -1}, 2},
        {{1000, 3000}, 2048, {1, -1}, 0}, // below FSIZE: no segment, the next disc starts with 00
        {{100, 100}, 2048, {-1}, -1},     // no disc holds a file: slot 0 ends the plan
    };
    for (const Case& c : cases) {
        app->settings.discCount = static_cast<int>(c.budgets.size());
        for (size_t i = 0; i < c.budgets.size(); ++i)
            disc(static_cast<int>(i), dir.file("d" + std::to_string(i) + "/cap.avi"), c.budgets[i]);
        fileSize(c.fsize);
        ASSERT_EQ(PlanSegments(app->mainWindow), 0);
        for (size_t k = 0; k < c.discs.size(); ++k)
            EXPECT_EQ(app->capture.segmentTable[k].disc, c.discs[k]) << "slot " << k << " of " << c.budgets[0];
        EXPECT_EQ(app->capture.lastPlannedSegment, c.last);
        if (c.last == 0) {
            EXPECT_EQ(app->settings.discs[1].firstSegment, 0);
        }
    }
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(Recording, NoDiscHoldsAFileSoNothingIsWrittenAndTheDiscIsFull)
{
    disc(0, dir.file("d/cap.avi"), 10);
    capture();
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    EXPECT_TRUE(filesIn(dir.file("d")).empty());
    EXPECT_EQ(app->capture.lastPlannedSegment, -1);
    // Until ESC every frame only reports the full disc.
    std::vector<uint8_t> frame(FrameBytes160);
    VIDEOHDR h;
    h.lpData = frame.data();
    h.dwBytesUsed = FrameBytes160;
    VideoStreamCallback(app->captureWindow, &h);
    EXPECT_STREQ(app->layout.statusText, DiscsFullText);
}

TEST_F(Recording, LockCycleTable)
{
    struct Case {
        uint32_t period, rate;
        int answer; // to the long-cycle question, 0: none asked
        int result;
        uint32_t frames, samples;
        bool uneven;
    } cases[] = {
        {33367, 44100, 0, 0, 333, 490000, false},  {33367, 48000, 0, 0, 999, 1600000, false},
        {40000, 44100, 0, 0, 25, 44100, false},    {33011, 44100, IDYES, 0, 30293, 0, true},
        {33011, 44100, IDNO, -1, 30293, 0, false}, {33367, 0, 0, 0, 29, 0, false},
    };
    for (const Case& c : cases) {
        responder->clear();
        if (c.answer)
            responder->messageAnswers.push_back(c.answer);
        EXPECT_EQ(PlanCycle(c.period, c.rate), c.result) << c.period;
        EXPECT_EQ(app->capture.framesPerCycle, c.frames) << c.period;
        if (c.samples) {
            EXPECT_EQ(app->capture.samplesPerCycle, c.samples) << c.period;
        }
        EXPECT_EQ(app->stateFlags.Test(SF_UNEVEN_SPLIT), c.uneven) << c.period;
        EXPECT_EQ(responder->messages.size(), c.answer ? 1u : 0u) << c.period;
        if (c.answer) {
            EXPECT_EQ(responder->captions().front(), "Start capture");
        }
    }
}
