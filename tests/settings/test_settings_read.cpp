// Reading the settings file: how each line is read, the limits of a line
// and of the lists, the LAST_INI hand-over and the load menu command.
#include <functional>
#include <vector>

#include "state/choose_file.h"
#include "settings/disc_list.h"
#include "settings_fixture.h"

using SettingsFile = SettingsFixture;

// ---------------------------------------------------------------- reading rules

struct ReadCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and made of letters and digits, as googletest demands.
    const char* name;
    // The bytes of the file as they stand. A std::string can carry a NUL in the middle, which the
    // row NulEndsTheLineText depends on.
    std::string text;
    int badLine; // the line the message names, from 1; 0 for none
    // Runs after the checks on the messages and gets the fixture, so a row can reach helpers such
    // as sequenceSetup(). A row with nullptr checks the message alone.
    std::function<void(SettingsFixture&)> check;
};

// Adds a ReadCase parameter to the common fixture, so one test body serves the whole table below.
class SettingsReading : public SettingsFixture, public ::testing::WithParamInterface<ReadCase> {};

// Seeds settings and state bits with values a load would not produce by itself, loads the row's
// text, then compares the messages. After that a row's check can tell a value that was read from
// one that was kept: 77 still in timeLimit means no line set it.
TEST_P(SettingsReading, Case)
{
    const ReadCase& c = GetParam();
    app->settings.timeLimit = 77;
    app->settings.startTime = 88;
    app->settings.maxFileSizeMb = 700;
    CopyField(app->settings.lastPlayPath, "/before/*.avi");
    // SF_PLAYING and SF_SIGNAL_LOST are set so that rows can see a load clear them. SF_QUIT and
    // SF_MENU_READY must survive it, and SF_RESUME stands for a bit that the file does save.
    app->stateFlags.Assign(SF_QUIT | SF_PLAYING | SF_SIGNAL_LOST | SF_MENU_READY | SF_RESUME);
    setRequestedFrameTime(50000);
    EXPECT_EQ(load(c.text), 0) << "a file that was read is applied, its bad lines aside";
    if (c.badLine == 0) {
        EXPECT_TRUE(responder->messages.empty());
    } else {
        // Cuts the expected line out of the text. With badLine 2 the loop runs once and removes
        // the first line together with its two end characters, so the second line stands at the
        // front. badLine must not exceed the number of lines in the text.
        std::string line = c.text;
        for (int n = 1; n < c.badLine; ++n)
            line.erase(0, line.find("\r\n") + 2);
        // When the text has no line end, find gives npos and substr keeps everything, which the
        // row DiscCommaAtTheEndHasNoPath needs.
        line = line.substr(0, line.find("\r\n"));
        // Stops the test here on a wrong count, because the next checks index the first message.
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text, Unusable({"line " + std::to_string(c.badLine) + ": " + line}));
        EXPECT_EQ(responder->messages[0].caption, "error reading settings");
        // The mask keeps the icon bits of the message box style and drops the button bits, so the
        // choice of buttons does not matter here.
        EXPECT_EQ(responder->messages[0].style & 0xF0, MB_ICONERROR);
    }
    // A row's nullptr gives an empty std::function, and calling one of those throws.
    if (c.check)
        c.check(*this);
}

std::string disc(const char* path) { return std::string("DISC = 0, ") + path; }

