#pragma once
// "Player settings": the zoom of the video, the audio offset and the play
// list. Zoom and list changes take effect at once; the offset when OK is
// pressed, which also validates the whole list.

#include <QDialog>
#include <memory>
#include <vector>

#include "platform/ui/ui.h"

namespace Ui {
class PlayerSettings;
}
class QRadioButton;

class PlayerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlayerSettingsDialog(QWidget* owner);
    ~PlayerSettingsDialog() override;

private:
    void ShowZoomChoice();
    void FillPlayListBox();
    void onZoom(uint32_t zoom);
    void onEditButton(int id);
    void onRemove();
    void onDoubleClick();
    void onOk();
    void choose();
    // The list box's current item when it is selected, else the first
    // selected one; -1 when nothing is selected.
    int currentSelection() const;
    std::vector<int> selectedRows() const;

    std::unique_ptr<Ui::PlayerSettings> form_;
    QRadioButton* zoomButtons_[6];
};

// Runs the dialog modally over `owner` (command 101).
void RunPlayerSettingsDialog(HWND owner);
