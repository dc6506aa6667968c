/*
 * Edits a copy of one disc record, kept at index ScratchDisc of the same array, so the list itself
 * changes only in the last steps of OK. The caller sets selectedDisc and editMode beforehand; the
 * constructor loads the copy from them. Typing and browsing keep the copy's path and the free
 * space shown up to date, and OK checks path, duplicates and sizes in that order before it stores
 * the copy.
 */
#include "settings/ui/disc_edit_dialog.h"

#include <QRegularExpressionValidator>

#include "state/app_state.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"
#include "state/choose_file.h"
#include "settings/disc_list.h"
#include "display/number_text.h"
#include "ui_AddDisc.h"

namespace {

QString number(uint32_t value) { return QString::number(static_cast<int32_t>(value)); }

DiscEntry& scratch() { return app->settings.discs[ScratchDisc]; }

} // namespace

DiscEditDialog::DiscEditDialog(QWidget* owner, uint32_t maxFileSizeMb)
    : QDialog(owner), form_(std::make_unique<Ui::AddDisc>()), maxFileSizeMb_(maxFileSizeMb)
{
    form_->setupUi(this);
    form_->id301->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), form_->id301));

    // A selection outside the list's range falls back to record 0, so the copy has a source.
    const int selected = app->settings.selectedDisc >= 0 && app->settings.selectedDisc < MaxDiscs
                             ? app->settings.selectedDisc
                             : 0;
    scratch() = app->settings.discs[selected];
    if (app->settings.editMode == EditMode::InsertBefore || app->settings.editMode == EditMode::AppendAfter)
        CopyField(scratch().path, app->settings.defaultCapturePath); // the budget stays the selected disc's
    CopyField(app->settings.discDialogPath, scratch().path);
    form_->id300->setText(QString::fromUtf8(app->settings.discDialogPath));
    form_->id301->setText(number(scratch().mbToUse));
    RefreshDiscSpace(app->settings.discDialogPath, ScratchDisc);
    showFreeSpace();
    // The path is what a person comes to change; left to itself the dialog
    // would start on OK, as the first control is a button.
    form_->id300->setFocus();

    // textChanged also fires on setText(), so connecting only now keeps the filling above from
    // running onPathEdited().
    connect(form_->id300, &QLineEdit::textChanged, this, [this] { onPathEdited(); });
    connect(form_->id303, &QPushButton::clicked, this, [this] { onBrowse(); });
    connect(form_->id1, &QPushButton::clicked, this, [this] { onOk(); });
    connect(form_->id2, &QPushButton::clicked, this, [this] { reject(); });
}

DiscEditDialog::~DiscEditDialog() = default;

void DiscEditDialog::showFreeSpace() { form_->id302->setText(number(scratch().mbFree)); }

// Only the scratch path follows the typing; discDialogPath keeps its value until Browse or OK.
void DiscEditDialog::onPathEdited()
{
    // A text too long for a path is only measured; OK will refuse it.
    const QByteArray text = form_->id300->text().toUtf8();
    if (PathFits(text.constData()))
        CopyField(scratch().path, text.constData());
    RefreshDiscSpace(text.constData(), ScratchDisc);
    showFreeSpace();
}

void DiscEditDialog::onBrowse()
{
    if (!ChooseFile(ToHandle(this), app->settings.discDialogPath, sizeof app->settings.discDialogPath,
                    "Select capture file", ChooseFileNew))
        return;
    CopyField(scratch().path, app->settings.discDialogPath);
    {
        const QSignalBlocker quiet(form_->id300); // the refresh below is the one the text change asks for
        form_->id300->setText(QString::fromUtf8(app->settings.discDialogPath));
    }
    RefreshDiscSpace(app->settings.discDialogPath, ScratchDisc);
    showFreeSpace();
}

void DiscEditDialog::onOk()
{
    HWND self = ToHandle(this);
    const QByteArray typed = form_->id300->text().toUtf8();
    // Before the path check, which would create a file of that name.
    if (RefuseLineBreakInPath(self, typed.constData()) || RefuseLongPath(self, typed.constData()))
        return;
    CopyField(app->settings.discDialogPath, typed.constData());
    if (!CheckDiscPath(self, app->settings.discDialogPath, ScratchDisc))
        return;

    // Not done for Modify: the edited record is still in the list and would match its own
    // unchanged path.
    if (app->settings.editMode != EditMode::Modify) {
        for (int i = 0; i < app->settings.discCount; ++i) {
            if (IsSameDisc(app->settings.discs[i].path, app->settings.discDialogPath)) {
                ShowMessage(self, "You cannot capture to the same disc more than once!", "Error", MB_ICONERROR);
                return;
            }
        }
    }

    // A text without a number counts as 0 MB. With 650 free, 700 is refused below, unless
    // freeSpaceUnchecked is set.
    int32_t megabytes = 0;
    const uint32_t mb = ParseInteger(form_->id301->text().toUtf8().constData(), &megabytes)
                            ? static_cast<uint32_t>(megabytes)
                            : 0;
    if (!app->settings.freeSpaceUnchecked && mb > scratch().mbFree) {
        ShowMessage(self, "This disc does not have that much space left!", "Error", MB_ICONERROR);
        return;
    }
    // Stored before the call, because UsableMB() gets only the index and has to find the new
    // budget in the record.
    scratch().mbToUse = mb;
    if (UsableMB(ScratchDisc) < maxFileSizeMb_) {
        ShowMessage(self, "You specified a file size bigger than the space available on this drive!", "Error",
                    MB_ICONERROR);
        return;
    }
    CopyField(scratch().path, app->settings.discDialogPath);

    // With three discs, Modify accepts rows 0 to 2 and the inserting modes 0 to 3.
    if (app->settings.selectedDisc < 0 || app->settings.selectedDisc >= MaxDiscs ||
        app->settings.selectedDisc > app->settings.discCount - (app->settings.editMode == EditMode::Modify ? 1 : 0))
        return; // no place of the list to store to
    if (app->settings.editMode != EditMode::Modify) {
        if (app->settings.discCount >= MaxDiscs)
            return; // the list is full; the capture settings never open us then
        // An append is an insert one row further down, so both share the loop.
        if (app->settings.editMode == EditMode::AppendAfter)
            ++app->settings.selectedDisc;
        // Copies from the end downwards, so no record is overwritten before it has moved. With A,
        // B, C and row 1 selected, inserting gives A, new, B, C; appending gives A, B, new, C.
        for (int i = app->settings.discCount; i > app->settings.selectedDisc; --i)
            app->settings.discs[i] = app->settings.discs[i - 1];
        ++app->settings.discCount;
    }
    app->settings.discs[app->settings.selectedDisc] = scratch();
    accept();
}

// Escape and the window's close button end up here as well as Cancel. A selection one past the end
// goes back to 0.
void DiscEditDialog::reject()
{
    if (app->settings.selectedDisc == app->settings.discCount)
        app->settings.selectedDisc = 0;
    QDialog::reject();
}

int RunDiscEditDialog(QWidget* owner, uint32_t maxFileSizeMb)
{
    DiscEditDialog dialog(owner, maxFileSizeMb);
    return ExecDialog(dialog);
}