// A bad line shows in two ways: badLine names it in the message, and the check proves what became
// of the setting. Rows with badLine 0 also prove silence, so a value brought into range, such as
// FSIZE = 20 raised to 50, is not reported.
const ReadCase readCases[] = {
    {"KeysNeedBlanksAndUpperCase", crlf({"TIMELIMIT=5", "timelimit = 6", "FSIZE  = 60", " FSIZE = 61"}), 0,
     [](auto&) {
         // None of the four lines counts as a key: one lacks the blanks, one is in lower case, one
         // has two blanks before the equals sign and one starts with a blank. They are passed over
         // without a message, so the seeded 77 and 700 remain.
         EXPECT_EQ(app->settings.timeLimit, 77);
         EXPECT_EQ(app->settings.maxFileSizeMb, 700u);
     }},
    {"TimeLimitZeroIsNoLimit", crlf({"TIMELIMIT = 0"}), 0,
     [](auto& t) {
         // The file's 0 is stored as -1, and the capture setup must have its limit switched off as
         // well.
         EXPECT_EQ(app->settings.timeLimit, -1);
         EXPECT_FALSE(t.sequenceSetup().fLimitEnabled);
     }},
    {"LastLineOfAKeyWins", crlf({"FSIZE = 100", "FSIZE = 200 MB"}), 0,
     [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 200u); }},
    {"FileSizeBelowLimit", crlf({"FSIZE = 20"}), 0, [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 50u); }},
    {"FileSizeAboveLimit", crlf({"FSIZE = 5000"}), 0, [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 4096u); }},
    {"FileSizeNegativeIsHuge", crlf({"FSIZE = -1"}), 0, [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 4096u); }},
    {"InterleaveBelowLimit", crlf({"AINTERLEAVE = 20"}), 0,
     [](auto&) { EXPECT_EQ(app->settings.audioInterleave, 50000u); }},
    {"InterleaveNegative", crlf({"AINTERLEAVE = -5"}), 0,
     [](auto&) { EXPECT_EQ(app->settings.audioInterleave, 1000000u); }},
    {"ReaderDefaults", crlf({"VERSION = 9"}), 0,
     [](auto&) {
         // These settings fall back to fixed defaults when their line is absent, unlike the group
         // in the next row, which keeps what it had. An unfamiliar VERSION number is accepted
         // without a message.
         EXPECT_EQ(app->settings.audioInterleave, 500000u);
         EXPECT_EQ(app->settings.signalDropCount, 20u);
         EXPECT_EQ(app->settings.vuPeakDelay, 3u);
         EXPECT_EQ(app->settings.audioOffsetFrames, 0);
         EXPECT_EQ(app->playerFlags, 0u);
     }},
    {"AbsentLinesKeepCurrentValues", crlf({"VERSION = 9"}), 0,
     [](auto& t) {
         // The values seeded by the test body come through a file that does not mention them, the
         // frame time in the capture setup included.
         EXPECT_EQ(app->settings.timeLimit, 77);
         EXPECT_EQ(app->settings.startTime, 88);
         EXPECT_EQ(app->settings.maxFileSizeMb, 700u);
         EXPECT_EQ(t.sequenceSetup().dwRequestMicroSecPerFrame, 50000u);
         EXPECT_TRUE(app->stateFlags.Test(SF_RESUME)) << "no CONFIG line keeps the saved bits";
         // The disc list is the exception among the kept values: it is rebuilt on a load, and with
         // no DISC line it ends up with one default entry rather than none.
         EXPECT_EQ(app->settings.discCount, 1) << "no DISC line restores the default disc";
         EXPECT_STREQ(app->settings.discs[0].path, app->settings.defaultCapturePath);
     }},
    {"ConfigAllBits", crlf({"CONFIG = -1"}), 0,
     [](auto&) {
         // -1 has all bits set, yet the file may only supply those in StateFlagsSavedMask. SF_QUIT
         // and SF_MENU_READY are here because they were set before the load, not because the file
         // names them. The next row shows the same from the other side: its CONFIG line replaces
         // the saved bits, so SF_RESUME goes.
         EXPECT_EQ(app->stateFlags.Get(), StateFlagsSavedMask | SF_QUIT | SF_MENU_READY);
         EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_SIGNAL_LOST));
     }},
    {"ConfigRunTimeBitsIgnored", crlf({"CONFIG = 16416"}), 0, // SF_ERROR | SF_QUIT
     [](auto&) { EXPECT_EQ(app->stateFlags.Get(), SF_QUIT | SF_MENU_READY); }},
    {"EmptyLastPlayPathKeepsIt", crlf({"LPFILE = \t "}), 0,
     [](auto&) { EXPECT_STREQ(app->settings.lastPlayPath, "/before/*.avi"); }},
    {"LastPlayPathTrimmed", crlf({"LPFILE =  \t/new/*.avi \t"}), 0,
     [](auto&) { EXPECT_STREQ(app->settings.lastPlayPath, "/new/*.avi"); }},
    {"EmptyPlayFileIsAProblem", crlf({"PFILE = /a.avi", "PFILE = ", "PFILE = /b.avi"}), 2,
     [](auto&) { EXPECT_EQ(app->play.playFileCount, 2) << "the good lines around it are kept"; }},
    {"DiscWithoutCommaIsAProblem", crlf({"DISC = 0 /srv/capture.avi"}), 1, nullptr},
    {"DiscWithoutRootIsAProblem", crlf({"DISC = 0, capture.avi"}), 1, nullptr},
    {"DiscWithoutNumberIsAProblem", crlf({"DISC = , /srv/capture.avi"}), 1, nullptr},
    {"DiscSkipsOneCharacterAfterTheComma", crlf({"DISC = 0,X/srv/capture.avi"}), 0,
     [](auto&) { EXPECT_STREQ(app->settings.discs[0].path, "/srv/capture.avi"); }},
    {"DiscCommaAtTheEndHasNoPath", "DISC = 0,", 1, nullptr},
    {"NumberMissingIsAProblem", crlf({"TIMELIMIT = none"}), 1, nullptr},
    {"UnknownDeviceSetsOverlay", crlf({"DEVICE = No such camera"}), 1,
     [](auto&) { EXPECT_TRUE(app->stateFlags.Test(SF_OVERLAY)); }},
    {"LastIniEmptyIsAProblem", crlf({"LAST_INI = \t"}), 1, nullptr},
    {"PcmFormatCarriesNoExtraBytes", crlf({"WAVEFORMAT = 1, 2, 48000, 192000, 4, 16, 22, "}), 0,
     [](auto&) {
         // Ends the row on a null pointer before the lines below read through it.
         ASSERT_NE(app->settings.waveFormat, nullptr);
         // The line announces 22 extra bytes, but PCM has none, so the size is that of the bare
         // 18-byte header and cbSize becomes 0. The missing hex after the last comma is therefore
         // no problem.
         EXPECT_EQ(app->settings.waveFormatSize, 18u);
         EXPECT_EQ(app->settings.waveFormat->cbSize, 0);
         EXPECT_EQ(app->settings.waveFormat->nSamplesPerSec, 48000u);
     }},
    {"AudioHexShorterThanCount", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 4, 01AB00"}), 1,
     [](auto&) { EXPECT_EQ(app->settings.waveFormat, nullptr); }},
    {"AudioHexNotHex", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2, 0G11"}), 1, nullptr},
    {"AudioFewerThanSevenNumbers", crlf({"WAVEFORMAT = 1, 2, 48000, 192000, 4, 16"}), 1, nullptr},
    {"AudioWithoutSeventhComma", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2"}), 1, nullptr},
    {"VideoFormatWithoutComma", crlf({"VIDEOFORMAT = 40"}), 1, nullptr},
    {"VideoFormatHexShorterThanSize", crlf({"VIDEOFORMAT = 40, 2800"}), 1, nullptr},
    {"VideoFormatSizeZeroIgnored", crlf({"VIDEOFORMAT = 0, "}), 0, nullptr},
    {"VideoFormatSmallerThanItsHeader", crlf({"VIDEOFORMAT = 4, 28000000"}), 1, nullptr},
    {"CompressorWithoutVideoFormatUnchanged", crlf({"VIDEOCOMP = 1667524982, 1196444237, 15, 0, 7500, 0, 4, 01020304"}),
     0, [](auto&) { EXPECT_EQ(app->settings.compressor.hic, nullptr); }},
    {"CompressorHexShorterThanCounts", crlf({"VIDEOCOMP = 1, 2, 3, 4, 5, 0, 8, 0102"}), 1, nullptr},
    {"CompressorWithoutSeventhComma", crlf({"VIDEOCOMP = 1, 2, 3, 4, 5, 0, 8"}), 1, nullptr},
    {"EmptyFile", "", 0, [](auto&) { EXPECT_EQ(app->settings.discCount, 1); }},
    {"NulEndsTheLineText", std::string("FSIZE = 90\0FSIZE = 100\r\n", 24), 0,
     [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 90u); }},
    {"NoLineEndAtTheEnd", "FSIZE = 90", 0, [](auto&) { EXPECT_EQ(app->settings.maxFileSizeMb, 90u); }},
    {"PlayingAndSignalLostCleared", crlf({"CONFIG = 0"}), 0,
     [](auto&) { EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_SIGNAL_LOST)); }},
};

