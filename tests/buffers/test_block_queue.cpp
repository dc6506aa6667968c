// The block queue keeps its tail: appends stay in order after the queue
// ran empty, after its last block was taken out of the middle of a walk,
// and after the whole queue was taken.
#include <gtest/gtest.h>

#include <vector>

#include "buffers/block_queue.h"

namespace {

struct Item {
    int id = 0;
    Item* nextInQueue = nullptr;
};

std::vector<int> ids(const BlockQueue<Item>& q)
{
    std::vector<int> out;
    for (const Item* i = q.Front(); i; i = i->nextInQueue)
        out.push_back(i->id);
    return out;
}

TEST(BlockQueue, AppendsKeepTheirOrderWhateverWasTakenBefore)
{
    Item items[6];
    for (int i = 0; i < 6; ++i)
        items[i].id = i;
    BlockQueue<Item> q;
    EXPECT_EQ(q.PopFront(), nullptr);

    q.PushBack(&items[0]);
    EXPECT_EQ(q.PopFront(), &items[0]);
    EXPECT_TRUE(q.Empty());
    q.PushBack(&items[1]); // the tail must not still be the block taken
    q.PushBack(&items[2]);
    EXPECT_EQ(ids(q), (std::vector<int>{1, 2}));

    // The last block taken out by a match: the next append goes behind
    // the one before it.
    EXPECT_EQ(q.RemoveFirst([](const Item* i) { return i->id == 2; }), &items[2]);
    EXPECT_EQ(items[2].nextInQueue, nullptr);
    q.PushBack(&items[3]);
    EXPECT_EQ(ids(q), (std::vector<int>{1, 3}));
    EXPECT_EQ(q.RemoveFirst([](const Item* i) { return i->id == 9; }), nullptr);
    EXPECT_EQ(q.RemoveFirst([](const Item* i) { return i->id == 1; }), &items[1]);
    EXPECT_EQ(ids(q), (std::vector<int>{3}));

    // Taken whole: the blocks stay linked, the queue starts afresh.
    q.PushBack(&items[4]);
    Item* all = q.TakeAll();
    ASSERT_EQ(all, &items[3]);
    EXPECT_EQ(all->nextInQueue, &items[4]);
    EXPECT_TRUE(q.Empty());
    q.PushBack(&items[5]);
    EXPECT_EQ(ids(q), (std::vector<int>{5}));
    EXPECT_EQ(items[4].nextInQueue, nullptr) << "the block taken before is not linked to the new queue";
}

} // namespace
