/*
 * Builds a modal dialog from a compressor's option list and, on OK, turns the controls back into a
 * value list in the same order. The caller's values are read to fill the controls and replaced
 * only after OK, so cancelling leaves them as they were.
 */
#include "platform/codec/codec_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

bool ConfigureCompressorOptions(HWND owner, const codec::CompressorDescription& d, codec::OptionValues* values)
{
    QDialog dialog(owner ? ToWidget(owner) : nullptr);
    dialog.setObjectName("CompressorOptions");
    dialog.setWindowTitle(QString::fromStdString(d.name + " settings"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    // Runs parallel to d.options: controls[i] edits option i, which the reading loop below relies
    // on. The dialog owns the widgets.
    std::vector<QWidget*> controls;
    for (size_t i = 0; i < d.options.size(); ++i) {
        const codec::OptionSpec& o = d.options[i];
        // A value list shorter than the option list is filled up with defaults.
        const int32_t value = i < values->size() ? (*values)[i] : o.defaultValue;
        const QString name = QString::fromStdString("option_" + o.key);
        const QString label = QString::fromStdString(o.label);
        QWidget* control = nullptr;
        if (!o.choices.empty()) {
            auto* combo = new QComboBox(&dialog);
            for (const std::string& c : o.choices)
                combo->addItem(QString::fromStdString(c));
            combo->setCurrentIndex(value);
            form->addRow(label + ":", combo);
            control = combo;
        } else if (o.minimum == 0 && o.maximum == 1) {
            // The box carries its own label, so its row gets none.
            auto* box = new QCheckBox(label, &dialog);
            box->setChecked(value != 0);
            form->addRow(box);
            control = box;
        } else {
            auto* spin = new QSpinBox(&dialog);
            // The range must come before the value: a new spin box stops at 99, so a value of 500
            // would be cut to 99.
            spin->setRange(o.minimum, o.maximum);
            spin->setValue(value);
            form->addRow(label + ":", spin);
            control = spin;
        }
        control->setObjectName(name);
        controls.push_back(control);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName("buttons");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    codec::OptionValues result;
    for (size_t i = 0; i < controls.size(); ++i) {
        const codec::OptionSpec& o = d.options[i];
        int32_t v;
        if (auto* combo = qobject_cast<QComboBox*>(controls[i]))
            v = combo->currentIndex();
        else if (auto* box = qobject_cast<QCheckBox*>(controls[i]))
            v = box->isChecked() ? 1 : 0;
        else
            v = qobject_cast<QSpinBox*>(controls[i])->value();
        // A combo box with nothing selected reports -1, which is no index into the choices; the
        // default is stored in its place.
        if (!o.choices.empty() && (v < 0 || static_cast<size_t>(v) >= o.choices.size()))
            v = o.defaultValue;
        result.push_back(v);
    }
    *values = std::move(result);
    return true;
}