// The lambda turns each row's name into the test name, for example
// Lines/SettingsReading.Case/EmptyFile, so a failure points to its row.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsReading, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of 4095 characters is taken as one line even without a line end, and the rest counts as
// the next line. The x characters form no known key, so they are ignored in silence.
TEST_F(SettingsFile, LinesAreSplitAfter4095Characters)
{
    struct Split {
        // How many x characters stand before the key, which decides where in "FSIZE = 60" the
        // split falls.
        size_t filler;
        // The value expected after the load: 60 if the key was recognised, the seeded 700 if not.
        uint32_t fileSize;
    } cases[] = {
        {4095, 60},  // the remainder starts a line of its own: "FSIZE = 60"
        {4094, 700}, // the split falls after "F": "SIZE = 60" is no key
    };
    for (const auto& c : cases) {
        // Set again for each case, since a file without a usable FSIZE line leaves the value alone
        // and the first case has changed it to 60.
        app->settings.maxFileSizeMb = 700;
        EXPECT_EQ(load(std::string(c.filler, 'x') + "FSIZE = 60\r\n"), 0);
        EXPECT_EQ(app->settings.maxFileSizeMb, c.fileSize) << c.filler;
    }
}

// The split applies to format lines too: a blob that does not fit is reported as too short and
// nothing of it is used.
TEST_F(SettingsFile, BlobSplitInsideItsHexIsAProblem)
{
    // 2100 extra bytes: the hex runs past the 4095th character.
    std::string line = "WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2100, " + std::string(4200, 'A') + "\r\n";
    // The part before the hex is 47 characters long, which leaves 4048 digits in the first piece.
    // That is 2024 bytes where the line promises 2100.
    EXPECT_EQ(load(line), 0);
    // The message quotes at most 100 characters of a line and marks the cut with three dots.
    EXPECT_EQ(responder->texts(), std::vector<std::string>{Unusable({"line 1: " + line.substr(0, 100) + "..."})});
    EXPECT_EQ(app->settings.waveFormat, nullptr);
}

