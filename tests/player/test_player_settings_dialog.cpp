// "Player settings" driven through the seam: the zoom, the audio offset,
// the play list's buttons with the file chooser, and its messages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "state/app_state.h"
#include "avi_builder.h"
#include "player/play_file.h"
#include "player/player_settings.h"
#include "player/ui/player_settings_dialog.h"
#include "platform/ui/seam.h"
#include "support/temp_dir.h"

namespace {

// Runs the real "Player settings" dialog without a user and checks both its widgets and the global
// play list behind it. A test queues the file chooser's answers with choose(), then calls run(),
// which queues a script and opens the dialog. The script finds controls by object name, selects
// rows and clicks buttons, while the responder records messages and file requests. Answers have to
// be queued before run(), because the chooser opens during a click inside the script. Results are
// read from app->play, app->settings and app->playerFlags.
template <class T>
T* Control(QDialog& d, const char* name)
{
    T* w = d.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QListWidget* ListBox(QDialog& d) { return Control<QListWidget>(d, "id409"); }

// The current row and the selected rows are set separately, because the list box keeps them apart.
// NoUpdate moves the current row without touching the selection. With current left at -1 the
// current row stays as it was.
void Select(QDialog& d, std::vector<int> rows, int current = -1)
{
    QListWidget* box = ListBox(d);
    box->clearSelection();
    if (current >= 0)
        box->setCurrentRow(current, QItemSelectionModel::NoUpdate);
    for (int r : rows)
        box->item(r)->setSelected(true);
}

// Looks the control up by the common base class, so radio buttons and push buttons both work.
// click() runs the connected handlers before it returns, so a script can check the outcome on its
// next line.
void Click(QDialog& d, const char* name) { Control<QAbstractButton>(d, name)->click(); }

// Tests compare this with list() to see that the widget's rows follow the stored play list after a
// change.
std::vector<std::string> Shown(QDialog& d)
{
    std::vector<std::string> rows;
    for (int i = 0; i < ListBox(d)->count(); ++i)
        rows.push_back(ListBox(d)->item(i)->text().toStdString());
    return rows;
}

// Each test starts from a reset state and a temporary folder with six playable files of identical
// content and two files that are not videos. The names matter more than the content: "bad.avi"
// sorts before the "rec" files and "zbad.avi" behind them, which decides which file is checked or
// placed first.
class PlayerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAppState();
        good = BuildAvi(AviLayout{});
        for (const char* name : {"rec000.avi", "rec001.avi", "rec002.avi", "a.avi", "b.avi", "c.avi"})
            WriteWholeFile(dir.file(name), good);
        WriteWholeFile(dir.file("bad.avi"), "not a video");
        WriteWholeFile(dir.file("zbad.avi"), "not a video");
    }
    void TearDown() override
    {
        // Comes before the reset, while the play list still holds the handles of files that an
        // accepted OK or CheckPlayList has opened.
        ClosePlayFiles();
        ResetAppState();
    }

    // Places 0..n-1 hold "/v/NN.avi", which are never opened unless OK is
    // pressed.
    void fill(int n)
    {
        app->play.playFileCount = n;
        for (int i = 0; i < n; ++i)
            CopyField(app->play.playList[i].path, ("/v/" + std::to_string(i) + ".avi").c_str());
    }
    // Reads only the first playFileCount places; anything stored behind them is not part of the
    // list.
    std::vector<std::string> list() const
    {
        std::vector<std::string> paths;
        for (int i = 0; i < app->play.playFileCount; ++i)
            paths.push_back(app->play.playList[i].path);
        return paths;
    }
    // One call queues the answer to one opening of the chooser, however many names it holds. The
    // names keep the order given here, so a test can pass them unsorted and see them sorted by the
    // program.
    void choose(std::vector<std::string> names)
    {
        std::vector<std::string> paths;
        for (const auto& n : names)
            paths.push_back(dir.file(n));
        responder->fileAnswers.push_back(paths);
    }
    // Runs the dialog with `script`; whether it closed by OK.
    int run(std::function<void(QDialog&)> script)
    {
        // Stays -1 if the script is never run, which differs from both QDialog::Accepted and the 0
        // of a dialog not closed by OK.
        int result = -1;
        // The queued lambda holds references to this call's locals, so it has to be used up before
        // run() returns.
        responder->dialogScripts.push_back([&](QDialog& d) {
            script(d);
            // Read after the script, when a click on OK has either accepted the dialog or been
            // refused.
            result = d.result();
            return result;
        });
        RunPlayerSettingsDialog(nullptr);
        return result;
    }

