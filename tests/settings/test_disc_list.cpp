// The space figures of a disc and the check of a capture path, on real
// folders.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "settings/disc_list.h"
#include "settings_fixture.h"

namespace {

// Checks the space figures that RefreshDiscSpace stores for a disc and the path check that runs
// before a capture. CheckDiscPath works on one path and may rewrite it in place, while
// CheckDiscPaths goes over the first discCount entries of app->discs and asks at most one delete
// question. Answers to message boxes are queued before the call, and the texts and styles are read
// from the responder afterwards. The folders and files are real, so the cases also look at what is
// left on the disc.
int filesIn(const std::string& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

void touch(const std::string& path) { WriteWholeFile(path, "x"); }

} // namespace

// ---------------------------------------------------------------- space figures

using DiscSpace = SettingsState;

TEST_F(DiscSpace, RootlessPathIsRefusedAndChangesNothing)
{
    // Values that a refresh would hardly produce by chance, so any write to the entry shows.
    app->discs[3].mbFree = 1234;
    app->discs[3].mbToUse = 99;
    // None of these starts at a root, so there is no volume to measure. A leading "./" does not
    // help.
    for (const char* path : {"capture.avi", "", "./capture.avi"})
        EXPECT_EQ(RefreshDiscSpace(path, 3), -1) << path;
    EXPECT_EQ(app->discs[3].mbFree, 1234u);
    EXPECT_EQ(app->discs[3].mbToUse, 99u);
}

TEST_F(DiscSpace, FiguresComeFromTheVolumeOfThePath)
{
    ASSERT_EQ(RefreshDiscSpace(dir.file("capture.avi").c_str(), 2), 0);
    const DiscEntry& d = app->discs[2];
    uint64_t available = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(dir.path().c_str(), &available, nullptr, nullptr));
    // Shifting right by 20 turns bytes into megabytes. The two measurements are taken one after
    // the other, and 64 MB allows for other programs writing in between.
    EXPECT_NEAR(static_cast<double>(d.mbFree), static_cast<double>(available >> 20), 64.0);
    EXPECT_EQ(d.bytesPerSector, SectorSizeOf(DiscRoot(dir.file("capture.avi").c_str()).c_str()));
    // A cluster is a run of sectors: 8 sectors of 512 bytes, for example, make 4096.
    EXPECT_EQ(d.clusterBytes, d.bytesPerSector * d.sectorsPerCluster);
    EXPECT_GT(d.totalClusters, 0u);

    // A folder not made yet still has its disc's figures.
    ASSERT_EQ(RefreshDiscSpace(dir.file("not/yet/made.avi").c_str(), 3), 0);
    EXPECT_EQ(app->discs[3].bytesPerSector, d.bytesPerSector);
    EXPECT_EQ(DiscRoot(dir.file("not/yet/made.avi").c_str()), DiscRoot(dir.file("x.avi").c_str()));
}

TEST_F(DiscSpace, BudgetIsLoweredToTheFreeSpaceUnlessStartedWithS)
{
    struct Case {
        uint32_t budget;
        bool unchecked;
        bool lowered;
    } cases[] = {{0, false, false}, {1, false, false}, {4000000000u, false, true}, {4000000000u, true, false}};
    for (const auto& c : cases) {
        app->freeSpaceUnchecked = c.unchecked;
        app->discs[0].mbToUse = c.budget;
        ASSERT_EQ(RefreshDiscSpace(dir.file("a.avi").c_str(), 0), 0);
        // A lowered budget is compared with the figure stored by the same call, so no tolerance is
        // needed. Budgets of 0 and 1 stay as they are, and 4000000000 stays only when the free
        // space is unchecked.
        EXPECT_EQ(app->discs[0].mbToUse, c.lowered ? app->discs[0].mbFree : c.budget) << c.budget;
    }
    app->discs[0].mbToUse = 0;
    // Setting mbToUse directly leaves mbFree as the last refresh measured it, so the two can be
    // compared exactly.
    EXPECT_EQ(UsableMB(0), app->discs[0].mbFree) << "0 means all the free space";
    app->discs[0].mbToUse = 7;
    EXPECT_EQ(UsableMB(0), 7u);
}

// ---------------------------------------------------------------- the path check

using DiscPathCheck = SettingsState;

TEST_F(DiscPathCheck, PathInAMissingFolderIsInvalid)
{
    // A writable buffer of full length, because the check may change the path it is given.
    char path[PathLength];
    CopyField(path, dir.file("missing/capture.avi").c_str());
    EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 0);
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, dir.file("missing/capture.avi") + " <- This path or filename is invalid!");
    EXPECT_EQ(responder->messages[0].caption, "Invalid value");
    EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
}