// Surplus entries of a list vanish without a message, so the only complaint is about the device.
// Its line number also proves that dropped lines are still counted: 30 DISC, 130 PFILE, the long
// PFILE, LAST_INI and then DEVICE make 163.
TEST_F(SettingsFile, ListsBeyondTheirCapacityAreDroppedAndTheDeviceNameCut)
{
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "DISC = 0, " + dir.file("d" + std::to_string(i) + ".avi") + "\r\n";
    for (int i = 0; i < 130; ++i)
        text += "PFILE = /v/" + std::to_string(i) + ".avi\r\n";
    // Comes after the list is already full, so this long path is dropped like the other surplus
    // entries.
    text += "PFILE = /" + std::string(700, 'p') + "\r\n";
    text += "LAST_INI = /" + std::string(3000, 's') + "\r\n";
    text += "DEVICE = " + std::string(200, 'c') + "\r\n";
    ASSERT_EQ(load(text), 0);
    // "DEVICE = " takes 9 of the 100 quoted characters, which leaves room for 91 letters of the
    // name.
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{Unusable({"line 163: DEVICE = " + std::string(91, 'c') + "..."})})
        << "the cut device name matches no device";
    EXPECT_EQ(app->settings.discCount, MaxDiscs);
    EXPECT_EQ(app->play.playFileCount, PlayListCapacity);
    EXPECT_STREQ(app->play.playList[99].path, "/v/99.avi");
    // The slash and 3000 letters. Being in a file other than the default one, the LAST_INI line
    // stores the path without following it.
    EXPECT_EQ(std::strlen(app->settings.settingsPath), 3001u) << "a path is kept whole";
}

