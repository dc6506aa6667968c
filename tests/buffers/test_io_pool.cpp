// The IoBuffers' room: taken lowest in memory first, given back into the
// gap it leaves, and the fullness the status line shows rounded up, so a
// pool holding anything never reads as empty.
#include <gtest/gtest.h>

#include "buffers/io_pool.h"

namespace {

TEST(IoBufferPool, RoomIsTakenLowestFirstAndCountedUp)
{
    IoBufferPool pool;
    ASSERT_TRUE(pool.Create(3, 1000 * WriterBlockSize));
    IoBuffer* a = pool.First();
    IoBuffer* b = a->nextInPool;
    IoBuffer* c = b->nextInPool;
    EXPECT_EQ(pool.Fullness(100), 0u);

    ASSERT_TRUE(pool.Take(a, 1)); // one whole block at the least
    EXPECT_EQ(a->memory, pool.Memory());
    EXPECT_EQ(pool.BytesInUse(), WriterBlockSize);
    EXPECT_EQ(pool.Fullness(100), 1u) << "a pool holding anything is not shown empty";
    ASSERT_TRUE(pool.Take(b, 2 * WriterBlockSize + 1));
    EXPECT_EQ(b->memory, pool.Memory() + WriterBlockSize);
    EXPECT_EQ(b->extent, 3 * WriterBlockSize);

    pool.GiveBack(a);
    ASSERT_TRUE(pool.Take(c, 2 * WriterBlockSize));
    EXPECT_EQ(c->memory, b->memory + b->extent) << "too large for the gap a left: behind b";
    pool.GiveBack(c);
    ASSERT_TRUE(pool.Take(c, WriterBlockSize));
    EXPECT_EQ(c->memory, pool.Memory()) << "the gap a buffer left is used again";
    pool.Shrink(b, WriterBlockSize);
    EXPECT_EQ(pool.BytesInUse(), 2 * WriterBlockSize);
    EXPECT_TRUE(pool.HasRoom(WriterBlockSize, 1));
    EXPECT_FALSE(pool.HasRoom(WriterBlockSize, 2)) << "three records, two hold room";

    ASSERT_TRUE(pool.Take(a, 998 * WriterBlockSize));
    EXPECT_EQ(pool.Fullness(100), 100u);
    EXPECT_FALSE(pool.Take(a, WriterBlockSize)) << "every record holds room";
    pool.Reset();
    EXPECT_EQ(pool.BytesInUse(), 0u);
    EXPECT_EQ(a->memory, nullptr);
    pool.Destroy();
    EXPECT_EQ(pool.First(), nullptr);
}

} // namespace
