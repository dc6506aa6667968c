// The shared file chooser: the request it makes and the result buffer.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>

#include "platform/ui/seam.h"
#include "state/choose_file.h"
#include "settings_fixture.h"

using ChooseFileTest = SettingsFixture;

// No file answer is queued, so the responder behaves like a user who cancels, and the request it
// recorded can be checked on its own.
TEST_F(ChooseFileTest, RequestFollowsTheOptions)
{
    // Without options the chooser looks for .avi files; ChooseFileSettings switches to .ini. The
    // other three options each set one field of the request.
    struct Case {
        uint32_t options;
        const char* filter;
        bool multiple, save, mayBeNew;
    } cases[] = {
        {0, "*.avi", false, false, false},
        {ChooseFileMultiple, "*.avi", true, false, false},
        {ChooseFileSettings, "*.ini", false, false, false},
        {ChooseFileSettings | ChooseFileSave, "*.ini", false, true, false},
        {ChooseFileNew, "*.avi", false, false, true},
    };
    for (const auto& c : cases) {
        responder->clear();
        // The buffer works both ways: it supplies the starting path and receives the result, so it
        // is filled anew for every case.
        char path[64] = "/srv/start.avi";
        EXPECT_EQ(ChooseFile(nullptr, path, sizeof path, "Title", c.options), 0) << "cancelled";
        EXPECT_STREQ(path, "/srv/start.avi") << "a cancel leaves the buffer";
        ASSERT_EQ(responder->fileRequests.size(), 1u);
        const FileDialogRequest& r = responder->fileRequests[0];
        EXPECT_EQ(r.title, "Title");
        EXPECT_EQ(r.initialPath, "/srv/start.avi");
        ASSERT_EQ(r.filters.size(), 1u);
        // A filter is a pair whose second half is the pattern.
        EXPECT_EQ(r.filters[0].second, c.filter);
        EXPECT_EQ(r.multiple, c.multiple);
        EXPECT_EQ(r.save, c.save);
        EXPECT_EQ(r.mayBeNew, c.mayBeNew);
    }
}

TEST_F(ChooseFileTest, SeveralFilesGiveTheFolderThenEachName)
{
    responder->fileAnswers.push_back({"/srv/v/rec.00.avi", "/srv/v/rec.01.avi"});
    char path[2048] = {};
    ASSERT_EQ(ChooseFile(nullptr, path, sizeof path, "Select file(s) to play", ChooseFileMultiple), 1);
    // The folder, each name and the list itself end in a zero: 7 + 11 + 11 + 1 = 30 characters.
    // The length has to be given because a plain literal would stop at the first zero. The last 6
    // zeros come from the cleared buffer.
    EXPECT_EQ(std::string(path, 36), std::string("/srv/v\0rec.00.avi\0rec.01.avi\0\0", 30) + std::string(6, '\0'));
}

TEST_F(ChooseFileTest, DefaultExtensionAndBufferRoom)
{
    char path[2048] = {};
    // No such file exists and the name has no extension, so ".ini" is added to suit the settings
    // filter.
    responder->fileAnswers.push_back({dir.file("new")});
    ASSERT_EQ(ChooseFile(nullptr, path, sizeof path, "t", ChooseFileSettings | ChooseFileSave), 1);
    EXPECT_EQ(std::string(path), dir.file("new.ini"));

    char small[16] = "/keep.avi";
    // 36 characters do not fit into 16 bytes. The call then returns 0, as for a cancel, and leaves
    // the buffer alone.
    responder->fileAnswers.push_back({"/a/much/longer/path/than/sixteen.avi"});
    EXPECT_EQ(ChooseFile(nullptr, small, sizeof small, "t", 0), 0) << "never cut to another name";
    EXPECT_STREQ(small, "/keep.avi");

    char existing[2048] = {};
    // The file must really exist, since that is what stops the extension from being added to the
    // chosen name.
    WriteWholeFile(dir.file("noext"), "x");
    responder->fileAnswers.push_back({dir.file("noext")});
    ASSERT_EQ(ChooseFile(nullptr, existing, sizeof existing, "t", ChooseFileSettings), 1);
    EXPECT_EQ(std::string(existing), dir.file("noext")) << "an existing file keeps its name";
}