// Saves and loads the four kinds of path at several lengths. With 4095 bytes of path the DISC line
// has 4105 characters before its end, so path lines must escape the split that other lines get.
TEST_F(SettingsFile, PathsOfAnyLengthLinuxTakesComeBackWhole)
{
    // Up to the longest path there is (4095 bytes), whose lines are longer
    // than the 4095 characters other lines are read in.
    for (size_t length : {dir.path().size() + 6, size_t{511}, size_t{512}, size_t{4000}, size_t{4095}}) {
        SCOPED_TRACE(length);
        const std::string path = PathOfLength(dir.path(), length, "c.avi", false);
        // The last play path is a search pattern, so its star has to survive the trip as well.
        const std::string pattern = PathOfLength(dir.path(), length, "*.avi", false);
        CopyField(app->settings.discs[0].path, path.c_str());
        app->settings.discCount = 1;
        CopyField(app->play.playList[0].path, path.c_str());
        app->play.playFileCount = 1;
        CopyField(app->settings.lastPlayPath, pattern.c_str());
        CopyField(app->settings.settingsPath, path.c_str());
        ASSERT_EQ(SaveSettings(dir.file("long.ini").c_str()), 0);
        // Empties all four paths after the save, so that a match below can only come from the
        // file.
        app->settings.discs[0].path[0] = app->play.playList[0].path[0] = app->settings.lastPlayPath[0] =
            app->settings.settingsPath[0] = 0;
        ASSERT_EQ(LoadSettings(dir.file("long.ini").c_str()), 0);
        EXPECT_TRUE(responder->messages.empty());
        EXPECT_EQ(app->settings.discCount, 1);
        EXPECT_EQ(app->settings.discs[0].path, path);
        EXPECT_EQ(app->play.playFileCount, 1);
        EXPECT_EQ(app->play.playList[0].path, path);
        EXPECT_EQ(app->settings.lastPlayPath, pattern);
        EXPECT_EQ(app->settings.settingsPath, path);
    }
}

// One byte over the limit is enough for a refusal. Each such line gives two messages, the first
// with the path and the reason, the second with the usual list of unusable lines.
TEST_F(SettingsFile, APathLongerThanLinuxTakesIsRefusedNamingIt)
{
    for (const char* key : {"DISC = 0, ", "PFILE = ", "LPFILE = ", "LAST_INI = "}) {
        SCOPED_TRACE(key);
        // 4096 is the first length refused. 9000 is longer than two pieces of 4095 characters, so
        // the reader has to get past a long remainder before it finds the next line.
        for (size_t length : {4096, 9000}) {
            const std::string path = "/" + std::string(length - 1, 'p');
            responder->clear();
            // Differs from the 60 in the file, so the last check proves that the line after the
            // refused one was read.
            app->settings.maxFileSizeMb = 700;
            EXPECT_EQ(load(key + path + "\r\nFSIZE = 60\r\n"), 0);
            ASSERT_EQ(responder->messages.size(), 2u);
            EXPECT_EQ(responder->messages[0].text.find(path.substr(0, 4000)), 0u) << "names it";
            EXPECT_NE(responder->messages[0].text.find(" <- This path is longer than the 4095 bytes Linux allows"),
                      std::string::npos);
            EXPECT_EQ(responder->messages[1].text, Unusable({"line 1: " + (key + path).substr(0, 100) + "..."}));
            EXPECT_EQ(app->settings.maxFileSizeMb, 60u) << "the next line is read, and kept";
        }
    }
}

// The bad line stands between good ones, so both what comes before it and what comes after it must
// be applied.
TEST_F(SettingsFile, ABadLineCostsOnlyWhatItSetsAndNothingIsWritten)
{
    const std::string d = dir.file("first.avi"), e = dir.file("second.avi");
    const std::string text = crlf({"DISC = 0, " + d, "LPFILE = /kept/*.avi", "FSIZE = nothing", "DISC = 0, " + e});
    app->settings.maxFileSizeMb = 700;
    EXPECT_EQ(load(text), 0);
    EXPECT_EQ(app->settings.discCount, 2);
    EXPECT_EQ(app->settings.discs[0].path, d);
    EXPECT_EQ(app->settings.discs[1].path, e);
    EXPECT_STREQ(app->settings.lastPlayPath, "/kept/*.avi");
    // "FSIZE = nothing" has no number, so the value from before the load stays.
    EXPECT_EQ(app->settings.maxFileSizeMb, 700u);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{Unusable({"line 3: FSIZE = nothing"})});
    EXPECT_EQ(ReadWholeFile(dir.file("test.ini")), text) << "the file stays as it is until the user saves";
}

