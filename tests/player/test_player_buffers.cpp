// The player's pools: their sizes, the block being filled taken again as
// it is, and everything given back at a reset.
#include <gtest/gtest.h>

#include <algorithm>

#include "state/app_state.h"
#include "player/player_buffers.h"

namespace {

// Allocates the player's video and audio pools through AllocatePlayerBuffers and checks their
// block counts, block sizes and the staging buffer. It then takes blocks out and gives them back,
// one by one and by a full reset. The tests work on the global playerBuffers and app->play, so the
// fixture resets the state before each test, and afterwards frees the buffers before it resets the
// state again.
class PlayerPools : public ::testing::Test {
protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override
    {
        FreePlayerBuffers();
        ResetAppState();
    }
};

int PoolLength(auto* pool)
{
    int n = 0;
    for (; pool; pool = pool->nextInPool)
        ++n;
    return n;
}

TEST_F(PlayerPools, SizesAndStaging)
{
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    ASSERT_EQ(AllocatePlayerBuffers(1000, 512), 0);
    EXPECT_EQ(PoolLength(playerBuffers.video.First()), 50);
    EXPECT_EQ(PoolLength(playerBuffers.audio.First()), 13);
    EXPECT_GE(VirtualSize(app->play.frameBuffer), 1000u);
    EXPECT_GE(VirtualSize(app->play.stagingBuffer), 1536u);
    // Whole sectors of at least the largest chunk with its sector (1520,
    // 1536 in whole sectors), and never small reads.
    EXPECT_EQ(app->play.stagingReadSize % 512, 0u);
    EXPECT_GE(app->play.stagingReadSize, std::max<uint32_t>(1536u, MinimumStagingRead));
    EXPECT_GE(VirtualSize(app->play.stagingBuffer), app->play.stagingReadSize);
    for (VideoBlock* b = playerBuffers.video.First(); b; b = b->nextInPool)
        EXPECT_GE(VirtualSize(b->data), 1000u + 9) << "room for the pad byte and the next header";

    // The third argument caps the sound blocks: with 300 given, the capacity is 300 although the
    // largest chunk is still 1000.
    ASSERT_EQ(AllocatePlayerBuffers(1000, 512, 300), 0);
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
        EXPECT_EQ(b->capacity, 300u) << "no larger than the largest sound chunk";

    FreePlayerBuffers();
    EXPECT_EQ(playerBuffers.video.First(), nullptr);
    EXPECT_EQ(playerBuffers.audio.First(), nullptr);
    EXPECT_EQ(app->play.stagingBuffer, nullptr);
}

TEST_F(PlayerPools, TakingBlocksAndGivingEverythingBack)
{
    ASSERT_EQ(AllocatePlayerBuffers(64, 512), 0); // 50 and 13
    for (int i = 0; i < PlayerVideoBlockCount; ++i)
        ASSERT_NE(playerBuffers.video.Take(), nullptr);
    EXPECT_EQ(playerBuffers.video.Take(), nullptr);
    EXPECT_EQ(playerBuffers.video.InUse(), 50u);

    AudioBlockPool& audio = playerBuffers.audio;
    EXPECT_EQ(audio.Take(true), nullptr) << "reserved only: no block is being filled";
    AudioBlock* filling = audio.Take();
    ASSERT_NE(filling, nullptr);
    filling->state = AUDIO_BLOCK_FILLING;
    EXPECT_EQ(audio.Take(), filling) << "a block being filled is used again, unchanged";
    EXPECT_EQ(audio.InUse(), 1u);
    // Twelve more reserved takes return the same block and use up no others, which is why the next
    // loop can still take twelve.
    for (int i = 1; i < PlayerAudioBlockCount; ++i)
        ASSERT_EQ(audio.Take(true), filling);
    // Once the state is no longer AUDIO_BLOCK_FILLING, Take has to hand out the other 12 blocks,
    // and the call after those finds the pool empty.
    filling->state = AUDIO_BLOCK_TAKEN;
    AudioBlock* last = nullptr;
    for (int i = 1; i < PlayerAudioBlockCount; ++i)
        ASSERT_NE(last = audio.Take(), nullptr);
    EXPECT_EQ(audio.Take(), nullptr);
    // Gives the reset below a queue that isn't empty, so the check for an empty queue proves
    // something.
    playerBuffers.audioQueue.PushBack(last);
    audio.Release(filling);
    // All 13 were in use and one went back.
    EXPECT_EQ(audio.InUse(), 12u);
    EXPECT_EQ(audio.Take(), filling) << "the block given back is the free one";

    ResetPlayerBuffers();
    EXPECT_EQ(playerBuffers.video.InUse(), 0u);
    EXPECT_EQ(audio.InUse(), 0u);
    EXPECT_TRUE(playerBuffers.audioQueue.Empty());
    EXPECT_NE(playerBuffers.video.Take(), nullptr);
    for (AudioBlock* b = audio.First(); b; b = b->nextInPool)
        EXPECT_EQ(b->state, AUDIO_BLOCK_FREE);
}

} // namespace
