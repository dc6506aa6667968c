// The capture window's own dialog: how the preview is shown. The devices'
// source and format dialogs are their drivers'.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/capture/capture_window.h"
#include "platform/ui/seam.h"

namespace capture {

// Waits for the user. The controls start from the window's current settings and are read back only
// after OK, so true means the choices were applied, even when none of them changed.
bool CaptureWindow::displayDialog()
{
    if (!driver_ || running_)
        return false;
    QDialog dialog(window());
    dialog.setObjectName("VideoDisplay");
    dialog.setWindowTitle("Video Display");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const BITMAPINFOHEADER h = header();
    auto* format = new QLabel(QString::fromStdString(DescribeVideoFormat(h)) +
                                  QString(", %1 bytes per frame").arg(h.biSizeImage),
                              &dialog);
    format->setObjectName("format");
    form->addRow("Picture:", format);
    // framesShown_ is read once; the number does not move while the dialog is open.
    auto* shown = new QLabel(QString::number(framesShown_), &dialog);
    shown->setObjectName("shown");
    form->addRow("Frames shown:", shown);
    auto* scale = new QCheckBox("Scale the picture to the window", &dialog);
    scale->setObjectName("scale");
    scale->setChecked(scale_);
    form->addRow(scale);
    auto* rate = new QSpinBox(&dialog);
    rate->setObjectName("rate");
    // Must come before setValue: a spin box clamps to its range, which by default ends at 99, so a
    // rate of 500 would show as 99. With this range a rate of 5 appears as 10, and OK then stores
    // 10.
    rate->setRange(10, 1000);
    rate->setSuffix(" ms");
    rate->setValue(static_cast<int>(rateMs_));
    form->addRow("Preview every:", rate);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The controls belong to the dialog on the stack, so they still exist when they are read
    // below.
    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    setScaling(scale->isChecked());
    setPreviewRate(static_cast<uint32_t>(rate->value()));
    return true;
}

} // namespace capture