    std::string good;
    TempDir dir;
    ScopedResponder responder;
};

TEST_F(PlayerDialog, OpensWithTheSettingsFocusOnTheFirstFieldAndTabsInReadingOrder)
{
    // Zoom 2 together with a bit outside the zoom choice: the checked button must follow from the
    // zoom bits alone.
    app->playerFlags = 0x100 | 2;
    app->settings.audioOffsetFrames = -7;
    fill(2);
    run([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Player settings");
        EXPECT_TRUE(Control<QRadioButton>(d, "id403")->isChecked());
        for (const char* other : {"id401", "id402", "id404", "id405", "id406"})
            EXPECT_FALSE(Control<QRadioButton>(d, other)->isChecked()) << other;
        EXPECT_EQ(Control<QLineEdit>(d, "id408")->text().toStdString(), "-7");
        EXPECT_EQ(Shown(d), list());
        EXPECT_EQ(d.focusWidget(), Control<QWidget>(d, "id403")) << "the zoom choice, at its checked button";

        // The focus chain is a ring, so the walk starts at id401 and ends when it comes round to
        // it again. The filter drops widgets that Tab does not reach: those without a tab focus
        // policy, disabled ones and those of another window.
        std::vector<std::string> order;
        QWidget* w = Control<QWidget>(d, "id401");
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == &d)
                order.push_back(w->objectName().toStdString());
            w = w->nextInFocusChain();
        } while (w != Control<QWidget>(d, "id401"));
        EXPECT_EQ(order, (std::vector<std::string>{"id401", "id402", "id403", "id404", "id405", "id406", "id408",
                                                   "id409", "id410", "id411", "id412", "id413", "id1", "id2"}));
    });
}

TEST_F(PlayerDialog, ZoomTakesEffectAtOnceAndCancelKeepsIt)
{
    // Two bits outside the zoom are set, and every click must leave them alone.
    app->playerFlags = 0x80000100u;
    run([&](QDialog& d) {
        const struct {
            const char* button;
            uint32_t zoom;
        } choices[] = {{"id405", 4}, {"id406", 8}, {"id402", 1}, {"id401", 0}, {"id404", 3}, {"id403", 2}};
        // The values are deliberately not in rising order. Going from 8 to 1 must give 0x80000101;
        // a handler that only added bits would give 0x80000109.
        for (const auto& c : choices) {
            Click(d, c.button);
            EXPECT_EQ(app->playerFlags, 0x80000100u | c.zoom) << c.button;
            EXPECT_TRUE(Control<QRadioButton>(d, c.button)->isChecked());
            Click(d, c.button); // a second click leaves it chosen
            EXPECT_TRUE(Control<QRadioButton>(d, c.button)->isChecked());
        }
        // Chooses 4 and then leaves by id2 instead of OK; the zoom was stored by the click itself,
        // so it is still there afterwards.
        Click(d, "id405");
        Click(d, "id2");
    });
    EXPECT_EQ(app->playerFlags & PF_ZOOM, 4u);
}

TEST_F(PlayerDialog, AZoomWithoutAButtonLeavesThemAllClear)
{
    // The buttons stand for 0, 1, 2, 3, 4 and 8, so 5 matches none of them.
    app->playerFlags = 5;
    run([&](QDialog& d) {
        for (const char* b : {"id401", "id402", "id403", "id404", "id405", "id406"})
            EXPECT_FALSE(Control<QRadioButton>(d, b)->isChecked()) << b;
    });
}

TEST_F(PlayerDialog, AudioOffsetIsReadWhenOkIsPressed)
{
    // A leading number is enough: "12abc" gives 12 and " 7" gives 7. Text without one is refused,
    // and the setting keeps its earlier value.
    const struct {
        const char* typed;
        bool accepted;
        int32_t frames;
    } offsets[] = {{"12abc", true, 12}, {"abc", false, 99}, {"", false, 99}, {"-5", true, -5}, {" 7", true, 7}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(o.typed);
        // Messages pile up in the responder, so the ones from the previous row have to go before
        // this row's are counted.
        responder->clear();
        // None of the texts yields 99, so finding it afterwards means the setting was not written.
        app->settings.audioOffsetFrames = 99;
        const int result = run([&](QDialog& d) {
            Control<QLineEdit>(d, "id408")->setText(o.typed);
            Click(d, "id1");
        });
        EXPECT_EQ(result, o.accepted ? QDialog::Accepted : 0);
        EXPECT_EQ(app->settings.audioOffsetFrames, o.frames);
        if (o.accepted) {
            EXPECT_TRUE(responder->messages.empty()) << "an empty list passes";
        } else {
            ASSERT_EQ(responder->messages.size(), 1u);
            EXPECT_EQ(responder->messages[0].text, "The audio offset frame count must be a number!");
            EXPECT_EQ(responder->messages[0].caption, "Invalid value");
            EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
        }
    }
}

