/*
 * Runs the capture settings form over the shared application state and the capture window's setup
 * record. Opening loads both into the controls; clicks change the state directly, and Cancel
 * restores nothing. OK goes through the text fields, storing each value as it passes, and hands
 * the setup record back to the capture window after the last check. Disc edits go to the disc
 * dialog, which finds its row and mode in the shared state.
 */
#include "settings/ui/capture_settings_dialog.h"

#include <QListWidget>
#include <QRegularExpressionValidator>
#include <cstdio>

#include "app/app_state.h"
#include "app/device.h"
#include "app/trace.h"
#include "platform/capture/capture.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"
#include "settings/disc_list.h"
#include "settings/number_text.h"
#include "settings/settings_apply.h"
#include "settings/ui/disc_edit_dialog.h"
#include "ui_CaptureSettings.h"

namespace {

const char* const Invalid = "Invalid value";

// An edit's text as a decimal integer; false when it holds none.
bool integerOf(const QLineEdit* edit, int32_t* value) { return ParseInteger(edit->text().toUtf8().constData(), value); }

int32_t integerOr(const QLineEdit* edit, int32_t fallback)
{
    int32_t v = fallback;
    return integerOf(edit, &v) ? v : fallback;
}

} // namespace

CaptureSettingsDialog::CaptureSettingsDialog(QWidget* owner)
    : QDialog(owner), form_(std::make_unique<Ui::CaptureSettings>())
{
    auto& f = *form_;
    f.setupUi(this);
    f.id219->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), f.id219));

    // Taken before a box can be clicked: followStripFlags() compares against this snapshot.
    dialogFlags_ = app->stateFlags.Get();
    const FlagWord& flags = app->stateFlags;
    f.id211->setChecked(flags.Test(SF_RESUME));
    f.id212->setChecked(flags.Test(SF_STATUS_TOP));
    f.id213->setChecked(flags.Test(SF_FORCE_KEY));
    f.id215->setChecked(flags.Test(SF_AUDIO));
    f.id216->setChecked(flags.Test(SF_VU_METER));
    f.id221->setChecked(flags.Test(SF_NAMES_83));
    f.id224->setEnabled(false);
    f.id217->setEnabled(flags.Test(SF_VU_METER));
    f.id217->setText(QString::number(app->vuPeakDelay));
    showSectorAlign();
    f.id219->setText(QString::number(app->maxFileSizeMb));

    capCaptureGetSetup(app->captureWindow, &app->sequenceSetupCopy, sizeof app->sequenceSetupCopy);
    f.id209->setText(QString::fromStdString(FramesPerSecondText(app->sequenceSetupCopy.dwRequestMicroSecPerFrame)));
    // Shown as the settings file holds it: a signed number.
    f.id210->setText(QString::number(static_cast<int32_t>(app->signalDropCount)));
    showTimeLimit();
    showStartTime();

    int interleaveChoice = 4; // "500" unless another entry matches
    // The state counts in microseconds, the list in milliseconds: 300000 / 1000 matches entry 2,
    // "300". A value such as 250000 matches none and shows as 500, which OK then stores even if
    // the list was not touched.
    for (int i = 0; i < 5; ++i) {
        f.id220->addItem(QString::number((i + 1) * 100));
        if (app->audioInterleave / 1000 == static_cast<uint32_t>((i + 1) * 100))
            interleaveChoice = i;
    }
    f.id220->setCurrentIndex(interleaveChoice);
    fillDiscList();
    f.id209->setFocus();

    // clicked comes from the user, not from setChecked(), so the show functions can set the
    // buttons without running these handlers again.
    connect(f.id211, &QCheckBox::clicked, this, [this] { flip(SF_RESUME); });
    connect(f.id212, &QCheckBox::clicked, this, [this] { flip(SF_STATUS_TOP); });
    connect(f.id213, &QCheckBox::clicked, this, [this] { flip(SF_FORCE_KEY); });
    connect(f.id215, &QCheckBox::clicked, this, [this] { flip(SF_AUDIO); });
    connect(f.id221, &QCheckBox::clicked, this, [this] { flip(SF_NAMES_83); });
    connect(f.id216, &QCheckBox::clicked, this, [this] {
        flip(SF_VU_METER);
        form_->id217->setEnabled(app->stateFlags.Test(SF_VU_METER));
    });
    connect(f.id222, &QRadioButton::clicked, this, [this] {
        app->stateFlags.Set(SF_SECTOR_ALIGN);
        showSectorAlign();
    });
    connect(f.id223, &QRadioButton::clicked, this, [this] {
        app->stateFlags.Clear(SF_SECTOR_ALIGN);
        showSectorAlign();
    });
    connect(f.id201, &QCheckBox::clicked, this, [this] { onTimeLimitClicked(); });
    connect(f.id205, &QCheckBox::clicked, this, [this] { onStartTimeClicked(); });
    connect(f.id226, &QPushButton::clicked, this, [this] { onDiscButton(EditMode::Modify); });
    connect(f.id227, &QPushButton::clicked, this, [this] { onDiscButton(EditMode::InsertBefore); });
    connect(f.id228, &QPushButton::clicked, this, [this] { onDiscButton(EditMode::AppendAfter); });
    connect(f.id229, &QPushButton::clicked, this, [this] { onRemoveDisc(); });
    connect(f.id225, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (item) {
            form_->id225->setCurrentItem(item);
            onDiscButton(EditMode::Modify);
        }
    });
    connect(f.id1, &QPushButton::clicked, this, [this] { onOk(); });
    connect(f.id2, &QPushButton::clicked, this, [this] { reject(); });
}

