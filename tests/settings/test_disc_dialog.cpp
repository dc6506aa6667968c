// The "Add/Modify Disc" dialog driven through the seam, on real folders.
#include <QLineEdit>
#include <filesystem>

#include "second_file_system.h"
#include "settings/disc_list.h"
#include "settings/ui/disc_edit_dialog.h"
#include "settings_fixture.h"

namespace {

// Opens RunDiscEditDialog on two real folders, a and b, with one disc in the list. run() sets the
// mode, queues a script that notes what the fields show, types a path and a budget and presses OK,
// and then opens the dialog. Mode 0 modifies the selected disc, 1 inserts before it and 2 appends
// after it. The dialog works on the scratch entry app->discs[ScratchDisc], and a list entry
// changes only when OK is accepted. The controls go by number: id300 path, id301 budget, id302
// free space, id303 browse, id1 OK and id2 Cancel.
struct Typed {
    std::string path;
    std::string mb;
};

} // namespace

class DiscDialog : public SettingsFixture {
public:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        CreateFolders(dir.file("a"));
        CreateFolders(dir.file("b"));
        app->settings.discCount = 1;
        app->settings.discs[0] = DiscEntry{};
        CopyField(app->settings.discs[0].path, dir.file("a/capture.avi").c_str());
        app->settings.selectedDisc = 0;
    }

    // Opens the dialog in `mode`, types, presses OK and reports the result
    // and what the dialog showed when it opened.
    int run(int mode, const Typed& typed, uint32_t maxFileSizeMb = 50)
    {
        app->settings.editMode = static_cast<EditMode>(mode);
        responder->dialogScripts.push_back([&](QDialog& d) {
            shownPath = Control<QLineEdit>(d, "id300")->text().toStdString();
            shownMb = Control<QLineEdit>(d, "id301")->text().toStdString();
            shownFree = Control<QLineEdit>(d, "id302")->text().toStdString();
            freeEnabled = Control<QLineEdit>(d, "id302")->isEnabled();
            Control<QLineEdit>(d, "id300")->setText(QString::fromStdString(typed.path));
            Control<QLineEdit>(d, "id301")->setText(QString::fromStdString(typed.mb));
            Click(d, "id1");
            return d.result();
        });
        return RunDiscEditDialog(nullptr, maxFileSizeMb);
    }

    std::string shownPath, shownMb, shownFree;
    // Starts as true, so the check that the field is disabled can pass only if the script has run.
    bool freeEnabled = true;
};

TEST_F(DiscDialog, OpensWithTheSelectedDiscOrTheDefaultPathForANewOne)
{
    app->settings.discs[0].mbToUse = 10;
    run(0, {dir.file("a/capture.avi"), "10"});
    EXPECT_EQ(shownPath, dir.file("a/capture.avi"));
    EXPECT_EQ(shownMb, "10");
    // Measured again on OK: other programs (and tests running beside this
    // one) write to the same file system meanwhile, so the figures may be
    // a few megabytes apart.
    EXPECT_NEAR(std::stod(shownFree), double(app->settings.discs[ScratchDisc].mbFree), 64.0) << shownFree;
    EXPECT_FALSE(freeEnabled);
    EXPECT_EQ(responder->dialogTitles, std::vector<std::string>{"Add/Modify Disc"});

    run(1, {"", ""});
    EXPECT_EQ(shownPath, app->settings.defaultCapturePath);
    EXPECT_EQ(shownMb, "10") << "a new disc starts with the selected one's budget";
}

TEST_F(DiscDialog, ModifyStoresTheCheckedPathInPlace)
{
    EXPECT_EQ(run(0, {dir.file("b/take.07.avi"), "0"}), QDialog::Accepted);
    EXPECT_EQ(app->settings.discCount, 1);
    EXPECT_EQ(app->settings.discs[0].path, dir.file("b/take.avi")) << "as the path check left it";
    EXPECT_GT(app->settings.discs[0].mbFree, 0u);
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(DiscDialog, InvalidPathKeepsTheDialogOpen)
{
    EXPECT_NE(run(0, {dir.file("nowhere/capture.avi"), "0"}), QDialog::Accepted);
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{dir.file("nowhere/capture.avi") + " <- This path or filename is invalid!"});
    EXPECT_EQ(app->settings.discs[0].path, dir.file("a/capture.avi"));
}