TEST_F(ChooseFileTest, APathWithALineBreakIsRefusedAndTold)
{
    // Line feed and carriage return are tried separately, as either one counts as a line break.
    for (const std::string& chosen : {std::string("/srv/two\nlines.avi"), std::string("/srv/carriage\rreturn.ini")}) {
        responder->clear();
        char path[2048] = "/srv/start.avi";
        responder->fileAnswers.push_back({chosen});
        EXPECT_EQ(ChooseFile(nullptr, path, sizeof path, "t", ChooseFileSettings | ChooseFileSave), 0);
        EXPECT_STREQ(path, "/srv/start.avi");
        EXPECT_EQ(responder->texts(),
                  std::vector<std::string>{chosen + " <- This path contains a line break, which the settings file "
                                                    "cannot hold!"});
        EXPECT_EQ(responder->captions(), std::vector<std::string>{"Invalid value"});
    }
    // Here only the second name is bad, yet the whole choice is refused rather than shortened to
    // the good one.
    char list[2048] = {};
    responder->fileAnswers.push_back({"/srv/v/a.avi", "/srv/v/b\n.avi"});
    EXPECT_EQ(ChooseFile(nullptr, list, sizeof list, "t", ChooseFileMultiple), 0) << "one name of several";
}

// The chooser as a person sees it: its button says what choosing does,
// and every column of the list is shown whole.
TEST_F(ChooseFileTest, TheDialogShowsItsColumnsAndNamesItsButton)
{
    // Puts a long name into the folder that the dialogs list, so the width of the first column has
    // something to prove.
    WriteWholeFile(dir.file("a recording with a long descriptive name, part one.avi"), "x");
    struct Case {
        FileDialogRequest request;
        const char* button;
    } cases[] = {
        {{.title = "Select capture file", .initialPath = dir.file("capture.avi"), .mayBeNew = true}, "&Choose"},
        {{.title = "Load settings", .initialPath = dir.path()}, "&Open"},
        {{.title = "Save settings as", .initialPath = dir.path(), .save = true}, "&Save"},
    };
    // Not const, because the filter all three cases share is filled in here.
    for (Case& c : cases) {
        c.request.filters = {{"Video for Windows (*.AVI)", "*.avi"}};
        QFileDialog dialog;
        SetUpFileDialog(dialog, c.request);
        // Column widths are settled only once the dialog is laid out, so it is shown and the
        // pending events are handled before measuring.
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle().toStdString(), c.request.title);
        // A dialog for saving has a Save button in place of Open, so whichever exists is taken.
        // The text is checked separately: "&Choose" sits on the Open button.
        auto* accept = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)
                           ? dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)
                           : dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        ASSERT_NE(accept, nullptr);
        EXPECT_EQ(accept->text().toStdString(), c.button) << c.request.title;
        // "treeView" is the object name inside Qt's own dialog; a native system dialog would have
        // no such child.
        auto* list = dialog.findChild<QTreeView*>("treeView");
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible()) << "the detail view, with its columns";
        const QHeaderView* header = list->header();
        ASSERT_EQ(header->count(), 4) << "name, size, type and date";
        // Starts at 1 because the first column has to fit the long file name, which is measured
        // below, and not just its heading.
        for (int i = 1; i < header->count(); ++i)
            EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << c.request.title << ": column " << i;
        EXPECT_GE(header->sectionSize(0),
                  list->fontMetrics().horizontalAdvance("a recording with a long descriptive name, part one.avi"))
            << c.request.title << ": a long name is shown whole";
        // Together the columns must not exceed the visible width, or the list would need scrolling
        // sideways.
        EXPECT_LE(header->length(), list->viewport()->width()) << c.request.title << ": no column off the side";
        dialog.close();
    }
}
