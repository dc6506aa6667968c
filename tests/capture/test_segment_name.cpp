// The names of a recording's numbered segment files.
#include <gtest/gtest.h>

#include "state/app_state.h"
#include "capture/segment_name.h"

TEST(SegmentName, NumbersGoAfterTheDotOrBeforeItWith83)
{
    struct Case {
        const char* path;
        bool names83;
        int n;
        const char* name;
        const char* stored;
    } cases[] = {
        {"/d/capture.avi", false, 0, "/d/capture.00.avi", "/d/capture.avi"},
        {"/d/capture.avi", false, 17, "/d/capture.17.avi", "/d/capture.avi"},
        {"/d/rec.05.avi", false, 1, "/d/rec.01.avi", "/d/rec.avi"},
        {"/d/rec05.avi", false, 0, "/d/rec05.00.avi", "/d/rec05.avi"}, // ordinary naming needs the dot
        {"/d/cap.avi", true, 0, "/d/cap00.avi", "/d/cap.avi"},
        {"/d/rec05.avi", true, 1, "/d/rec01.avi", "/d/rec.avi"},
        {"/d/rec.05.avi", true, 99, "/d/rec99.avi", "/d/rec.avi"},
        {"/d/capture", false, 3, "/d/capture.03", "/d/capture"}, // no extension: the number goes last
        {"/d/capture", true, 3, "/d/capture03", "/d/capture"},
        {"/my.videos/capture", false, 2, "/my.videos/capture.02",
         "/my.videos/capture"}, // a folder's dot is no extension
    };
    for (const auto& c : cases) {
        char path[PathLength];
        CopyField(path, c.path);
        EXPECT_EQ(MakeSegmentName(path, c.n, c.names83), c.name) << c.path;
        EXPECT_STREQ(path, c.stored) << c.path;
    }
}