// A valid path in a folder that may not be written is told as such, with
// the system's reason: a read-only file system (a tmpfs mounted read-only,
// where this test may mount one) and a folder that takes no new files even
// from root (sysfs).
TEST_F(DiscPathCheck, AFolderThatCannotBeWrittenIsToldWithTheReason)
{
    struct Case {
        std::string path;
        const char* why;
    };
    std::vector<Case> cases;
    const std::string point = dir.file("readonly");
    std::filesystem::create_directories(point);
    const bool mounted = ::mount("keldar-test", point.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    if (mounted)
        cases.push_back({point + "/capture.avi", "Read-only file system"});
    else
        std::printf("no read-only tmpfs can be mounted here (not root?): that case is left out\n");
    struct stat sys;
    if (::stat("/sys/kernel", &sys) == 0)
        cases.push_back({"/sys/kernel/capture.avi", "Permission denied"});
    if (cases.empty())
        GTEST_SKIP() << "neither a read-only mount nor sysfs to be had";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        responder->clear();
        char path[PathLength];
        CopyField(path, c.path.c_str());
        EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 0);
        EXPECT_EQ(responder->texts(),
                  std::vector<std::string>{c.path + " <- KELDAR cannot write here: " + c.why + "!"});
    }
    if (mounted)
        ::umount2(point.c_str(), MNT_DETACH);
}

TEST_F(DiscPathCheck, FreshPathIsAcceptedAndLeavesNoFile)
{
    char path[PathLength];
    CopyField(path, dir.file("capture.avi").c_str());
    // Cleared so that a value above 0 can come only from the check itself.
    app->discs[1].mbFree = 0;
    EXPECT_EQ(CheckDiscPath(nullptr, path, 1), 1);
    EXPECT_TRUE(responder->messages.empty());
    // Whatever the check does to try the path, the folder must be empty again afterwards.
    EXPECT_EQ(filesIn(dir.path()), 0);
    EXPECT_GT(app->discs[1].mbFree, 0u) << "the space is refreshed";
}

TEST_F(DiscPathCheck, ExistingCaptureFileItselfStays)
{
    // The name has no segment number, so the file is not one the delete question is about.
    touch(dir.file("capture.avi"));
    char path[PathLength];
    CopyField(path, dir.file("capture.avi").c_str());
    EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 1);
    EXPECT_TRUE(FileExists(dir.file("capture.avi").c_str()));
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(DiscPathCheck, EarlierSegmentNumberIsTakenOutOfThePath)
{
    char path[PathLength];
    // The two digits between the dots are removed: rec.05.avi becomes rec.avi in the caller's
    // buffer.
    CopyField(path, dir.file("rec.05.avi").c_str());
    EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 1);
    EXPECT_EQ(std::string(path), dir.file("rec.avi"));
}

TEST_F(DiscPathCheck, NumberedFilesBringTheDeleteQuestion)
{
    struct Case {
        std::vector<const char*> present;
        int answer;
        int accepted;
    } cases[] = {
        {{"capture.03.avi", "capture.41.avi"}, IDNO, 0},
        {{"capture.03.avi", "capture.41.avi"}, IDYES, 1},
        {{"capture.99.avi"}, IDYES, 1}, // only the last number: still found
    };
    for (const auto& c : cases) {
        responder->clear();
        for (const char* f : c.present)
            touch(dir.file(f));
        touch(dir.file("capture.avi.bak"));
        responder->messageAnswers.push_back(c.answer);
        char path[PathLength];
        CopyField(path, dir.file("capture.avi").c_str());
        EXPECT_EQ(CheckDiscPath(nullptr, path, 0), c.accepted);
        // A No is followed by why the path is refused and how to keep the files.
        ASSERT_EQ(responder->messages.size(), c.answer == IDNO ? 2u : 1u);
        if (c.answer == IDNO) {
            EXPECT_EQ(responder->messages[1].text, KeptFilesText);
            EXPECT_EQ(responder->messages[1].caption, "Information");
        }
        const size_t n = c.present.size();
        EXPECT_EQ(responder->messages[0].text,
                  std::string(n == 1 ? "There is already 1 file in " : "There are already 2 files in ") + dir.path() +
                      (n == 1 ? " that matches" : " that match") +
                      " the capture.99.avi pattern. All files with numbers from 0 to 99 will be deleted. Is it ok to "
                      "delete those files?");
        EXPECT_EQ(responder->messages[0].caption, "File delete confirmation");
        EXPECT_EQ(responder->messages[0].style, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) << "No is the default";
        for (const char* f : c.present)
            EXPECT_EQ(FileExists(dir.file(f).c_str()), c.answer != IDYES) << f;
        EXPECT_TRUE(FileExists(dir.file("capture.avi.bak").c_str())) << "other files are left alone";
    }
}

