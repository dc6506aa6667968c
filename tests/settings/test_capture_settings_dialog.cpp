// The "Capture settings" dialog driven through the seam: what it shows,
// the controls that act at once, the order of the OK checks with their
// messages, Cancel, and the disc buttons.
#include <QCheckBox>
#include <algorithm>
#include <tuple>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "state/trace.h"
#include "settings/disc_list.h"
#include "settings/ui/capture_settings_dialog.h"
#include "settings_fixture.h"

namespace {

// Each test here writes its starting values into app->settings and app->stateFlags, queues a
// script that plays the user, and then runs the real dialog, which calls that script. Afterwards
// it compares the stored values, the messages collected by the responder and, in some tests, the
// trace events. A script must be queued before the call that opens its dialog. Controls are found
// by object name, where "id1" is OK and "id2" is Cancel. Box clicks take effect at once, while
// typed values are stored only on OK, so many tests depend on which button the script presses
// last.
QLineEdit* Edit(QDialog& d, const char* name) { return Control<QLineEdit>(d, name); }
// setText replaces the whole text and emits textChanged but not textEdited, so a handler connected
// only to the latter would not notice what a script types.
void Type(QDialog& d, const char* name, const std::string& text)
{
    Edit(d, name)->setText(QString::fromStdString(text));
}

} // namespace

// Gives each test the same start: one disc whose file lies in the test's temporary directory,
// values that pass the OK checks, and a record of the trace events. A test changes only what it is
// about, so a pressed OK fails for that reason alone.
class CaptureSettings : public SettingsFixture {
public:
    void SetUp() override
    {
        // The base set-up runs first, so nothing it resets can undo the values laid down below.
        SettingsFixture::SetUp();
        CopyField(app->settings.discs[0].path, dir.file("capture.avi").c_str());
        // With 0 here a file size of 4096 MB still passes OK, whereas a budget of 60 makes a size
        // of 100 be refused.
        app->settings.discs[0].mbToUse = 0;
        app->settings.maxFileSizeMb = 2048;
        // Stored in units a thousand times finer than the list shows: 500000 appears as "500".
        app->settings.audioInterleave = 500000;
        app->settings.vuPeakDelay = 3;
        // SF_CAPTURE_SET is not among these flags, so a test that finds it afterwards knows that
        // OK has set it.
        app->stateFlags.Assign(SF_OVERLAY | SF_AUDIO | SF_SECTOR_ALIGN);
        // The sink holds a pointer to this fixture and must be removed before the fixture is
        // destroyed.
        SetTraceSink([this](const char* e) { events.push_back(e); });
    }
    void TearDown() override
    {
        // Removed before the base is torn down, so that no late trace event is written into a test
        // object that is going away.
        SetTraceSink(nullptr);
        SettingsFixture::TearDown();
    }

    // Runs the dialog with `script` in place of the user; the script's
    // return value is the dialog's result.
    int run(std::function<void(QDialog&)> script)
    {
        // The script itself returns nothing. What counts is d.result() read after it has run: a
        // new QDialog holds Rejected, so a script that presses no button, or whose OK is refused,
        // does not end as Accepted.
        responder->dialogScripts.push_back([script](QDialog& d) {
            script(d);
            return d.result();
        });
        return RunCaptureSettingsDialog(nullptr);
    }
    // Counts by the exact text of the event. If that text changes in the program, the tests that
    // expect 0 still pass; only those that expect 1 reveal it.
    int relayouts() const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), "capture settings relayout"));
    }

    // Kept as std::string, so each text is copied and need not outlive the call that reported it.
    // In order of arrival since SetUp or the last clear().
    std::vector<std::string> events;
};