// With no file to open, the load stops before it touches anything, the disc list included. A count
// of 3 would otherwise fall back to the one default disc.
TEST_F(SettingsFile, MissingFileIsSilentAndChangesNothing)
{
    app->settings.discCount = 3;
    app->play.playFileCount = 2;
    EXPECT_EQ(LoadSettings(dir.file("missing.ini").c_str()), -1);
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->settings.discCount, 3);
    EXPECT_EQ(app->play.playFileCount, 2);
}

// The budget of a disc is held against the free space measured on loading, unless
// freeSpaceUnchecked is set.
TEST_F(SettingsFile, BudgetFromTheFileIsLoweredToTheFreeSpaceUnlessStartedWithS)
{
    // 2000000000 MB is about two petabytes, far beyond the free space of an ordinary disc, so the
    // first entry is sure to be lowered.
    const std::string line = "DISC = 2000000000, " + dir.file("cap.avi") + "\r\nDISC = 0, " + dir.file("b.avi");
    ASSERT_EQ(load(line), 0);
    EXPECT_EQ(app->settings.discs[0].mbToUse, app->settings.discs[0].mbFree);
    EXPECT_EQ(app->settings.discs[1].mbToUse, 0u) << "0 means all and is never lowered";
    // Loading the same text again with the flag set isolates its effect: the number now stays as
    // written.
    app->settings.freeSpaceUnchecked = true;
    ASSERT_EQ(load(line), 0);
    EXPECT_EQ(app->settings.discs[0].mbToUse, 2000000000u);
}

// ---------------------------------------------------------------- LAST_INI

TEST_F(SettingsFile, DefaultFileHandsOverToTheFileLastUsed)
{
    // Both files set SDROPDETECT and FSIZE, so the results show which file won.
    const std::string other = dir.file("other.ini");
    WriteWholeFile(other, crlf({"FSIZE = 300", "SDROPDETECT = 4"}));
    WriteWholeFile(app->settings.defaultSettingsPath,
                   crlf({"VERSION = x", "SDROPDETECT = 9", "LPFILE = /stored/at/once/*.avi", "LAST_INI = " + other,
                         "FSIZE = 999"}));
    // The values 4 and 300 come from the second file. Neither SDROPDETECT = 9, ahead of the
    // hand-over, nor FSIZE = 999, after it, has any effect.
    EXPECT_EQ(LoadSettings(app->settings.defaultSettingsPath), 0);
    EXPECT_EQ(app->settings.settingsPath, other);
    EXPECT_EQ(app->settings.maxFileSizeMb, 300u);
    EXPECT_EQ(app->settings.signalDropCount, 4u);
    // Only the default file has this path, so it was stored before the hand-over and the second
    // file, lacking the key, left it alone.
    EXPECT_STREQ(app->settings.lastPlayPath, "/stored/at/once/*.avi");
}

// The result is that of the file handed over to, so a missing one gives -1 although the default
// file itself was read.
TEST_F(SettingsFile, HandOverToAMissingFileIsMinusOneWithoutMessage)
{
    WriteWholeFile(app->settings.defaultSettingsPath, crlf({"LAST_INI = " + dir.file("gone.ini"), "FSIZE = 999"}));
    EXPECT_EQ(LoadSettings(app->settings.defaultSettingsPath), -1);
    EXPECT_TRUE(responder->messages.empty());
    // The path is stored before the other file is tried, so it names the missing file even after
    // the failure.
    EXPECT_EQ(app->settings.settingsPath, dir.file("gone.ini"));
    EXPECT_EQ(app->settings.discCount, 1) << "the disc list keeps its default disc";
    EXPECT_STREQ(app->settings.discs[0].path, app->settings.defaultCapturePath);
}