TEST_F(DiscDialog, SameDiscTwiceIsRefusedForNewDiscsOnly)
{
    for (int mode : {1, 2}) {
        responder->clear();
        EXPECT_NE(run(mode, {dir.file("b/other.avi"), "0"}), QDialog::Accepted);
        EXPECT_EQ(responder->texts(), std::vector<std::string>{"You cannot capture to the same disc more than once!"});
        EXPECT_EQ(responder->captions(), std::vector<std::string>{"Error"});
        EXPECT_EQ(app->settings.discCount, 1);
    }
    responder->clear();
    EXPECT_EQ(run(0, {dir.file("b/other.avi"), "0"}), QDialog::Accepted) << "modifying is never refused for it";
}

TEST_F(DiscDialog, DiscOnAnotherFileSystemIsInsertedOrAppended)
{
    SecondFileSystem other(dir.path());
    REQUIRE_SECOND_FILE_SYSTEM(other);
    ASSERT_FALSE(IsSameDisc(dir.file("a/x.avi").c_str(), (other.folder() + "/x.avi").c_str()));

    const std::string second = other.folder() + "/second.avi";
    EXPECT_EQ(run(2, {second, "0"}), QDialog::Accepted) << ::testing::PrintToString(responder->texts());
    ASSERT_EQ(app->settings.discCount, 2);
    EXPECT_EQ(app->settings.selectedDisc, 1);
    EXPECT_EQ(app->settings.discs[1].path, second);

    // Inserting before the first disc moves both up; the new one is on the
    // build folder's disc, which the list already has.
    app->settings.selectedDisc = 0;
    EXPECT_NE(run(1, {dir.file("b/third.avi"), "0"}), QDialog::Accepted);
    app->settings.discCount = 1;
    app->settings.discs[0] = app->settings.discs[1];
    app->settings.selectedDisc = 0;
    EXPECT_EQ(run(1, {dir.file("b/first.avi"), "0"}), QDialog::Accepted);
    ASSERT_EQ(app->settings.discCount, 2);
    EXPECT_EQ(app->settings.discs[0].path, dir.file("b/first.avi"));
    EXPECT_EQ(app->settings.discs[1].path, second);
}

TEST_F(DiscDialog, BudgetChecks)
{
    struct Case {
        const char* name;
        bool unchecked;
        std::string mb;
        uint32_t maxFileSize;
        const char* message; // nullptr: accepted
        uint32_t stored;
    } cases[] = {
        {"more than free", false, "4000000000", 50, "This disc does not have that much space left!", 0},
        {"more than free with -s", true, "4000000000", 50, nullptr, 4000000000u},
        {"below the file size", false, "10", 50,
         "You specified a file size bigger than the space available on this drive!", 0},
        {"all the space", false, "", 50, nullptr, 0},
        {"exactly the file size", false, "50", 50, nullptr, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        responder->clear();
        app->settings.freeSpaceUnchecked = c.unchecked;
        app->settings.discs[0].mbToUse = 0;
        const int result = run(0, {dir.file("a/capture.avi"), c.mb}, c.maxFileSize);
        if (c.message) {
            EXPECT_NE(result, QDialog::Accepted);
            EXPECT_EQ(responder->texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(responder->captions(), std::vector<std::string>{"Error"});
        } else {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_TRUE(responder->messages.empty());
            EXPECT_EQ(app->settings.discs[0].mbToUse, c.stored);
        }
    }
}

TEST_F(DiscDialog, TypingAndBrowsingFollowThePath)
{
    const std::string chosen = dir.file("b/chosen.avi");
    responder->fileAnswers.push_back({chosen});
    std::string afterTyping, afterBrowse;
    responder->dialogScripts.push_back([&](QDialog& d) {
        Control<QLineEdit>(d, "id300")->setText(QString::fromStdString(dir.file("a/typed.avi")));
        afterTyping = app->settings.discs[ScratchDisc].path;
        Click(d, "id303");
        afterBrowse = Control<QLineEdit>(d, "id300")->text().toStdString();
        Click(d, "id2");
        return d.result();
    });
    app->settings.editMode = EditMode::Modify;
    EXPECT_EQ(RunDiscEditDialog(nullptr, 50), QDialog::Rejected);
    EXPECT_EQ(afterTyping, dir.file("a/typed.avi"));
    EXPECT_EQ(afterBrowse, chosen);
    EXPECT_EQ(app->settings.discs[ScratchDisc].path, chosen);
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    const FileDialogRequest& r = responder->fileRequests[0];
    EXPECT_EQ(r.title, "Select capture file");
    EXPECT_EQ(r.initialPath, dir.file("a/capture.avi"));
    EXPECT_FALSE(r.multiple);
    EXPECT_TRUE(r.mayBeNew) << "a capture file is usually a new name";
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].first, "Video for Windows (*.AVI)");
    EXPECT_EQ(r.filters[0].second, "*.avi");
    EXPECT_EQ(app->settings.discs[0].path, dir.file("a/capture.avi")) << "Cancel stores nothing";
}