// Nothing is pressed in either run; the scripts only read the controls, so each expectation is
// about how a stored value is turned into text or a tick.
TEST_F(CaptureSettings, OpensShowingTheSettings)
{
    // Microseconds per frame. 1000000 / 33367 is 29.9697, which the field shows with three
    // decimals as 29.970.
    setRequestedFrameTime(33367);
    app->settings.signalDropCount = 12;
    app->settings.timeLimit = 3723; // 1:02:03
    // -1 stands for no start time: the box id205 opens unticked and its hour field is disabled and
    // reads 0.
    app->settings.startTime = -1;
    app->stateFlags.Set(SF_RESUME | SF_NAMES_83);
    app->settings.audioInterleave = 300000;
    // The count decides how many rows the list gets, so the second path is shown only once this is
    // 2.
    app->settings.discCount = 2;
    CopyField(app->settings.discs[1].path, "/srv/second.avi");
    run([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Capture settings");
        EXPECT_EQ(Edit(d, "id209")->text(), "29.970");
        EXPECT_EQ(Edit(d, "id210")->text(), "12");
        EXPECT_EQ(Edit(d, "id219")->text(), "2048");
        EXPECT_EQ(Edit(d, "id217")->text(), "3");
        EXPECT_FALSE(Edit(d, "id217")->isEnabled()) << "no VU meter";
        EXPECT_TRUE(Control<QCheckBox>(d, "id211")->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(d, "id215")->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(d, "id221")->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(d, "id212")->isChecked());
        EXPECT_FALSE(Control<QCheckBox>(d, "id224")->isEnabled());
        EXPECT_TRUE(Control<QRadioButton>(d, "id222")->isChecked());
        EXPECT_FALSE(Control<QRadioButton>(d, "id223")->isChecked());
        EXPECT_TRUE(Control<QCheckBox>(d, "id201")->isChecked());
        // The parts carry no leading zeros: 3723 = 1 * 3600 + 2 * 60 + 3 gives 1, 2 and 3.
        EXPECT_EQ(Edit(d, "id202")->text() + ":" + Edit(d, "id203")->text() + ":" + Edit(d, "id204")->text(), "1:2:3");
        EXPECT_FALSE(Control<QCheckBox>(d, "id205")->isChecked());
        EXPECT_FALSE(Edit(d, "id206")->isEnabled());
        EXPECT_EQ(Edit(d, "id206")->text(), "0");
        auto* combo = Control<QComboBox>(d, "id220");
        ASSERT_EQ(combo->count(), 5);
        EXPECT_EQ(combo->currentText(), "300");
        auto* list = Control<QListWidget>(d, "id225");
        // Asserted, not just expected, because item(1) is null in a shorter list. The assertion
        // leaves only the script, and the test goes on after the dialog.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(1)->text(), "/srv/second.avi");
    });
    app->settings.audioInterleave = 50000; // no entry of its own: the last one
    run([](QDialog& d) { EXPECT_EQ(Control<QComboBox>(d, "id220")->currentText(), "500"); });
}

// One pass through OK with a value in nearly every field. It follows each typed text to the
// setting, to the capture set-up record and to the flag that permits capture.
TEST_F(CaptureSettings, OkStoresTheFieldsAndPermitsCapture)
{
    EXPECT_EQ(run([](QDialog& d) {
                  // 1000000 / 29.97 is 33366.7, stored rounded as 33367.
                  Type(d, "id209", "29.97");
                  Type(d, "id210", "4");
                  Type(d, "id217", "60");
                  Type(d, "id219", "650");
                  // The second entry, which is stored as 200000.
                  Control<QComboBox>(d, "id220")->setCurrentIndex(1);
                  Control<QCheckBox>(d, "id201")->click(); // limit on: 0:0:0
                  // Hours and minutes stay at the 0 they got when the box was ticked, so the limit
                  // is 30 seconds.
                  Type(d, "id204", "30");
                  Control<QCheckBox>(d, "id205")->click();
                  Type(d, "id206", "23");
                  Type(d, "id207", "59");
                  Type(d, "id208", "59");
                  Click(d, "id1");
              }),
              QDialog::Accepted);
    // Checked first, with the message texts printed, because a refused OK would make most of the
    // checks below fail as well.
    EXPECT_TRUE(responder->messages.empty()) << ::testing::PrintToString(responder->texts());
    EXPECT_EQ(sequenceSetup().dwRequestMicroSecPerFrame, 33367u);
    EXPECT_EQ(app->settings.signalDropCount, 4u);
    EXPECT_EQ(app->settings.vuPeakDelay, 60u);
    EXPECT_EQ(app->settings.maxFileSizeMb, 650u);
    // 650 MB is 681574400 bytes; less 4194304 bytes, which is 4 MB, the limit for the data is
    // 677380096.
    EXPECT_EQ(app->settings.segmentDataLimit, 650u * 1048576u - 4194304u);
    EXPECT_EQ(app->settings.audioInterleave, 200000u);
    EXPECT_EQ(app->settings.timeLimit, 30);
    EXPECT_TRUE(sequenceSetup().fLimitEnabled);
    EXPECT_EQ(sequenceSetup().wTimeLimit, 30u);
    // The last second of a day, 86399.
    EXPECT_EQ(app->settings.startTime, 23 * 3600 + 59 * 60 + 59);
    EXPECT_TRUE(app->stateFlags.Test(SF_START_AT));
    EXPECT_TRUE(sequenceSetup().fCaptureAudio);
    EXPECT_TRUE(app->stateFlags.Test(SF_CAPTURE_SET));
    EXPECT_EQ(relayouts(), 0) << "the strip options did not change";
}

