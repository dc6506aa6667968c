// Events and the hand-over to the user-interface thread.
#include <gtest/gtest.h>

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