// Following the line would mean reading the default file again under another spelling, so the
// names are compared without regard to case.
TEST_F(SettingsFile, LastIniNamingTheDefaultFileInAnyCaseIsNotFollowed)
{
    std::string shouted = app->settings.defaultSettingsPath;
    // Replaces the last ten characters, which works because the default file's name is as long as
    // "KELDAR.INI".
    shouted.replace(shouted.size() - 10, 10, "KELDAR.INI");
    WriteWholeFile(app->settings.defaultSettingsPath, crlf({"LAST_INI = " + shouted, "FSIZE = 400"}));
    // On a file system that respects case the shouted path does not exist, and following it would
    // give -1 as in the test above. Getting 0 shows that reading went on to the FSIZE line.
    EXPECT_EQ(LoadSettings(app->settings.defaultSettingsPath), 0);
    EXPECT_EQ(app->settings.settingsPath, shouted);
    EXPECT_EQ(app->settings.maxFileSizeMb, 400u);
}

// Only the default file hands over. Elsewhere the key just sets the path, and the lines after it
// still count: FSIZE is 500, not the 100 of the file named.
TEST_F(SettingsFile, LastIniInAnotherFileOnlySetsThePath)
{
    const std::string third = dir.file("third.ini");
    WriteWholeFile(third, crlf({"FSIZE = 100"}));
    EXPECT_EQ(load(crlf({"LAST_INI = " + third, "FSIZE = 500"}), "other.ini"), 0);
    EXPECT_EQ(app->settings.settingsPath, third);
    EXPECT_EQ(app->settings.maxFileSizeMb, 500u);
}

TEST_F(SettingsFile, LoadCommandLoadsTheChosenFile)
{
    const std::string chosen = dir.file("chosen.ini");
    WriteWholeFile(chosen, crlf({"FSIZE = 123"}));
    // Queues a single answer, so the second call of the command finds none and counts as
    // cancelled.
    responder->fileAnswers.push_back({chosen});
    LoadSettingsCommand();
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    EXPECT_EQ(responder->fileRequests[0].title, "Load settings");
    EXPECT_FALSE(responder->fileRequests[0].save);
    EXPECT_FALSE(responder->fileRequests[0].multiple);
    EXPECT_EQ(app->settings.maxFileSizeMb, 123u);

    LoadSettingsCommand(); // cancelled: nothing loaded, the path stays
    EXPECT_EQ(app->settings.settingsPath, chosen);
    // The dialog opens at the file loaded last, which shows that the first call stored its path.
    EXPECT_EQ(responder->fileRequests[1].initialPath, chosen);
}

// ---------------------------------------------------------------- one bad value among good ones

