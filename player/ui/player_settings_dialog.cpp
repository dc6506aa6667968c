/*
 * Shows the zoom, audio offset and play list held in the shared `app` state and writes changes
 * back to it. Zoom clicks and list edits change that state at once and then redraw their controls
 * from it, so Cancel does not take them back. Edits pass through `app->play`: a handler sets
 * playIndex and editMode, and choose() then runs the file selection and refills the box. OK stores
 * the offset and closes the dialog only if the list check passes.
 */
#include "player/ui/player_settings_dialog.h"

#include <algorithm>

#include "state/app_state.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"
#include "player/play_file.h"
#include "player/player_settings.h"
#include "ui_PlayerSettings.h"

namespace {

// Indexed like the buttons: entry i is the flag value button i sets, so this order and that of the
// button array in the constructor must change together.
constexpr uint32_t ZoomOf[6] = {0, 1, 2, 3, 4, PF_ZOOM_FULL};
constexpr int OffsetTextRoom = 80;

void error(HWND owner, const char* text, const char* caption) { ShowMessage(owner, text, caption, MB_ICONERROR); }

} // namespace

PlayerSettingsDialog::PlayerSettingsDialog(QWidget* owner)
    : QDialog(owner),
      form_(std::make_unique<Ui::PlayerSettings>()), zoomButtons_{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}
{
    form_->setupUi(this);
    QRadioButton* buttons[6] = {form_->id401, form_->id402, form_->id403, form_->id404, form_->id405, form_->id406};
    std::copy(std::begin(buttons), std::end(buttons), zoomButtons_);
    // Unchecked buttons too: a zoom value without a button leaves all clear.
    for (QRadioButton* b : zoomButtons_)
        b->setAutoExclusive(false);

    ShowZoomChoice();
    form_->id408->setText(QString::number(app->settings.audioOffsetFrames));
    FillPlayListBox();

    // `clicked` comes from the user and not from setChecked(), so onZoom can call ShowZoomChoice
    // without being called again.
    for (int i = 0; i < 6; ++i)
        connect(zoomButtons_[i], &QRadioButton::clicked, this, [this, i] { onZoom(ZoomOf[i]); });
    connect(form_->id410, &QPushButton::clicked, this, [this] { onEditButton(410); });
    connect(form_->id411, &QPushButton::clicked, this, [this] { onEditButton(411); });
    connect(form_->id412, &QPushButton::clicked, this, [this] { onEditButton(412); });
    connect(form_->id413, &QPushButton::clicked, this, [this] { onRemove(); });
    connect(form_->id409, &QListWidget::itemDoubleClicked, this, [this] { onDoubleClick(); });
    connect(form_->id1, &QPushButton::clicked, this, [this] { onOk(); });
    connect(form_->id2, &QPushButton::clicked, this, [this] { reject(); });

    // The first field has the focus: the zoom choice, at its checked button.
    QRadioButton* first = zoomButtons_[0];
    // When no button is checked, the first one keeps the focus.
    for (QRadioButton* b : zoomButtons_)
        if (b->isChecked())
            first = b;
    first->setFocus(Qt::TabFocusReason);
}

// Defined here because the header only declares Ui::PlayerSettings, and unique_ptr needs the
// complete type to delete it.
PlayerSettingsDialog::~PlayerSettingsDialog() = default;

void PlayerSettingsDialog::ShowZoomChoice()
{
    const uint32_t zoom = app->playerFlags & PF_ZOOM;
    const auto* match = std::find(std::begin(ZoomOf), std::end(ZoomOf), zoom);
    if (match == std::end(ZoomOf))
        return;
    // With auto-exclusion off, Qt clears no button by itself, so each one is set or cleared here.
    for (int i = 0; i < 6; ++i)
        zoomButtons_[i]->setChecked(i == match - std::begin(ZoomOf));
}