TEST_F(PlayerDialog, OkValidatesTheWholeList)
{
    // Both files are valid by themselves. Only the different width makes the pair unplayable as
    // one list, so this reaches the check across files and not the one for a single file.
    AviLayout wide;
    wide.video[0].width = 64;
    WriteWholeFile(dir.file("wide.avi"), BuildAvi(wide));
    app->play.playFileCount = 2;
    CopyField(app->play.playList[0].path, dir.file("a.avi").c_str());
    CopyField(app->play.playList[1].path, dir.file("wide.avi").c_str());
    const int result = run([&](QDialog& d) {
        Control<QLineEdit>(d, "id408")->setText("3");
        Click(d, "id1");
    });
    EXPECT_NE(result, QDialog::Accepted) << "the dialog stays open";
    EXPECT_EQ(app->settings.audioOffsetFrames, 3) << "read before the list was checked";
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].caption, "incompatible files");
    // The first file must not be left open when the second one is refused. The unary plus passes
    // the handle as a plain value, so the macro binds no reference to the field.
    EXPECT_EQ(+app->play.playList[0].file, INVALID_HANDLE_VALUE);
}

TEST_F(PlayerDialog, ChoosingSeveralFilesSortsThemAndRemembersTheFolder)
{
    // The stored path is folder plus pattern. It is handed to the chooser as its starting point
    // and must have the same form again after the choice.
    CopyField(app->settings.lastPlayPath, (dir.path() + "/*.avi").c_str());
    // Given in reverse, so the order found in the list below can only come from sorting.
    choose({"rec001.avi", "rec000.avi"});
    run([&](QDialog& d) {
        Click(d, "id412"); // any button on an empty list inserts at place 0
        EXPECT_EQ(Shown(d), list());
    });
    EXPECT_EQ(list(), (std::vector<std::string>{dir.file("rec000.avi"), dir.file("rec001.avi")}));
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    const FileDialogRequest& r = responder->fileRequests[0];
    EXPECT_EQ(r.title, "Select file(s) to play");
    EXPECT_TRUE(r.multiple);
    EXPECT_EQ(r.initialPath, dir.path() + "/*.avi");
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].second, "*.avi");
    EXPECT_EQ(std::string(app->settings.lastPlayPath), dir.path() + "/*.avi");
    EXPECT_TRUE(responder->messages.empty());

    // One file comes back as its full path.
    choose({"c.avi"});
    run([&](QDialog& d) {
        Select(d, {1}, 1);
        Click(d, "id412");
    });
    EXPECT_EQ(list().back(), dir.file("c.avi"));
}

TEST_F(PlayerDialog, NamesAreSortedByInsertion)
{
    // The last row traced: "b", then "a" before it, then "ab" between them. The second "a" is
    // compared over one character, so it equals both "a" and "ab", passes them and stops before
    // "b": "a", "ab", "a", "b".
    const struct {
        std::vector<std::string> chosen, sorted;
    } cases[] = {
        {{"rec001.avi", "rec000.avi"}, {"rec000.avi", "rec001.avi"}},
        {{"rec10.avi", "rec09.avi", "rec11.avi"}, {"rec09.avi", "rec10.avi", "rec11.avi"}},
        {{"b", "a", "B"}, {"B", "a", "b"}}, // letter case counts
        // Compared over the length of the name placed: a name equal to the
        // start of one already placed goes behind it.
        {{"b", "a", "ab", "a"}, {"a", "ab", "a", "b"}},
    };
    // Taken by value, because the sort works in place and the table is const.
    for (auto c : cases) {
        SortPlayFileNames(c.chosen);
        EXPECT_EQ(c.chosen, c.sorted);
    }
}

