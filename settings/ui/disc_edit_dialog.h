#pragma once
// "Add/Modify Disc": edits one disc of the list in the scratch record and
// stores it at selectedDisc (modify), before it (insert) or after it
// (append), as editMode says.

#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class AddDisc;
}

class DiscEditDialog : public QDialog {
    Q_OBJECT
public:
    // maxFileSizeMb: the file size the disc must be able to hold, as typed
    // in the capture settings.
    DiscEditDialog(QWidget* owner, uint32_t maxFileSizeMb);
    ~DiscEditDialog() override;

public slots:
    void reject() override;

private:
    void onPathEdited();
    void onBrowse();
    void onOk();
    void showFreeSpace();

    std::unique_ptr<Ui::AddDisc> form_;
    uint32_t maxFileSizeMb_;
};

// Runs the dialog modally over `owner`; its result (accepted or not).
int RunDiscEditDialog(QWidget* owner, uint32_t maxFileSizeMb);