CaptureSettingsDialog::~CaptureSettingsDialog() = default;

// Toggles the state, not the button: both agree because the constructor set the box from the same
// flag. Takes a single bit, since Test() is true for any bit of a mask and the whole mask would
// then be cleared.
void CaptureSettingsDialog::flip(uint32_t flag)
{
    if (app->stateFlags.Test(flag))
        app->stateFlags.Clear(flag);
    else
        app->stateFlags.Set(flag);
}

void CaptureSettingsDialog::showSectorAlign()
{
    const bool align = app->stateFlags.Test(SF_SECTOR_ALIGN);
    form_->id222->setChecked(align);
    form_->id223->setChecked(!align);
}

// A limit of -1 means none; the edits are then disabled and keep their text. 5025 seconds show as
// 1, 23 and 45: 5025 / 3600 is 1, 83 % 60 is 23, 5025 % 60 is 45.
void CaptureSettingsDialog::showTimeLimit()
{
    auto& f = *form_;
    const bool on = app->timeLimit != -1;
    f.id201->setChecked(on);
    for (QLineEdit* e : {f.id202, f.id203, f.id204})
        e->setEnabled(on);
    if (on) {
        const int32_t t = app->timeLimit;
        f.id202->setText(QString::number(t / 3600));
        f.id203->setText(QString::number((t / 60) % 60));
        f.id204->setText(QString::number(t % 60));
    }
}

void CaptureSettingsDialog::showStartTime()
{
    auto& f = *form_;
    const bool on = app->startTime != -1;
    f.id205->setChecked(on);
    for (QLineEdit* e : {f.id206, f.id207, f.id208})
        e->setEnabled(on);
    const int32_t t = on ? app->startTime : 0;
    f.id206->setText(QString::number(t / 3600));
    f.id207->setText(QString::number((t / 60) % 60));
    f.id208->setText(QString::number(t % 60));
}

// Switching off overwrites the stored limit with -1, so switching on again starts at 0 and the
// former time is gone, even if the dialog is then cancelled.
void CaptureSettingsDialog::onTimeLimitClicked()
{
    app->timeLimit = app->timeLimit == -1 ? 0 : -1;
    showTimeLimit();
}

void CaptureSettingsDialog::onStartTimeClicked()
{
    app->startTime = app->startTime == -1 ? 0 : -1;
    showStartTime();
}

// Clearing the list drops the selection too, so after a disc action the user has to select a row
// again.
void CaptureSettingsDialog::fillDiscList()
{
    QListWidget* list = form_->id225;
    list->setUpdatesEnabled(false);
    list->clear();
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i)
        list->addItem(QString::fromUtf8(app->discs[i].path));
    list->setUpdatesEnabled(true);
}

