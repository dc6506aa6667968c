#pragma once
// "Capture settings": the capture options of AppState and the disc list.
// Check boxes, radio buttons and the disc buttons act when clicked; the
// text fields are checked and stored, in a fixed order, by OK.

#include <QDialog>
#include <cstdint>
#include <memory>

#include "platform/ui/ui.h"

enum class EditMode : int32_t;

namespace Ui {
class CaptureSettings;
}

class CaptureSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CaptureSettingsDialog(QWidget* owner);
    ~CaptureSettingsDialog() override;
    // After the dialog has closed, however it closed: the main window is
    // laid out again when a strip option differs from the one at opening or
    // from the window's layout (a box clicked before a Cancel acts at once).
    void followStripFlags();

private:
    void showTimeLimit();
    void showStartTime();
    void showSectorAlign();
    void fillDiscList();
    void flip(uint32_t flag);
    void onTimeLimitClicked();
    void onStartTimeClicked();
    void onDiscButton(EditMode editMode);
    void onRemoveDisc();
    void onOk();
    // Reads one of the three edits of a time; false (the user was told)
    // when a part is out of range.
    bool readTime(int hoursMax, const char* hoursMessage, class QLineEdit* h, class QLineEdit* m, class QLineEdit* s,
                  int32_t* seconds);

    std::unique_ptr<Ui::CaptureSettings> form_;
    uint32_t dialogFlags_ = 0;
};

// Command 100: runs the dialog modally over `owner`.
int RunCaptureSettingsDialog(HWND owner);