// Each case runs the dialog twice: once to type and confirm, once only to read how the stored
// number is shown again.
TEST_F(CaptureSettings, FrameRateTextAndNumber)
{
    // The stored number is 1000000 divided by the rate, rounded: 30 gives 33333, which reads back
    // as 30.000. Text after a leading number is dropped, so "12.5fps" gives 80000, and text
    // without a number counts as 0. A rate of 0 is stored as 0 and shown as 0.000, with no
    // division by zero either way.
    struct Case {
        const char* typed;
        uint32_t stored;
        const char* shownAgain;
    } cases[] = {
        {"29.97", 33367, "29.970"}, {"30", 33333, "30.000"}, {"25", 40000, "25.000"},
        {"0", 0, "0.000"},          {"fast", 0, "0.000"},    {"12.5fps", 80000, "12.500"},
    };
    for (const auto& c : cases) {
        run([&](QDialog& d) {
            Type(d, "id209", c.typed);
            Click(d, "id1");
        });
        EXPECT_EQ(sequenceSetup().dwRequestMicroSecPerFrame, c.stored) << c.typed;
        run([&](QDialog& d) { EXPECT_EQ(Edit(d, "id209")->text().toStdString(), c.shownAgain) << c.typed; });
    }
}

// Each refused value: the message, and that the dialog stays open.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Runs in the open dialog just before OK is pressed; it must not press OK itself.
    std::function<void(QDialog&)> type;
    const char* message;
};

// Taking the cases as parameters gives each one its own SetUp, so values stored by one refusal
// cannot reach the next.
class CaptureSettingsRefusal : public CaptureSettings, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CaptureSettingsRefusal, IsToldAndKeepsTheDialogOpen)
{
    const Refusal& r = GetParam();
    EXPECT_NE(run([&](QDialog& d) {
                  r.type(d);
                  Click(d, "id1");
              }),
              QDialog::Accepted);
    // Exactly one message shows that the checks stop at the first bad value. It is asserted
    // because the lines below read element 0.
    ASSERT_EQ(responder->messages.size(), 1u);
    EXPECT_EQ(responder->messages[0].text, r.message);
    EXPECT_EQ(responder->messages[0].caption, "Invalid value");
    // The whole style is compared, so a further flag would fail here. MB_OK is 0, which makes this
    // a plain box with an OK button.
    EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
    EXPECT_FALSE(app->stateFlags.Test(SF_CAPTURE_SET));
}

// The click toggles the box, so the limit has to be off when the dialog opens; otherwise this
// would turn it off. The texts go in after the click and replace whatever it put into the fields.
void limitOn(QDialog& d, const char* h, const char* m, const char* s)
{
    Control<QCheckBox>(d, "id201")->click();
    Type(d, "id202", h);
    Type(d, "id203", m);
    Type(d, "id204", s);
}
// Works like limitOn for the start time and likewise needs it off beforehand, with startTime at
// -1.
void startOn(QDialog& d, const char* h, const char* m, const char* s)
{
    Control<QCheckBox>(d, "id205")->click();
    Type(d, "id206", h);
    Type(d, "id207", m);
    Type(d, "id208", s);
}

// Both ends belong to the range: 0 and 60 pass in AcceptedBoundaries, -1 and 61 are refused here.
const char* const PeakMessage = "The peak delay must be between 0 (to turn it off) and 60 seconds!";
// Again inclusive: 50 and 4096 pass, 49 and 4097 do not.
const char* const SizeMessage = "The size of each individual .avi file must be within 50 and 4096 MB!";

