// The test pattern's presets: KELDAR_TESTPATTERN and its complaints.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/capture/capture.h"
#include "platform/capture/testpattern/testpattern_driver.h"

using namespace capture;

namespace {

// Feeds option strings to the test pattern's parser and compares the one shared configuration,
// TestPatternConfig(), with what the words should have left in it. The table test resets that
// configuration, applies a string, then checks a copied snapshot and the complaint lines. The
// order setting is not part of the snapshot, so it has its own test. The last test goes through
// the environment and capLoadLibrary() instead of calling the parser. Because the configuration
// outlives a test, each test starts from a reset.
struct Snapshot {
    bool signal;
    int ppm;
    uint32_t jitter, loss, soundLoss;
    int speed;
    uint32_t audioDelay;
    uint64_t lostFrom, lostTo;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot()
{
    // The result is filled by position, so this order must follow the fields of Snapshot. Jitter,
    // loss and sound loss are neighbours of the same type, and swapping two of them would still
    // compile.
    const TestPatternSettings& s = TestPatternConfig();
    return {s.signalPresent, s.ppmOffset,    s.jitterUs,       s.frameLossPercent, s.soundLossPercent,
            s.speed,         s.audioDelayMs, s.noSignalFromUs, s.noSignalToUs};
}

constexpr int RT = static_cast<int>(PatternSpeed::RealTime);
constexpr int FAST = static_cast<int>(PatternSpeed::AsFastAsPossible);
const Snapshot Defaults{true, 0, 0, 0, 0, RT, 0, 0, 0};

struct OptionsCase {
    const char* text;
    Snapshot expected;
    std::vector<std::string> complaints; // a part of each line, in order
};

TEST(TestPatternOptions, PresetTheSourceSettingsAndComplainAboutEachBadWord)
{
    // Signal gaps are written in seconds and kept in microseconds, so 0.5-1.25 becomes 500000 and
    // 1250000. Blanks, tabs and commas separate words, which is why "ppm =3" is two bad words with
    // two complaints.
    const OptionsCase cases[] = {
        {"speed=fast ppm=-1000 jitter=2000 loss=0 signal=on", {true, -1000, 2000, 0, 0, FAST, 0, 0, 0}, {}},
        {"signal=off,ppm=+5000\taudiodelay=2000  speed=realtime soundloss=3",
         {false, 5000, 0, 0, 3, RT, 2000, 0, 0},
         {}},
        {"nosignal=600-615 loss=100", {true, 0, 0, 100, 0, RT, 0, 600000000, 615000000}, {}},
        {"nosignal=0.5-1.25", {true, 0, 0, 0, 0, RT, 0, 500000, 1250000}, {}},
        {"", Defaults, {}},
        // Each bad word is one line and changes nothing; the good ones count.
        {"ppm=5001 jitter=200 colour=red",
         {true, 0, 200, 0, 0, RT, 0, 0, 0},
         {"bad value \"5001\" for ppm (expected a whole number from -5000 to 5000)", "unknown key \"colour\""}},
        {"speed=slow signal=yes loss=101 loss=-1 jitter=1e3 jitter=100001 ppm=12x audiodelay=10001 audiodelay= "
         "soundloss=101",
         Defaults,
         {"for speed", "for signal", "for loss", "for loss", "for jitter", "for jitter", "for ppm", "for audiodelay",
          "for audiodelay", "for soundloss"}},
        {"nosignal=615-600 nosignal=5 nosignal=a-b nosignal=1-2.1234567 nosignal=0-64801 ppm =3 verbose",
         Defaults,
         {"for nosignal", "for nosignal", "for nosignal", "for nosignal", "for nosignal",
          "\"ppm\" is not of the form key=value", "\"=3\" is not of the form", "\"verbose\" is not of the form"}},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.text);
        ResetTestPatternConfig();
        std::vector<std::string> complaints;
        ApplyTestPatternOptions(c.text, complaints);
        EXPECT_TRUE(snapshot() == c.expected);
        // The loop below indexes both lists with one counter, so a different length has to end the
        // test here.
        ASSERT_EQ(complaints.size(), c.complaints.size());
        for (size_t i = 0; i < complaints.size(); ++i) {
            EXPECT_EQ(complaints[i].rfind("KELDAR_TESTPATTERN: ", 0), 0u) << complaints[i];
            EXPECT_NE(complaints[i].find(c.complaints[i]), std::string::npos) << complaints[i];
            EXPECT_NE(complaints[i].find("ignored"), std::string::npos) << complaints[i];
            EXPECT_EQ(complaints[i].find('\n'), std::string::npos);
        }
    }
    ResetTestPatternConfig();
}

TEST(TestPatternOptions, OrderPutsFramesAfterTheirSound)
{
    ResetTestPatternConfig();
    std::vector<std::string> complaints;
    ApplyTestPatternOptions("order=sound", complaints);
    EXPECT_TRUE(TestPatternConfig().framesAfterSound);
    // The bad value comes after a good one, to show that it keeps the earlier choice.
    ApplyTestPatternOptions("order=late", complaints);
    EXPECT_TRUE(TestPatternConfig().framesAfterSound);
    ApplyTestPatternOptions("order=frames", complaints);
    EXPECT_FALSE(TestPatternConfig().framesAfterSound);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_NE(complaints[0].find("bad value \"late\" for order (expected frames or sound)"), std::string::npos);
}

TEST(TestPatternOptions, TheEnvironmentIsReadOnceWhenTheLibraryLoads)
{
    ResetTestPatternConfig();
    // The variable is read during the load, so it has to be set before capLoadLibrary().
    setenv("KELDAR_TESTPATTERN", "speed=fast audiodelay=300 tint=7", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(capLoadLibrary());
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The whole output is compared, so the two good words must print nothing, and a new key must
    // be added to this list too.
    EXPECT_EQ(said, "KELDAR_TESTPATTERN: unknown key \"tint\" (known: speed, ppm, jitter, loss, soundloss, signal, "
                    "audiodelay, order, nosignal); ignored\n");
    EXPECT_EQ(TestPatternConfig().speed, FAST);
    EXPECT_EQ(TestPatternConfig().audioDelayMs, 300u);

    // Once per run: what the user changes later (the dialog) stays.
    TestPatternConfig().audioDelayMs = 0;
    // A second reading would show as a ppmOffset of 77 and a delay that is no longer 0.
    setenv("KELDAR_TESTPATTERN", "ppm=77", 1);
    ::testing::internal::CaptureStderr();
    capLoadLibrary();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TestPatternConfig().ppmOffset, 0);
    EXPECT_EQ(TestPatternConfig().audioDelayMs, 0u);
    unsetenv("KELDAR_TESTPATTERN");
    ResetTestPatternConfig();
}

} // namespace
