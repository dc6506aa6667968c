// Writing the settings file: what is written byte for byte, the lines left
// out, the save menu commands and the saves that fail.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "state/choose_file.h"
#include "settings_fixture.h"
#include "version.h"

namespace {

std::string referenceFile(const char* name)
{
    // ctest names the source tree; __FILE__ is relative to the build folder
    // when ccache rewrites paths (CCACHE_BASEDIR), and the tests run one
    // folder further down.
    if (const char* source = std::getenv("KELDAR_SOURCE_DIR"))
        return std::string(source) + "/tests/settings/data/" + name;
    // Without the variable, everything before the last slash of this source file's own path is
    // taken as the folder that holds data/.
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

} // namespace

using SettingsFile = SettingsFixture;

// Gives the saved fields distinct values and compares the whole file with data/fixed_state.ini, so
// a changed key, order, number format or line end shows up. A deliberate change of the format
// needs the reference file changed with it.
TEST_F(SettingsFile, FixedStateIsWrittenByteForByte)
{
    CopyField(app->settings.settingsPath, "/srv/keldar/other.ini");
    app->device.list[0].driverIndex = 0;
    CopyField(app->device.list[0].description, "Test pattern generator");
    app->device.current = 0;
    app->settings.timeLimit = 5400;
    app->settings.startTime = 81000;
    setRequestedFrameTime(33367);
    app->settings.signalDropCount = 7;
    app->settings.vuPeakDelay = 12;
    app->settings.audioOffsetFrames = -3;
    app->stateFlags.Assign(SF_OVERLAY | SF_CAPTURE_SET | SF_AUDIO | SF_SECTOR_ALIGN | SF_QUIT | SF_MENU_READY |
                           SF_VU_METER | 0x80000000u);
    app->playerFlags = 0x80000012u; // the top bit and bit 4 are never saved
    CopyField(app->settings.lastPlayPath, "/srv/video/*.avi");
    app->settings.maxFileSizeMb = 4096;
    app->settings.audioInterleave = 250999;              // written in whole thousands
    holdWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16, "xy"); // PCM: cbSize goes to 0
    app->settings.discCount = 2;
    app->settings.discs[0].mbToUse = 0;
    CopyField(app->settings.discs[0].path, "/srv/disc1/capture.avi");
    app->settings.discs[1].mbToUse = 3000;
    CopyField(app->settings.discs[1].path, "/srv/disc2/take.avi");
    app->play.playFileCount = 2;
    CopyField(app->play.playList[0].path, "/srv/video/capture.00.avi");
    CopyField(app->play.playList[1].path, "/srv/video/capture.01.avi");

    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);

    std::string expected = ReadWholeFile(referenceFile("fixed_state.ini"));
    // ReadWholeFile gives an empty string for a missing file, and the replace below would throw on
    // it, so the test has to stop here.
    ASSERT_FALSE(expected.empty()) << "reference file missing";
    // The reference file holds a placeholder, so a new version number needs no edit there. 9 is
    // the length of @VERSION@; the placeholder must be present, since replace throws when find
    // returns npos.
    expected.replace(expected.find("@VERSION@"), 9, KELDAR_VERSION);
    EXPECT_EQ(ReadWholeFile(dir.file("saved.ini")), expected);
    // Saving a PCM format clears cbSize in the format held in memory too, not just in the text
    // written.
    EXPECT_EQ(app->settings.waveFormat->cbSize, 0);
}

TEST_F(SettingsFile, OptionalLinesAreLeftOutWhenThereIsNothingToWrite)
{
    // settingsPath equal to the default, no device, no audio format, no
    // compressor: none of their lines.
    CopyField(app->settings.settingsPath, app->settings.defaultSettingsPath);
    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);
    const std::string text = ReadWholeFile(dir.file("saved.ini"));
    // PFILE is searched with the line feed before it because LPFILE, which is written even when
    // empty, contains the same letters.
    for (const char* key : {"LAST_INI", "DEVICE", "WAVEFORMAT", "VIDEOFORMAT", "VIDEOCOMP", "\nPFILE"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_NE(text.find("LPFILE = \r\n"), std::string::npos) << "an empty LPFILE is still written";
}

TEST_F(SettingsFile, NonPcmAudioFormatCarriesItsExtraBytesAsUpperCaseHex)
{
    // The length is passed because the bytes include a zero: built from the literal alone, the
    // string would end after 01 AB.
    holdWaveFormat(2, 1, 22050, 4, std::string("\x01\xab\x00\xff", 4));
    app->settings.waveFormat->nAvgBytesPerSec = 11025;
    app->settings.waveFormat->nBlockAlign = 256;
    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);
    // The first seven numbers are the format tag, channels, sample rate, average bytes per second,
    // block align, bits per sample and cbSize. The 4 extra bytes follow as two hex digits each,
    // without separators.
    EXPECT_NE(ReadWholeFile(dir.file("saved.ini")).find("WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 4, 01AB00FF\r\n"),
              std::string::npos);
}