// Most cases lie one step outside a range, so together with AcceptedBoundaries they pin down where
// each limit is. A case added here becomes a test of its own without further code.
const Refusal refusals[] = {
    {"PeakDelay61", [](QDialog& d) { Type(d, "id217", "61"); }, PeakMessage},
    {"PeakDelayNegative", [](QDialog& d) { Type(d, "id217", "-1"); }, PeakMessage},
    {"FileSize49", [](QDialog& d) { Type(d, "id219", "49"); }, SizeMessage},
    {"FileSize4097", [](QDialog& d) { Type(d, "id219", "4097"); }, SizeMessage},
    {"PeakDelayCheckedFirst",
     [](QDialog& d) {
         // All three values are bad, yet only the peak delay is reported, which fixes its check as
         // the first.
         Type(d, "id217", "99");
         Type(d, "id219", "1");
         Type(d, "id210", "x");
     },
     PeakMessage},
    {"SignalDropNotANumber", [](QDialog& d) { Type(d, "id210", "many"); },
     "The signal drop detection count must be a number!"},
    {"LimitHours18", [](QDialog& d) { limitOn(d, "18", "0", "0"); }, "Capture length must be between 0 - 17 hours!"},
    {"LimitMinutes60", [](QDialog& d) { limitOn(d, "1", "60", "0"); }, "Minutes must be between 0 - 59!"},
    {"LimitSeconds60", [](QDialog& d) { limitOn(d, "1", "0", "60"); }, "Seconds must be between 0 - 59!"},
    {"StartHour24", [](QDialog& d) { startOn(d, "24", "0", "0"); }, "Start time must be between 0 - 23 hours!"},
    {"StartHourNegative", [](QDialog& d) { startOn(d, "-1", "0", "0"); }, "Start time must be between 0 - 23 hours!"},
    {"StartSecondsNegative", [](QDialog& d) { startOn(d, "1", "0", "-1"); }, "Seconds must be between 0 - 59!"},
};

// The names come out as Ok/CaptureSettingsRefusal.IsToldAndKeepsTheDialogOpen/PeakDelay61, so a
// single case can be run with a test filter.
INSTANTIATE_TEST_SUITE_P(Ok, CaptureSettingsRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureSettings, DiscTooSmallForTheFileSizeNamesIt)
{
    // The typed 100 lies within 50 to 4096 and so passes the range check; it fails only against
    // this budget of 60 MB.
    app->settings.discs[0].mbToUse = 60;
    EXPECT_NE(run([](QDialog& d) {
                  Type(d, "id219", "100");
                  Click(d, "id1");
              }),
              QDialog::Accepted);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"The file size you specified is bigger than the space "
                                                           "available on " +
                                                           dir.file("capture.avi") + "."});
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Invalid value"});
    // The size is written before the discs are examined and is not put back, so a refused OK can
    // leave settings changed.
    EXPECT_EQ(app->settings.maxFileSizeMb, 100u) << "values stored before the refusal stay";
}

TEST_F(CaptureSettings, InvalidDiscPathStopsOk)
{
    // The folder "gone" is not created, so the path cannot be used although the file name itself
    // is ordinary.
    CopyField(app->settings.discs[0].path, dir.file("gone/capture.avi").c_str());
    EXPECT_NE(run([](QDialog& d) { Click(d, "id1"); }), QDialog::Accepted);
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{dir.file("gone/capture.avi") + " <- This path or filename is invalid!"});
}

TEST_F(CaptureSettings, NoToDeletingAnEarlierRecordingSaysWhyTheDialogStaysOpen)
{
    // A numbered file belonging to capture.avi. Finding it is what makes OK ask whether to delete.
    WriteWholeFile(dir.file("capture.00.avi"), "an earlier recording");
    // Answers the confirmation only; the second box merely informs and needs no chosen answer.
    responder->messageAnswers = {IDNO};
    EXPECT_NE(run([](QDialog& d) {
                  Click(d, "id1");
                  // The message boxes are answered inside the click, so by this line the attempt
                  // to confirm is over and its outcome can be read.
                  EXPECT_FALSE(d.result() == QDialog::Accepted) << "still open";
              }),
              QDialog::Accepted);
    ASSERT_EQ(responder->messages.size(), 2u);
    EXPECT_EQ(responder->messages[0].caption, "File delete confirmation");
    EXPECT_EQ(responder->messages[1].text, KeptFilesText);
    EXPECT_TRUE(FileExists(dir.file("capture.00.avi").c_str()));
    EXPECT_FALSE(app->stateFlags.Test(SF_CAPTURE_SET));
}