TEST_F(PlayerDialog, InsertModifyAndAppendPlaceTheChosenFiles)
{
    const std::string a = dir.file("a.avi"), b = dir.file("b.avi");
    // playIndex ends on the last file placed: two files inserted before entry 2 land on places 2
    // and 3, so it is 3. Modify drops every selected entry and puts the chosen files where the
    // first of them stood: with 0 and 2 selected, a and b come first and only "/v/1.avi" remains
    // behind them.
    const struct {
        const char* name;
        const char* button;
        std::vector<int> selected;
        std::vector<std::string> expected;
        int playIndex;
    } cases[] = {
        {"insert before entry 0", "id411", {0}, {a, b, "/v/0.avi", "/v/1.avi", "/v/2.avi"}, 1},
        {"insert before entry 2", "id411", {2}, {"/v/0.avi", "/v/1.avi", a, b, "/v/2.avi"}, 3},
        {"append behind the last", "id412", {2}, {"/v/0.avi", "/v/1.avi", "/v/2.avi", a, b}, 4},
        {"modify one", "id410", {1}, {"/v/0.avi", a, b, "/v/2.avi"}, 2},
        {"modify two", "id410", {0, 2}, {a, b, "/v/1.avi"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fill(3);
        // Passed as b, a, yet each expected list has a first: the names are sorted before they are
        // placed.
        choose({"b.avi", "a.avi"});
        run([&](QDialog& d) {
            Select(d, c.selected, c.selected.front());
            Click(d, c.button);
            EXPECT_EQ(Shown(d), list());
        });
        EXPECT_EQ(list(), c.expected);
        EXPECT_EQ(app->play.playIndex, c.playIndex);
        EXPECT_TRUE(responder->messages.empty());
    }

    // Double-click modifies the current entry.
    fill(3);
    choose({"c.avi"});
    run([&](QDialog& d) {
        Select(d, {1}, 1);
        // Emits the signal directly in place of a mouse event; row 1 was made current beforehand,
        // as a real double-click would have done.
        emit ListBox(d)->itemDoubleClicked(ListBox(d)->item(1));
    });
    EXPECT_EQ(list(), (std::vector<std::string>{"/v/0.avi", dir.file("c.avi"), "/v/2.avi"}));
}

TEST_F(PlayerDialog, OnlyWhatFitsIsValidatedAndInserted)
{
    // One place short of full: only the first sorted name is validated (the
    // others would be refused) and inserted; the rest are dropped silently.
    fill(PlayListCapacity - 1);
    // Sorted, these are rec000, rec002, zbad. Only rec000 fits into the one free place, and the
    // absence of a message shows that zbad was not examined.
    choose({"zbad.avi", "rec002.avi", "rec000.avi"});
    run([&](QDialog& d) {
        Select(d, {5}, 5);
        Click(d, "id411");
    });
    EXPECT_TRUE(responder->messages.empty());
    ASSERT_EQ(app->play.playFileCount, PlayListCapacity);
    EXPECT_STREQ(app->play.playList[5].path, dir.file("rec000.avi").c_str());
    // The former entry 5 has moved up by one place, so the insertion overwrote nothing.
    EXPECT_STREQ(app->play.playList[6].path, "/v/5.avi");

    // Modify on a full list validates nothing, still replaces the entry by
    // the first chosen name; OK validates it later.
    fill(PlayListCapacity);
    // "bad.avi" sorts first, so it is the one that takes place 3. "rec000.avi" finds no room, and
    // entry 4 stays where it was.
    choose({"bad.avi", "rec000.avi"});
    run([&](QDialog& d) {
        Select(d, {3}, 3);
        Click(d, "id410");
    });
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->play.playFileCount, PlayListCapacity);
    EXPECT_STREQ(app->play.playList[3].path, dir.file("bad.avi").c_str());
    EXPECT_STREQ(app->play.playList[4].path, "/v/4.avi");
}

TEST_F(PlayerDialog, ARefusedChoiceLeavesTheListUnchanged)
{
    for (const char* button : {"id410", "id411", "id412"}) {
        SCOPED_TRACE(button);
        responder->clear();
        fill(3);
        // "a.avi" is valid and sorts first, yet it must not be inserted either: one bad file
        // refuses the whole choice.
        choose({"a.avi", "bad.avi"});
        run([&](QDialog& d) {
            Select(d, {1}, 1);
            Click(d, button);
        });
        EXPECT_EQ(list(), (std::vector<std::string>{"/v/0.avi", "/v/1.avi", "/v/2.avi"}));
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text,
                  "The file \n" + dir.file("bad.avi") + "\n does not exist or is invalid!");
        EXPECT_EQ(responder->messages[0].caption, "Invalid play file");
    }
    // Cancelling the chooser changes nothing either.
    fill(2);
    // No answer was queued with choose() this time, which the responder treats as a cancelled
    // chooser.
    run([&](QDialog& d) {
        Select(d, {0}, 0);
        Click(d, "id410");
    });
    EXPECT_EQ(list(), (std::vector<std::string>{"/v/0.avi", "/v/1.avi"}));
}