void CaptureSettingsDialog::onDiscButton(EditMode editMode)
{
    HWND self = ToHandle(this);
    if (editMode != EditMode::Modify && app->discCount >= MaxDiscs) {
        ShowMessage(self, "Sorry, you cannot define more discs here!", "maximum reached", MB_ICONERROR);
        fillDiscList();
        return;
    }
    // A row can be current without being selected, for instance when only the focus moved; such a
    // row does not count.
    const int selection = form_->id225->currentItem() && form_->id225->currentItem()->isSelected()
                              ? form_->id225->currentRow()
                              : -1;
    if (selection < 0) {
        ShowMessage(self, "You haven't selected a disc yet!", "Error", MB_ICONERROR);
        fillDiscList();
        return;
    }
    // Only lent to the disc dialog's check: maxFileSizeMb changes by OK.
    const int32_t fileSize = integerOr(form_->id219, 1);
    app->selectedDisc = selection;
    app->editMode = editMode;
    RunDiscEditDialog(this, static_cast<uint32_t>(fileSize));
    fillDiscList();
}

void CaptureSettingsDialog::onRemoveDisc()
{
    HWND self = ToHandle(this);
    const int selection = form_->id225->currentItem() && form_->id225->currentItem()->isSelected()
                              ? form_->id225->currentRow()
                              : -1;
    if (app->discCount <= 1) {
        ShowMessage(self, "At least one Disc HAS to be defined!", "Error", MB_ICONERROR);
    } else if (selection < 0 || selection >= app->discCount) {
        ShowMessage(self, "You haven't selected a disc yet!", "Error", MB_ICONERROR);
    } else {
        app->selectedDisc = selection;
        // Closes the gap: removing row 1 of A, B, C moves C to row 1 and leaves a count of 2. The
        // bound i + 1 < discCount keeps the read inside the list.
        for (int i = selection; i + 1 < app->discCount; ++i)
            app->discs[i] = app->discs[i + 1];
        --app->discCount;
        // Removing the last row would leave selectedDisc one past the end: row 2 of 3 becomes row
        // 1.
        if (app->selectedDisc >= app->discCount)
            --app->selectedDisc;
    }
    fillDiscList();
}

// An edit without a number counts as 0, so an empty field is accepted. The parts are checked from
// hours to seconds, the first bad one is reported, and *seconds is written only when all three
// pass: 1, 30, 0 gives 5400.
bool CaptureSettingsDialog::readTime(int hoursMax, const char* hoursMessage, QLineEdit* h, QLineEdit* m, QLineEdit* s,
                                     int32_t* seconds)
{
    HWND self = ToHandle(this);
    const int32_t hours = integerOr(h, 0), minutes = integerOr(m, 0), secs = integerOr(s, 0);
    if (hours < 0 || hours > hoursMax) {
        ShowMessage(self, hoursMessage, Invalid, MB_ICONERROR);
        return false;
    }
    if (minutes < 0 || minutes > 59) {
        ShowMessage(self, "Minutes must be between 0 - 59!", Invalid, MB_ICONERROR);
        return false;
    }
    if (secs < 0 || secs > 59) {
        ShowMessage(self, "Seconds must be between 0 - 59!", Invalid, MB_ICONERROR);
        return false;
    }
    *seconds = hours * 3600 + minutes * 60 + secs;
    return true;
}

