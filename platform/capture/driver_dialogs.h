#pragma once
// What the capture drivers' own dialogs share: the frame of a dialog (a
// form over a column, OK and Cancel at its foot) and the short name of a
// format.

#include <QString>

#include <cstdint>

class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QVBoxLayout;

namespace capture {

struct DialogFrame {
    QVBoxLayout* column;
    QFormLayout* form; // at the top of the column
};
// Names and titles the dialog and lays out its frame.
DialogFrame BeginDriverDialog(QDialog& dialog, const char* objectName, const QString& title);
QDialogButtonBox* AddOkCancel(QDialog& dialog, QVBoxLayout* column);

// "RGB24", "YUY2", "MJPG", ...: the first word of DescribeVideoFormat().
QString CompressionName(uint32_t compression);

} // namespace capture