// A file of good values with one line replaced: that setting keeps its
// default, every other one is read, and the message names the line.
TEST_F(SettingsFile, OneBadOrOutOfRangeValueLosesNoOtherSetting)
{
    const std::string disc = "DISC = 0, " + dir.file("cap.avi");
    // The order matters only for the line numbers in the messages. Each replaced key must occur
    // here exactly once.
    const std::vector<std::string> good = {"VERSION = 1",
                                           "TIMELIMIT = 3600",
                                           "STARTTIME = 7200",
                                           "FPS = 40000",
                                           "SDROPDETECT = 5",
                                           "VU_PEEKDELAY = 10",
                                           "PAUDIOOFS = 2",
                                           "PCONFIG = 1",
                                           "FSIZE = 700",
                                           "WAVEFORMAT = 1, 2, 44100, 176400, 4, 16, 0, ",
                                           disc,
                                           "PFILE = /v/a.avi"};
    // Some values are unreadable, others are numbers that make no sense. STARTTIME = 86400 is
    // 24:00:00, one second past the end of the day. The last WAVEFORMAT gives 1000 bytes a second
    // where 44100 blocks of 4 bytes need 176400.
    struct Case {
        const char* key; // the line replaced is the one of this key
        std::string bad;
    } const cases[] = {
        {"TIMELIMIT", "TIMELIMIT = banana"},
        {"TIMELIMIT", "TIMELIMIT = 64800"}, // 18:00:00
        {"STARTTIME", "STARTTIME = 2147483647"},
        {"STARTTIME", "STARTTIME = 86400"},
        {"FPS", "FPS = 0"},
        {"FPS", "FPS = -40000"},
        {"SDROPDETECT", "SDROPDETECT = many"},
        {"VU_PEEKDELAY", "VU_PEEKDELAY = 61"},
        {"PCONFIG", "PCONFIG = 5"}, // no such zoom
        {"WAVEFORMAT", "WAVEFORMAT = 1, 65535, -1, -1, 0, 16, 0, "},
        {"WAVEFORMAT", "WAVEFORMAT = 1, 2, 44100, 1000, 4, 16, 0, "}, // a byte rate that does not go with it
        {"DISC", "DISC = 0 no comma"},
        {"PFILE", "PFILE = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        responder->clear();
        // The time limit, the start time and the frame time keep their current value when their
        // line fails, so they are put back to what the checks below expect in that case.
        app->settings.timeLimit = -1;
        app->settings.startTime = -1;
        app->settings.maxFileSizeMb = 50;
        // The format is held in a buffer of its own. It is released before the pointer is cleared,
        // so that one read in the previous pass neither leaks nor passes for a new one.
        VirtualFree(app->settings.waveFormat);
        app->settings.waveFormat = nullptr;
        setRequestedFrameTime(66667);
        std::vector<std::string> lines = good;
        // Becomes the line number, counted from 1. For TIMELIMIT, the second entry, it is 2.
        int at = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(std::string(c.key) + " = ", 0) == 0) {
                lines[i] = c.bad;
                at = static_cast<int>(i) + 1;
            }
        std::string text;
        for (const std::string& l : lines)
            text += l + "\r\n";
        ASSERT_EQ(load(text), 0);
        // Exactly one message with exactly one line in it, so a good line reported by mistake
        // fails here too.
        EXPECT_EQ(responder->texts(),
                  std::vector<std::string>{Unusable({"line " + std::to_string(at) + ": " + c.bad})});

        const std::string key = c.key;
        // Compares the text, as the key is a std::string. In each check below the first value is
        // for the pass that spoils this key, the second for all the others.
        auto is = [&](const char* k) { return key == k; };
        EXPECT_EQ(app->settings.timeLimit, is("TIMELIMIT") ? -1 : 3600);
        EXPECT_EQ(app->settings.startTime, is("STARTTIME") ? -1 : 7200);
        EXPECT_EQ(sequenceSetup().dwRequestMicroSecPerFrame, is("FPS") ? 66667u : 40000u);
        // The previous pass left 5 here, so 20 proves that a load goes back to the default first
        // instead of keeping the old value.
        EXPECT_EQ(app->settings.signalDropCount, is("SDROPDETECT") ? 20u : 5u);
        EXPECT_EQ(app->settings.vuPeakDelay, is("VU_PEEKDELAY") ? 3u : 10u);
        EXPECT_EQ(app->settings.audioOffsetFrames, 2);
        EXPECT_EQ(app->playerFlags, is("PCONFIG") ? 0u : 1u);
        EXPECT_EQ(app->settings.maxFileSizeMb, 700u);
        if (is("WAVEFORMAT")) {
            EXPECT_EQ(app->settings.waveFormat, nullptr);
        } else {
            ASSERT_NE(app->settings.waveFormat, nullptr);
            EXPECT_EQ(app->settings.waveFormat->nSamplesPerSec, 44100u);
        }
        // One entry either way: the file's disc, or the default one put in when the only DISC line
        // is bad. The path below tells them apart.
        EXPECT_EQ(app->settings.discCount, 1);
        EXPECT_EQ(app->settings.discs[0].path,
                  is("DISC") ? std::string(app->settings.defaultCapturePath) : dir.file("cap.avi"));
        EXPECT_EQ(app->play.playFileCount, is("PFILE") ? 0 : 1);
        EXPECT_EQ(ReadWholeFile(dir.file("test.ini")), text);
    }
}