// SaveSettings itself reports failure by its return value alone; telling the user is left to the
// menu commands, as the failed-save tests below check.
TEST_F(SettingsFile, CannotCreateIsMinusOneWithoutMessage)
{
    EXPECT_EQ(SaveSettings(dir.file("no/such/folder/x.ini").c_str()), -1);
    EXPECT_TRUE(responder->messages.empty());
}

// Neither config nor config/keldar exists yet. Missing folders are made for the default path,
// whereas the test above expects -1 for another path in a missing folder.
TEST_F(SettingsFile, DefaultFileFolderIsMadeOnFirstSave)
{
    CopyField(app->settings.defaultSettingsPath, dir.file("config/keldar/keldar.ini").c_str());
    ASSERT_EQ(SaveSettings(app->settings.defaultSettingsPath), 0);
    EXPECT_TRUE(FileExists(app->settings.defaultSettingsPath));
}

// ---------------------------------------------------------------- menu flows

TEST_F(SettingsFile, SaveWritesTheFileInUseAndTheDefaultPointingToIt)
{
    const std::string mine = dir.file("mine.ini");
    CopyField(app->settings.settingsPath, mine.c_str());
    app->settings.maxFileSizeMb = 321;
    SaveSettingsCommand();
    EXPECT_NE(ReadWholeFile(mine).find("FSIZE = 321\r\n"), std::string::npos);
    const std::string def = ReadWholeFile(app->settings.defaultSettingsPath);
    // Cuts out exactly the second line: it starts 2 characters past the first CR LF and runs for
    // the 11 characters of "LAST_INI = ", the path and its own CR LF.
    EXPECT_EQ(def.substr(def.find("\r\n") + 2, 11 + mine.size() + 2), "LAST_INI = " + mine + "\r\n")
        << "LAST_INI is the second line";
}

// The command takes the default path as the file in use, and with both paths equal there is
// nothing for LAST_INI to point to.
TEST_F(SettingsFile, SaveWithNoFileInUseWritesTheDefaultWithoutLastIni)
{
    SaveSettingsCommand();
    EXPECT_STREQ(app->settings.settingsPath, app->settings.defaultSettingsPath);
    EXPECT_EQ(ReadWholeFile(app->settings.defaultSettingsPath).find("LAST_INI"), std::string::npos);
}

TEST_F(SettingsFile, SaveAsWritesOnlyTheChosenFile)
{
    const std::string chosen = dir.file("chosen.ini");
    // The answer must be queued before the command runs, as the command asks for the file and
    // saves in one call.
    responder->fileAnswers.push_back({chosen});
    app->settings.maxFileSizeMb = 222;
    SaveSettingsAsCommand();
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    const FileDialogRequest& r = responder->fileRequests[0];
    EXPECT_EQ(r.title, "Save settings as");
    EXPECT_EQ(r.initialPath, app->settings.defaultSettingsPath);
    EXPECT_TRUE(r.save);
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].first, "KELDAR ini File (*.INI)");
    EXPECT_EQ(r.filters[0].second, "*.ini");
    EXPECT_EQ(app->settings.settingsPath, chosen);
    EXPECT_NE(ReadWholeFile(chosen).find("FSIZE = 222\r\n"), std::string::npos);
    // Unlike SaveSettingsCommand, which also writes the default file, this command leaves it
    // alone.
    EXPECT_FALSE(FileExists(app->settings.defaultSettingsPath));
}

