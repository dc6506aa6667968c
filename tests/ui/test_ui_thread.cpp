// Events and the hand-over to the user-interface thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

TEST(Events, ProcessPendingEventsWaitsForAnEventAtMostTheLimit)
{
    for (int i = 0; i < 5; ++i)
        ProcessPendingEvents(0); // whatever earlier tests left behind
    const uint32_t before = timeGetTime();
    ProcessPendingEvents(30);
    const uint32_t waited = timeGetTime() - before;
    EXPECT_GE(waited, 25u) << "with nothing pending it waits up to the limit";

    bool ran = false;
    PostToUiThread([&] { ran = true; });
    const uint32_t start = timeGetTime();
    ProcessPendingEvents(5000);
    EXPECT_TRUE(ran);
    EXPECT_LT(timeGetTime() - start, 1000u) << "a pending event ends the wait at once";
}

// The play loop's sleep: a wake from another thread (before the wait or
// during it), work posted from another thread and a stop request each end
// it long before its limit; with nothing at all the limit ends it.
TEST(Events, APlayLoopsSleepEndsForAWakeAPostedEventOrAStopRequest)
{
    WatchStopRequests(true);
    for (int i = 0; i < 5; ++i)
        PumpStopRequests(0);            // whatever earlier tests left behind
    constexpr int64_t limit = 20000000; // 20 s: far more than any wake takes
    std::atomic<bool> ran{false};
    const struct {
        const char* what;
        std::function<void()> act; // on another thread when `onThread`, else on this one
        bool onThread, beforeWait, stop;
    } cases[] = {
        {"a wake before the wait is not lost", [] { WakeStopRequestWait(); }, true, true, false},
        {"a wake during the wait",
         [] {
             Sleep(20);
             WakeStopRequestWait();
         },
         true, false, false},
        {"work posted from another thread", [&ran] { PostToUiThread([&ran] { ran = true; }); }, true, false, false},
        {"ESC", [] { SynthesizeEscape(); }, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread other;
        if (c.onThread)
            other = std::thread(c.act);
        else
            c.act();
        if (c.beforeWait && other.joinable())
            other.join();
        const uint32_t start = timeGetTime();
        EXPECT_EQ(PumpStopRequests(limit), c.stop);
        EXPECT_LT(timeGetTime() - start, 10000u) << "ended by what came, not by the limit";
        if (other.joinable())
            other.join();
    }
    EXPECT_TRUE(ran);
    // Nothing comes: the limit ends the wait.
    EXPECT_FALSE(PumpStopRequests(2000));
    WatchStopRequests(false);
    WakeStopRequestWait(); // nothing is watched: no effect
}