// Two rounds, one mostly at the lower ends and one at the upper, with the limit and the start time
// taken the opposite way round. All these values must be accepted.
TEST_F(CaptureSettings, AcceptedBoundaries)
{
    struct Case {
        const char *peak, *size, *limit, *start;
    };
    for (const Case& c : {Case{"0", "50", "17:59:59", "0:0:0"}, Case{"60", "4096", "0:0:0", "23:59:59"}}) {
        responder->clear();
        auto parts = [](const char* hms) {
            std::vector<std::string> p;
            std::string s = hms;
            // Each round cuts out the text from a to the next colon at b. For "0:0:0" the parts
            // begin at 0, 2 and 4; the last finds no colon, b becomes the size 5, and a = 6 ends
            // the loop. The <= lets an empty last part through.
            for (size_t a = 0, b; a <= s.size(); a = b + 1) {
                b = s.find(':', a);
                if (b == std::string::npos)
                    b = s.size();
                p.push_back(s.substr(a, b - a));
            }
            return p;
        };
        const auto l = parts(c.limit), st = parts(c.start);
        // The first round leaves both times set. Without going back to -1 the clicks in limitOn
        // and startOn would switch them off in the second.
        app->settings.timeLimit = -1;
        app->settings.startTime = -1;
        EXPECT_EQ(run([&](QDialog& d) {
                      Type(d, "id217", c.peak);
                      Type(d, "id219", c.size);
                      limitOn(d, l[0].c_str(), l[1].c_str(), l[2].c_str());
                      startOn(d, st[0].c_str(), st[1].c_str(), st[2].c_str());
                      Click(d, "id1");
                  }),
                  QDialog::Accepted)
            << ::testing::PrintToString(responder->texts());
        // 17:59:59 is 64799 seconds; the second round expects 0, which must stay distinct from the
        // -1 of no limit.
        const int32_t expectLimit = std::stoi(l[0]) * 3600 + std::stoi(l[1]) * 60 + std::stoi(l[2]);
        EXPECT_EQ(app->settings.timeLimit, expectLimit);
        EXPECT_TRUE(sequenceSetup().fLimitEnabled) << "a limit of 0 seconds is still a limit";
    }
}

TEST_F(CaptureSettings, ClickedBoxesActAtOnceAndCancelKeepsThem)
{
    // With a limit set, the box opens ticked, so the single click below turns it off.
    app->settings.timeLimit = 600;
    EXPECT_EQ(run([](QDialog& d) {
                  // SetUp has audio and sector alignment on and the others off, so each single
                  // click changes its flag to the value checked after Cancel.
                  Control<QCheckBox>(d, "id215")->click(); // record audio off
                  Control<QCheckBox>(d, "id211")->click();
                  Control<QCheckBox>(d, "id213")->click();
                  Control<QCheckBox>(d, "id221")->click();
                  Control<QRadioButton>(d, "id223")->click();
                  EXPECT_FALSE(Control<QRadioButton>(d, "id222")->isChecked());
                  Control<QCheckBox>(d, "id216")->click();
                  EXPECT_TRUE(Edit(d, "id217")->isEnabled()) << "the VU meter enables its delay";
                  Control<QCheckBox>(d, "id201")->click(); // limit off
                  EXPECT_FALSE(Edit(d, "id202")->isEnabled());
                  Type(d, "id219", "999");
                  Click(d, "id2");
              }),
              QDialog::Rejected);
    const uint32_t f = app->stateFlags.Get();
    EXPECT_FALSE(f & SF_AUDIO);
    EXPECT_TRUE(f & SF_RESUME);
    EXPECT_TRUE(f & SF_FORCE_KEY);
    EXPECT_TRUE(f & SF_NAMES_83);
    EXPECT_FALSE(f & SF_SECTOR_ALIGN);
    EXPECT_TRUE(f & SF_VU_METER);
    EXPECT_EQ(app->settings.timeLimit, -1);
    EXPECT_EQ(app->settings.maxFileSizeMb, 2048u) << "typed values need OK";
    EXPECT_FALSE(f & SF_CAPTURE_SET);
    EXPECT_EQ(relayouts(), 1) << "the VU Meter clicked before Cancel is on: the window follows it";
}