TEST_F(SettingsFile, SaveAsTakesTheChosenPathEvenWhenTheSaveFails)
{
    responder->fileAnswers.push_back({dir.file("no/folder/x")});
    SaveSettingsAsCommand();
    EXPECT_EQ(app->settings.settingsPath, dir.file("no/folder/x.ini")) << "the default extension is added";
}

// ---------------------------------------------------------------- failed saves

namespace {

// Names of the folder's direct entries, sorted because directory_iterator gives them in no set
// order and the tests compare whole lists.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files may grow to `bytes` only, as on a disc that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
        // EFBIG, which the save can then report.
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Just the soft limit is lowered; the hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the signal's old handling returns, so no write can meet the
        // low limit with the deadly default in force.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    sighandler_t previous_;
};

} // namespace

TEST_F(SettingsFile, ASaveThatCannotCreateTheFileIsToldNamingIt)
{
    const std::string chosen = dir.file("no/folder/x.ini");
    responder->fileAnswers.push_back({chosen});
    SaveSettingsAsCommand();
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text,
              "The settings could not be saved to " + chosen + ": No such file or directory.");
    EXPECT_EQ(responder->messages[0].caption, "Error");
    EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
}

TEST_F(SettingsFile, ASaveCutShortIsToldAndLeavesTheOldFileWhole)
{
    const std::string mine = dir.file("mine.ini");
    const std::string old = crlf({"FSIZE = 100"});
    WriteWholeFile(mine, old);
    CopyField(app->settings.settingsPath, mine.c_str());
    {
        // 64 bytes are too few for a settings file. The limit holds for the whole process, so the
        // block ends it before the checks, whose output may also go to a file.
        FileSizeLimit full(64);
        SaveSettingsCommand();
    }
    // The failure of the first file does not stop the command: it still tries the default one, and
    // each gets its own message, in that order.
    EXPECT_EQ(responder->texts(),
              (std::vector<std::string>{"The settings could not be saved to " + mine + ": File too large.",
                                        std::string("The settings could not be saved to ") +
                                            app->settings.defaultSettingsPath + ": File too large."}));
    EXPECT_EQ(ReadWholeFile(mine), old);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"mine.ini"}) << "no half-written or temporary file";

    // The same file as the default one is told once.
    responder->clear();
    // With both paths equal the command saves once, so one message is expected instead of two.
    CopyField(app->settings.settingsPath, app->settings.defaultSettingsPath);
    {
        FileSizeLimit full(64);
        SaveSettingsCommand();
    }
    EXPECT_EQ(responder->messages.size(), 1u);
}

// Renaming a new file over the given path would turn the link into a plain file, and a new file
// would not get the old one's mode by itself. Both are checked here, along with no temporary file
// being left.
TEST_F(SettingsFile, ASaveReplacesTheFileALinkNamesAndKeepsItsPermissions)
{
    const std::string real = dir.file("real.ini"), link = dir.file("link.ini");
    WriteWholeFile(real, crlf({"FSIZE = 100"}));
    chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, link);
    app->settings.maxFileSizeMb = 777;
    ASSERT_EQ(SaveSettings(link.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadWholeFile(real).find("FSIZE = 777\r\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

// The file holds one setting per line, so a line break inside a path would split its entry in two.
// The save is refused as a whole and the old file keeps its bytes.
TEST_F(SettingsFile, APathWithALineBreakIsNeverWritten)
{
    const std::string mine = dir.file("mine.ini");
    const std::string old = crlf({"FSIZE = 100"});
    WriteWholeFile(mine, old);
    CopyField(app->settings.settingsPath, mine.c_str());
    const std::string broken = dir.file("two\nlines.avi");
    CopyField(app->settings.discs[0].path, broken.c_str());
    EXPECT_EQ(SaveSettings(mine.c_str()), -1);
    EXPECT_EQ(ReadWholeFile(mine), old);
    // The direct call above gives just -1; the command also tells the reason and quotes the path,
    // line break included. The default file is refused for the same path, so it never appears.
    SaveSettingsCommand();
    ASSERT_FALSE(responder->messages.empty());
    EXPECT_EQ(responder->messages[0].text,
              "The settings could not be saved to " + mine + ": the path " + broken + " contains a line break.");
    EXPECT_EQ(ReadWholeFile(mine), old);
    EXPECT_FALSE(FileExists(app->settings.defaultSettingsPath));
}