// Each refusal leaves the dialog open with the earlier fields already stored: a peak delay of 5
// followed by a file size of 30 changes vuPeakDelay but not maxFileSizeMb.
void CaptureSettingsDialog::onOk()
{
    auto& f = *form_;
    HWND self = ToHandle(this);
    int32_t v = 0;

    if (!integerOf(f.id217, &v) || v < 0 || v > 60) {
        ShowMessage(self, "The peak delay must be between 0 (to turn it off) and 60 seconds!", Invalid, MB_ICONERROR);
        return;
    }
    app->vuPeakDelay = static_cast<uint32_t>(v);

    if (!integerOf(f.id219, &v) || v < 50 || v > 4096) {
        ShowMessage(self, "The size of each individual .avi file must be within 50 and 4096 MB!", Invalid,
                    MB_ICONERROR);
        return;
    }
    // Stored before the disc loop below, which measures each disc against the new size.
    app->maxFileSizeMb = static_cast<uint32_t>(v);

    if (!ParseInteger(f.id220->currentText().toUtf8().constData(), &v) || v < 100 || v > 1000) {
        ShowMessage(self, "The audio interleave must be within 100 and 1000 milliseconds!", Invalid, MB_ICONERROR);
        return;
    }
    app->audioInterleave = static_cast<uint32_t>(v) * 1000;

    if (!CheckDiscPaths(self))
        return;
    // One whole file has to fit on each disc: with a size of 2048, a disc offering 1500 is refused
    // and one offering 2048 passes.
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i) {
        if (UsableMB(i) < app->maxFileSizeMb) {
            char text[PathLength + 80];
            std::snprintf(text, sizeof text, "The file size you specified is bigger than the space available on %s.",
                          app->discs[i].path);
            ShowMessage(self, text, Invalid, MB_ICONERROR);
            return;
        }
    }

    UpdateMenuStates();
    CAPTUREPARMS& parms = app->sequenceSetupCopy;
    // This overwrites the whole copy, so the changes to parms have to come after it. Fetching
    // again picks up what the capture window holds now rather than at opening.
    capCaptureGetSetup(app->captureWindow, &parms, sizeof parms);
    parms.dwRequestMicroSecPerFrame = MicrosecondsPerFrame(f.id209->text().toUtf8().constData());

    if (!ParseInt32(f.id210->text().toUtf8().constData(), &v)) {
        ShowMessage(self, "The signal drop detection count must be a number!", Invalid, MB_ICONERROR);
        return;
    }
    // A negative entry wraps, -1 to 4294967295, and the cast in the constructor shows it as -1
    // again.
    app->signalDropCount = static_cast<uint32_t>(v);

    // The state decides, not the box: the click handler has already made timeLimit -1 or a real
    // value. Without a limit wTimeLimit is left alone, as fLimitEnabled turns it off.
    if (app->timeLimit == -1) {
        parms.fLimitEnabled = false;
    } else {
        int32_t limit = 0;
        if (!readTime(17, "Capture length must be between 0 - 17 hours!", f.id202, f.id203, f.id204, &limit))
            return;
        app->timeLimit = limit;
        parms.fLimitEnabled = true;
        parms.wTimeLimit = static_cast<uint32_t>(limit);
    }

    // The flag follows startTime only here, after the range check, so a refused time does not
    // change it.
    if (app->startTime == -1) {
        app->stateFlags.Clear(SF_START_AT);
    } else {
        int32_t start = 0;
        if (!readTime(23, "Start time must be between 0 - 23 hours!", f.id206, f.id207, f.id208, &start))
            return;
        app->startTime = start;
        app->stateFlags.Set(SF_START_AT);
    }

    parms.fCaptureAudio = app->stateFlags.Test(SF_AUDIO);
    RecomputeSegmentDataLimit();
    capCaptureSetSetup(app->captureWindow, &parms, sizeof parms);
    accept();
    // accept() hides the dialog but does not destroy it, so its members remain usable; the
    // relayout comes after the form is gone from view.
    followStripFlags();
    app->stateFlags.Set(SF_CAPTURE_SET);
}

void CaptureSettingsDialog::followStripFlags()
{
    const uint32_t strip = SF_STATUS_TOP | SF_VU_METER;
    // Only the two strip bits are compared, so a changed audio box causes no relayout by itself.
    // When they are equal, the actual layout is asked as well.
    if ((app->stateFlags.Get() & strip) != (dialogFlags_ & strip) || !LayoutFollowsStripFlags()) {
        Trace("capture settings relayout");
        LayoutMainWindow();
    }
    dialogFlags_ = app->stateFlags.Get();
}

int RunCaptureSettingsDialog(HWND owner)
{
    CaptureSettingsDialog dialog(owner ? ToWidget(owner) : nullptr);
    const int result = ExecDialog(dialog);
    if (result != QDialog::Accepted)
        dialog.followStripFlags(); // OK has followed them already
    return result;
}