TEST_F(DiscPathCheck, ANumberedFileThatCannotBeDeletedRefusesThePath)
{
    // Left behind, it would join the next recording's series.
    touch(dir.file("capture.03.avi"));
    const std::string stuck = dir.file("capture.41.avi");
    std::filesystem::create_directories(stuck + "/inside"); // unlink: EISDIR
    responder->messageAnswers.push_back(IDYES);
    char path[PathLength];
    CopyField(path, dir.file("capture.avi").c_str());
    EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 0);
    ASSERT_EQ(responder->messages.size(), 2u);
    EXPECT_EQ(responder->messages[1].text,
              stuck + " <- KELDAR cannot delete this file: " + std::strerror(EISDIR) + "!");
    EXPECT_EQ(responder->messages[1].caption, "Error");
    EXPECT_EQ(responder->messages[1].style, MB_ICONERROR);
}

TEST_F(DiscPathCheck, OneDeleteQuestionForAllDiscsNamesEachFolder)
{
    const std::string a = dir.file("a"), b = dir.file("b");
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    touch(a + "/cap.00.avi");
    touch(b + "/rec.00.avi");
    touch(b + "/rec.01.avi");
    CopyField(app->discs[0].path, (a + "/cap.avi").c_str());
    CopyField(app->discs[1].path, (b + "/rec.avi").c_str());
    CopyField(app->discs[2].path, dir.file("none.avi").c_str());
    app->discCount = 3;
    for (int answer : {IDNO, IDYES}) {
        responder->clear();
        responder->messageAnswers = {answer};
        EXPECT_EQ(CheckDiscPaths(nullptr), answer == IDYES ? 1 : 0);
        ASSERT_EQ(responder->messages.size(), answer == IDYES ? 1u : 2u) << "asked once";
        EXPECT_EQ(responder->messages[0].text,
                  "There are already 1 file in " + a + " that matches the cap.99.avi pattern; 2 files in " + b +
                      " that match the rec.99.avi pattern. All files with numbers from 0 to 99 will be deleted. Is "
                      "it ok to delete those files?");
        EXPECT_EQ(responder->messages[0].style & MB_DEFBUTTON2, MB_DEFBUTTON2);
        EXPECT_EQ(FileExists((b + "/rec.01.avi").c_str()), answer != IDYES);
    }
}

TEST_F(DiscPathCheck, The83QuestionOnlyForNamesThatBreakIt)
{
    // A base name of six letters still leaves room for a two-digit segment number, 6 + 2 = 8. So
    // abcdef.avi passes and abcdefg.avi, with 7 + 2 = 9, is asked about. The extension is limited
    // to three letters, which cap.mpeg exceeds.
    struct Case {
        const char* name;
        bool asked;
    } cases[] = {
        {"cap.avi", false}, {"captur07.avi", false}, {"capture.avi", true},
        {"cap.mpeg", true}, {"abcdef.avi", false},   {"abcdefg.avi", true},
    };
    app->stateFlags.Set(SF_NAMES_83);
    for (const auto& c : cases) {
        for (int answer : {IDNO, IDYES}) {
            responder->clear();
            // Assigned and not appended, so an answer left unused by a name that brings no
            // question cannot reach the next pass.
            responder->messageAnswers = {answer};
            char path[PathLength];
            CopyField(path, dir.file(c.name).c_str());
            const int accepted = CheckDiscPath(nullptr, path, 0);
            if (!c.asked) {
                EXPECT_TRUE(responder->messages.empty()) << c.name;
                EXPECT_EQ(accepted, 1) << c.name;
                continue;
            }
            ASSERT_EQ(responder->messages.size(), 1u) << c.name;
            EXPECT_EQ(responder->messages[0].caption, "Confirmation");
            EXPECT_EQ(responder->messages[0].style, MB_YESNO | MB_ICONQUESTION);
            EXPECT_NE(responder->messages[0].text.find("does NOT conform"), std::string::npos);
            EXPECT_EQ(accepted, answer == IDYES ? 1 : 0) << c.name;
        }
    }
    // The same check with the flag off: both the base name and the extension are too long for 8.3,
    // yet the path is accepted without a question.
    app->stateFlags.Clear(SF_NAMES_83);
    responder->clear();
    char path[PathLength];
    CopyField(path, dir.file("a_very_long_name.mpeg").c_str());
    EXPECT_EQ(CheckDiscPath(nullptr, path, 0), 1);
    EXPECT_TRUE(responder->messages.empty()) << "no question without 8.3 naming";
}
