/*
 * Builds the common parts of a settings dialog and turns a compression code into a short label. A
 * caller starts with BeginDriverDialog(), fills the form it returns, and passes the returned
 * column to AddOkCancel(), which puts the buttons below whatever the column holds by then. The
 * layouts and buttons belong to the dialog and go with it.
 */
#include "platform/capture/driver_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "platform/capture/capture_driver.h"

namespace capture {

DialogFrame BeginDriverDialog(QDialog& dialog, const char* objectName, const QString& title)
{
    dialog.setObjectName(objectName);
    dialog.setWindowTitle(title);
    auto* column = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    column->addLayout(form);
    return {column, form};
}

QDialogButtonBox* AddOkCancel(QDialog& dialog, QVBoxLayout* column)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName("buttons");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    return buttons;
}

QString CompressionName(uint32_t compression)
{
    // The size can be zero, because just the text before the first space is kept.
    return QString::fromStdString(DescribeVideoFormat(MakeVideoHeader(compression, 0, 0))).section(' ', 0, 0);
}

} // namespace capture