void PlayerSettingsDialog::FillPlayListBox()
{
    QListWidget* box = form_->id409;
    box->setUpdatesEnabled(false);
    box->clear();
    // Row i shows play list entry i, which lets the handlers use rows as indices. The clamp keeps
    // a count out of range from reading past the array.
    for (int i = 0; i < std::clamp(app->play.playFileCount, 0, PlayListCapacity); ++i)
        box->addItem(QString::fromUtf8(app->play.playList[i].path));
    box->setUpdatesEnabled(true);
}

void PlayerSettingsDialog::onZoom(uint32_t zoom)
{
    // Only the zoom bits are replaced; the other player flags stay.
    app->playerFlags = (app->playerFlags & ~PF_ZOOM) | zoom;
    ShowZoomChoice();
}

int PlayerSettingsDialog::currentSelection() const
{
    // The current row can remain current after it is deselected. With current row 3 not selected
    // and rows 2 and 5 selected, the result is 2.
    const QListWidget* box = form_->id409;
    const int current = box->currentRow();
    if (current >= 0 && box->item(current)->isSelected())
        return current;
    const std::vector<int> rows = selectedRows();
    return rows.empty() ? -1 : rows.front();
}

std::vector<int> PlayerSettingsDialog::selectedRows() const
{
    std::vector<int> rows;
    const QListWidget* box = form_->id409;
    for (int i = 0; i < box->count(); ++i)
        if (box->item(i)->isSelected())
            rows.push_back(i);
    return rows;
}

// playIndex and editMode must be set before this call. Refilling clears the box, so the selection
// is gone afterwards.
void PlayerSettingsDialog::choose()
{
    ChoosePlayFiles(ToHandle(this), selectedRows());
    FillPlayListBox();
}

void PlayerSettingsDialog::onEditButton(int id)
{
    HWND self = ToHandle(this);
    // Button 410 is still allowed on a full list; 411 and 412 are refused.
    if (id != 410 && app->play.playFileCount >= PlayListCapacity) {
        error(self, "Sorry, you cannot define more files here!", "maximum reached");
        return;
    }
    if (app->play.playFileCount > 0) {
        const int current = currentSelection();
        if (current < 0) {
            error(self, "You haven't selected a file yet!", "Error");
            return;
        }
        app->play.playIndex = current;
        app->play.editMode = static_cast<EditMode>(id - 410); // the buttons in the order of EditMode
    } else {
        // An empty list has no row to select, so any of the three buttons, 410 included, inserts
        // at index 0.
        app->play.playIndex = 0;
        app->play.editMode = EditMode::InsertBefore;
    }
    choose();
}

void PlayerSettingsDialog::onDoubleClick()
{
    const int current = currentSelection();
    if (current < 0)
        return; // nothing to modify
    app->play.playIndex = current;
    app->play.editMode = EditMode::Modify;
    choose();
}

void PlayerSettingsDialog::onRemove()
{
    HWND self = ToHandle(this);
    // Tested before the selection, as an empty list would otherwise be answered with the message
    // about a missing selection.
    if (app->play.playFileCount <= 0) {
        error(self, "No more files defined!", "Error");
        return;
    }
    if (currentSelection() < 0) {
        error(self, "You haven't selected a file yet!", "Error");
        return;
    }
    RemoveSelectedFiles(selectedRows());
    FillPlayListBox();
}

void PlayerSettingsDialog::onOk()
{
    HWND self = ToHandle(this);
    char text[OffsetTextRoom];
    CopyField(text, form_->id408->text().toUtf8().constData());
    // Parsed straight into the settings and ahead of the list check, so the offset is already
    // stored when that check keeps the dialog open.
    if (!ParseAudioOffset(text, &app->settings.audioOffsetFrames)) {
        error(self, "The audio offset frame count must be a number!", "Invalid value");
        return;
    }
    if (CheckPlayList(self, false) != 0)
        return;
    accept();
}

void RunPlayerSettingsDialog(HWND owner)
{
    PlayerSettingsDialog dialog(owner ? ToWidget(owner) : nullptr);
    ExecDialog(dialog);
}