TEST_F(DiscDialog, CancelResetsASelectionPastTheList)
{
    for (auto [selected, after] : {std::pair{1, 0}, std::pair{0, 0}}) {
        app->settings.selectedDisc = selected;
        app->settings.editMode = EditMode::AppendAfter;
        responder->dialogScripts.push_back([](QDialog& d) {
            Click(d, "id2");
            return d.result();
        });
        RunDiscEditDialog(nullptr, 50);
        EXPECT_EQ(app->settings.selectedDisc, after);
    }
}

TEST_F(DiscDialog, APathWithALineBreakIsRefusedBeforeAnyFileIsMade)
{
    const std::string typed = dir.file("b/two\nlines.avi");
    EXPECT_NE(run(0, {typed, "0"}), QDialog::Accepted);
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{typed +
                                       " <- This path contains a line break, which the settings file cannot hold!"});
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Invalid value"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("b")));
    EXPECT_EQ(app->settings.discs[0].path, dir.file("a/capture.avi"));
}

TEST_F(DiscDialog, OpensOnThePathAndTabsInReadingOrder)
{
    app->settings.editMode = EditMode::Modify;
    std::vector<std::string> order;
    responder->dialogScripts.push_back([&](QDialog& d) {
        order = TabOrder(d);
        return 0;
    });
    RunDiscEditDialog(nullptr, 50);
    EXPECT_EQ(order, (std::vector<std::string>{"id300", "id301", "id1", "id2", "id303"}));
}

TEST_F(DiscDialog, PathsOfAnyLengthLinuxTakesAreKeptWholeAndLongerOnesRefused)
{
    // 511 and 512 were the old room of a path; 4094 leaves no room for the
    // segment number, 4096 is more than any path may have.
    struct Case {
        size_t length;
        const char* refusal; // nullptr: stored whole
    } const cases[] = {
        {0, nullptr},
        {511, nullptr},
        {512, nullptr},
        {4000, nullptr},
        {4094, " <- The numbered file names made from this path would be longer than Linux allows."},
        {4096, " <- This path is longer than the 4095 bytes Linux allows for a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        responder->clear();
        const std::string path = c.length ? PathOfLength(dir.path(), c.length, "capture.avi", c.length < 4094)
                                          : dir.file("b/capture.avi");
        ASSERT_FALSE(path.empty());
        const int result = run(0, {path, "0"});
        if (!c.refusal) {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_EQ(app->settings.discs[0].path, path);
            EXPECT_TRUE(responder->messages.empty());
            continue;
        }
        EXPECT_NE(result, QDialog::Accepted);
        EXPECT_NE(app->settings.discs[0].path, path);
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text.find(path + c.refusal), 0u) << "names the path whole";
        EXPECT_EQ(responder->messages[0].caption, "Invalid value");
    }
}