// The state on closing is compared with that on opening, not the number of clicks: ticking id212
// twice ends where it began and gives 0. Box id215 is not one of the strip options.
TEST_F(CaptureSettings, RelayoutOnlyWhenTheStripOptionsChanged)
{
    struct Case {
        std::vector<const char*> clicks;
        int relayouts;
    } cases[] = {{{"id212"}, 1}, {{"id216"}, 1}, {{"id212", "id212"}, 0}, {{"id215"}, 0}, {{}, 0}};
    for (const auto& c : cases) {
        // Events add up over the whole test, so each case starts counting afresh. The flags do
        // carry over: the second case opens with id212 still ticked by the first.
        events.clear();
        run([&](QDialog& d) {
            for (const char* id : c.clicks)
                Control<QCheckBox>(d, id)->click();
            Click(d, "id1");
        });
        EXPECT_EQ(relayouts(), c.relayouts) << ::testing::PrintToString(c.clicks);
    }
}

TEST_F(CaptureSettings, DiscButtons)
{
    auto select = [](QDialog& d, int row) { Control<QListWidget>(d, "id225")->setCurrentRow(row); };

    // Nothing selected.
    for (const char* id : {"id226", "id227", "id228", "id229"}) {
        // Two discs keep the other refusals out of the way, since the list is neither full nor
        // down to its last disc.
        app->settings.discCount = 2;
        responder->clear();
        run([&](QDialog& d) { Click(d, id); });
        EXPECT_EQ(responder->texts(), std::vector<std::string>{"You haven't selected a disc yet!"}) << id;
        EXPECT_EQ(responder->captions(), std::vector<std::string>{"Error"});
    }

    // The list is full.
    app->settings.discCount = MaxDiscs;
    for (const char* id : {"id227", "id228"}) {
        responder->clear();
        run([&](QDialog& d) {
            // A row is selected, so the message about a missing selection cannot come first and
            // hide the one expected.
            select(d, 0);
            Click(d, id);
        });
        EXPECT_EQ(responder->texts(), std::vector<std::string>{"Sorry, you cannot define more discs here!"});
        EXPECT_EQ(responder->captions(), std::vector<std::string>{"maximum reached"});
    }

    // One disc cannot be removed.
    app->settings.discCount = 1;
    responder->clear();
    run([&](QDialog& d) {
        select(d, 0);
        Click(d, "id229");
    });
    EXPECT_EQ(responder->texts(), std::vector<std::string>{"At least one Disc HAS to be defined!"});
    EXPECT_EQ(app->settings.discCount, 1);

    // Removing the last, selected disc moves the selection to the new last.
    app->settings.discCount = 3;
    for (int i = 0; i < 3; ++i)
        CopyField(app->settings.discs[i].path, ("/srv/d" + std::to_string(i) + ".avi").c_str());
    responder->clear();
    // Stays -1 if the script never gets to the count, which no real list can give.
    int listed = -1;
    run([&](QDialog& d) {
        select(d, 2);
        Click(d, "id229");
        // Read while the dialog is still open, to show that the list itself is updated and not
        // only the settings.
        listed = Control<QListWidget>(d, "id225")->count();
        Click(d, "id2");
    });
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->settings.discCount, 2);
    // Row 2 of three is removed; the two left have rows 0 and 1, so the selection moves to 1.
    // Cancel does not bring the disc back.
    EXPECT_EQ(app->settings.selectedDisc, 1);
    EXPECT_EQ(listed, 2);
    run([&](QDialog& d) {
        select(d, 0);
        Click(d, "id229");
        Click(d, "id2");
    });
    EXPECT_EQ(app->settings.discCount, 1);
    // Removing the first disc moves the later ones down by one: d1 takes slot 0.
    EXPECT_STREQ(app->settings.discs[0].path, "/srv/d1.avi");
}