TEST_F(PlayerDialog, RemoveTakesEverySelectedEntry)
{
    fill(5);
    app->play.playIndex = 4;
    run([&](QDialog& d) {
        // The rows refer to the list before anything is removed. Taking entry 1 out must not shift
        // the meaning of 3, otherwise "/v/4.avi" would go in place of "/v/3.avi".
        Select(d, {1, 3}, 3);
        Click(d, "id413");
        EXPECT_EQ(Shown(d), list());
    });
    EXPECT_EQ(list(), (std::vector<std::string>{"/v/0.avi", "/v/2.avi", "/v/4.avi"}));
    // The old index 4 would lie outside the three entries that are left.
    EXPECT_EQ(app->play.playIndex, 1);

    fill(2);
    // Called directly, without the dialog. Removing everything leaves the index at 0, not at -1.
    RemoveSelectedFiles({0, 1});
    EXPECT_EQ(app->play.playFileCount, 0);
    EXPECT_EQ(app->play.playIndex, 0);
}

TEST_F(PlayerDialog, ListButtonsRefuseWithTheirMessages)
{
    // The full lists have a selection, so the missing place is the sole reason to refuse. The
    // empty list has none, yet reports that no files are defined, so that condition takes
    // precedence over the missing selection.
    const struct {
        const char* name;
        int entries;
        bool selected;
        const char* button;
        const char* text;
        const char* caption;
    } cases[] = {
        {"insert into a full list", PlayListCapacity, true, "id411", "Sorry, you cannot define more files here!",
         "maximum reached"},
        {"append to a full list", PlayListCapacity, true, "id412", "Sorry, you cannot define more files here!",
         "maximum reached"},
        {"modify without a selection", 3, false, "id410", "You haven't selected a file yet!", "Error"},
        {"insert without a selection", 3, false, "id411", "You haven't selected a file yet!", "Error"},
        {"append without a selection", 3, false, "id412", "You haven't selected a file yet!", "Error"},
        {"remove without a selection", 3, false, "id413", "You haven't selected a file yet!", "Error"},
        {"remove from an empty list", 0, false, "id413", "No more files defined!", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        responder->clear();
        fill(c.entries);
        run([&](QDialog& d) {
            if (c.selected)
                Select(d, {0}, 0);
            else
                ListBox(d)->setCurrentRow(c.entries > 0 ? 1 : -1, QItemSelectionModel::NoUpdate);
            Click(d, c.button);
        });
        EXPECT_EQ(app->play.playFileCount, c.entries);
        // The refusal comes before the file chooser is opened, so the user does not pick files in
        // vain.
        EXPECT_TRUE(responder->fileRequests.empty()) << "no chooser";
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text, c.text);
        EXPECT_EQ(responder->messages[0].caption, c.caption);
        EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
    }
}

} // namespace

TEST_F(PlayerDialog, PlayFilesAtPathsOfAnyLengthAreListedWholeAndPlayable)
{
    // The longest name a file of the list can have is the longest path
    // Linux takes: 4095 bytes.
    for (size_t length : {dir.path().size() + 6, size_t{511}, size_t{512}, size_t{4000}, size_t{4095}}) {
        // The shortest length is the folder plus the six characters of "/p.avi".
        SCOPED_TRACE(length);
        const std::string path = PathOfLength(dir.path(), length, "p.avi");
        ASSERT_EQ(path.size(), length);
        WriteWholeFile(path, good);
        // ChoosePlayFiles is called here without the dialog, so the count, the index and the edit
        // mode that it works from are set by hand. With an empty list and no selected rows the
        // file goes to place 0.
        app->play.playFileCount = 0;
        app->play.playIndex = 0;
        app->play.editMode = EditMode::InsertBefore;
        responder->fileAnswers.push_back({path});
        ASSERT_EQ(ChoosePlayFiles(nullptr, {}), 1);
        EXPECT_EQ(list(), std::vector<std::string>{path});
        // Being listed is not enough: the check has to accept the file under its full path, which
        // a shortened copy of the name would not allow.
        EXPECT_EQ(CheckPlayList(nullptr, false), 0);
        EXPECT_EQ(responder->texts(), std::vector<std::string>{});
    }
}