TEST_F(CaptureSettings, ModifyOpensTheDiscDialogWithTheTypedFileSize)
{
    app->settings.discCount = 2;
    CopyField(app->settings.discs[1].path, dir.file("second.avi").c_str());
    // Collects the path each disc dialog opens with, in order, which shows both how many were
    // opened and for which disc.
    std::vector<std::string> discDialogs;
    // The disc dialog refuses a budget below the typed size of 100 MB,
    // though maxFileSizeMb itself is still 2048.
    responder->dialogScripts.push_back([&](QDialog& d) {
        Type(d, "id219", "100");
        Control<QListWidget>(d, "id225")->setCurrentRow(1);
        // Queued from within the running script, just before the click that opens the inner
        // dialog. The references it holds stay valid because the inner dialog runs inside the
        // outer one.
        responder->dialogScripts.push_back([&](QDialog& disc) {
            discDialogs.push_back(Edit(disc, "id300")->text().toStdString());
            Type(disc, "id301", "99");
            Click(disc, "id1");
            // The refused OK leaves the inner dialog without an accepted result, and the outer
            // script then goes on.
            return disc.result();
        });
        Click(d, "id226");
        auto* list = Control<QListWidget>(d, "id225");
        // A double click acts as Modify for the clicked disc.
        responder->dialogScripts.push_back([&](QDialog& disc) {
            discDialogs.push_back(Edit(disc, "id300")->text().toStdString());
            Click(disc, "id2");
            return disc.result();
        });
        // Row 1 is still the current one, so the second path must come from the item passed with
        // the signal and not from the selection.
        emit list->itemDoubleClicked(list->item(0));
        Click(d, "id2");
        return d.result();
    });
    RunCaptureSettingsDialog(nullptr);
    EXPECT_EQ(discDialogs, (std::vector<std::string>{dir.file("second.avi"), dir.file("capture.avi")}));
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{"You specified a file size bigger than the space available on this drive!"});
    EXPECT_EQ(app->settings.editMode, EditMode::Modify);
    // The typed 100 reached the disc dialog, but Cancel kept it out of the settings.
    EXPECT_EQ(app->settings.maxFileSizeMb, 2048u);
}

TEST_F(CaptureSettings, SignalDropCountShowsAsStoredAndIsNeverCut)
{
    // The accepted range is that of a signed 32-bit number, ends included. One above it,
    // 2147483648, is refused, and 4294967295 is not taken for -1.
    struct Case {
        const char* typed;
        bool accepted;
        const char* shownNext;
    } cases[] = {{"-3", true, "-3"},          {"2147483647", true, "2147483647"}, {"-2147483648", true, "-2147483648"},
                 {"99999999999", false, "7"}, {"2147483648", false, "7"},         {"4294967295", false, "7"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A known value before every case: after a refusal the next dialog must show this 7 again.
        app->settings.signalDropCount = 7;
        responder->clear();
        const int result = run([&](QDialog& d) {
            Type(d, "id210", c.typed);
            Click(d, "id1");
        });
        EXPECT_EQ(result == QDialog::Accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(responder->texts(),
                      std::vector<std::string>{"The signal drop detection count must be a number!"});
        }
        std::string shown;
        // A second dialog reads the value back from the settings, so the check does not rest on
        // text left in the first.
        run([&](QDialog& d) { shown = Edit(d, "id210")->text().toStdString(); });
        EXPECT_EQ(shown, c.shownNext);
    }
}

TEST_F(CaptureSettings, OpensOnTheFirstFieldAndTabsInReadingOrder)
{
    // Any time other than -1 ticks its box and enables its fields. Disabled fields take no focus
    // and would be missing from the order.
    app->settings.timeLimit = 60;
    app->settings.startTime = 60;
    app->stateFlags.Set(SF_VU_METER); // every field enabled
    std::vector<std::string> order;
    run([&](QDialog& d) { order = TabOrder(d); });
    // id223 is absent because a group of radio buttons is a single Tab stop, at the ticked one,
    // here id222. id224 is absent because it is disabled.
    const std::vector<std::string> expected = {"id209", "id205", "id206", "id207", "id208", "id210", "id201",
                                               "id202", "id203", "id204", "id211", "id212", "id213", "id215",
                                               "id216", "id217", "id219", "id222", "id220", "id221", "id225",
                                               "id226", "id227", "id228", "id229", "id1",   "id2"};
    EXPECT_EQ(order, expected);
}
