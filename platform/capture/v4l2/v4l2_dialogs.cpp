// The V4L2 driver's source dialog (input, video standard, controls, sound
// input) and format dialog (format, size, frame intervals).
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>

#include "platform/capture/driver_dialogs.h"
#include "platform/capture/v4l2/v4l2_device.h"
#include "platform/ui/seam.h"

namespace capture {

namespace {

// Builds the two dialogs from what the driver and its device report, and carries the user's
// choices back through the driver's own setters. In the source dialog the controls act on the
// device at once, and their earlier values are kept so that Cancel can write them back; input,
// standard and sound input wait for OK. The format dialog works from the list of modes already
// read and changes nothing until OK, when the chosen mode goes to setVideoFormat. List entries
// carry their value as item data where the row number alone would not do.
struct Standard {
    const char* name;
    // A mask with one bit for each variant of the standard, so it is compared by overlap and not
    // by equality.
    v4l2_std_id id;
};
constexpr Standard Standards[] = {{"PAL", V4L2_STD_PAL}, {"NTSC", V4L2_STD_NTSC}, {"SECAM", V4L2_STD_SECAM}};

QString intervalText(const std::vector<v4l2_fract>& intervals)
{
    QStringList rates;
    // The rate is the inverse of the interval: 1/30 gives "30.00", trimmed to "30", and 1001/30000
    // gives "29.97". A zero numerator is passed over, as it would divide by zero.
    for (const v4l2_fract& f : intervals)
        if (f.numerator)
            rates << QString::number(static_cast<double>(f.denominator) / f.numerator, 'f', 2)
                         .remove(QRegularExpression("\\.?0+$"));
    return rates.isEmpty() ? QString("as the device chooses") : rates.join(", ") + " frames per second";
}

// One editor for each control, acting at once so the picture shows what it
// does; `originals` gets the values before, for Cancel to put back.
QWidget* controlEditors(V4l2Driver& driver, QDialog& dialog, std::vector<std::pair<uint32_t, int>>& originals)
{
    auto* controlsBox = new QWidget;
    auto* controlsForm = new QFormLayout(controlsBox);
    for (const V4l2Driver::Control& c : driver.controls()) {
        const uint32_t id = c.query.id;
        // Taken before the editor exists, so it is the value from before the user's first change.
        originals.emplace_back(id, c.value);
        const QString label = QString::fromUtf8(reinterpret_cast<const char*>(c.query.name)) + ":";
        const QString name = QString("control%1").arg(id);
        if (c.query.type == V4L2_CTRL_TYPE_BOOLEAN) {
            auto* box = new QCheckBox(controlsBox);
            box->setObjectName(name);
            // Set before the signal is connected, so filling in the editor does not write to the
            // device. The combo and spin boxes below keep the same order.
            box->setChecked(c.value != 0);
            QObject::connect(box, &QCheckBox::toggled, &dialog,
                             [&driver, id](bool on) { driver.setControl(id, on ? 1 : 0); });
            controlsForm->addRow(label, box);
        } else if (c.query.type == V4L2_CTRL_TYPE_MENU) {
            auto* box = new QComboBox(controlsBox);
            box->setObjectName(name);
            for (const auto& [value, text] : c.menu) {
                // The menu index goes in as item data because controls() leaves out indexes the
                // device refuses: with 0, 2 and 3 offered, index 2 sits in row 1.
                box->addItem(QString::fromStdString(text), value);
                if (value == c.value)
                    box->setCurrentIndex(box->count() - 1);
            }
            QObject::connect(box, &QComboBox::currentIndexChanged, &dialog,
                             [&driver, id, box](int) { driver.setControl(id, box->currentData().toInt()); });
            controlsForm->addRow(label, box);
        } else {
            auto* spin = new QSpinBox(controlsBox);
            spin->setObjectName(name);
            // The range must come before the value: a spin box starts with 0 to 99 and would cut a
            // value of 128 to 99.
            spin->setRange(c.query.minimum, c.query.maximum);
            // A step of 0 from the device would leave the arrows without effect.
            spin->setSingleStep(std::max(1, c.query.step));
            spin->setValue(c.value);
            QObject::connect(spin, &QSpinBox::valueChanged, &dialog,
                             [&driver, id](int v) { driver.setControl(id, v); });
            controlsForm->addRow(label, spin);
        }
    }
    if (originals.empty())
        controlsForm->addRow(new QLabel("The device has no controls."));
    return controlsBox;
}

} // namespace

bool V4l2Driver::sourceDialog(QWidget* parent)
{
    QDialog dialog(parent);
    const DialogFrame frame = BeginDriverDialog(dialog, "V4l2Source",
                                                QString("Video Source: %1").arg(QString::fromStdString(card_)));

    auto* input = new QComboBox(&dialog);
    input->setObjectName("input");
    const std::vector<v4l2_input> ins = inputs();
    for (const v4l2_input& in : ins)
        input->addItem(QString::fromUtf8(reinterpret_cast<const char*>(in.name)), in.index);
    // findData gives -1 when the current input is unknown or not listed; the first row is then
    // shown.
    input->setCurrentIndex(std::max(0, input->findData(currentInput())));
    frame.form->addRow("Input:", input);

    auto* standard = new QComboBox(&dialog);
    standard->setObjectName("standard");
    const v4l2_std_id now = currentStandard();
    for (const Standard& s : Standards) {
        standard->addItem(s.name, QVariant::fromValue<qulonglong>(s.id));
        // With no standard (0) nothing overlaps and the first row stays. If several overlap, the
        // last one is shown.
        if (now & s.id)
            standard->setCurrentIndex(standard->count() - 1);
    }
    // Captures locals by reference, which holds because the dialog runs and ends within this
    // function. Rows were added in the order of ins, so a row number is also an index into it.
    auto updateStandard = [&] {
        const int i = input->currentIndex();
        const bool has = i >= 0 && static_cast<size_t>(i) < ins.size() && ins[static_cast<size_t>(i)].std != 0;
        standard->setEnabled(has);
    };
    QObject::connect(input, &QComboBox::currentIndexChanged, &dialog, updateStandard);
    // The signal comes only on a change, so the first state is set by hand.
    updateStandard();
    frame.form->addRow("Video standard:", standard);

    auto* sound = new QComboBox(&dialog);
    sound->setObjectName("sound");
    // Editable, so a device name that is not in the list can be typed in.
    sound->setEditable(true);
    for (const std::string& name : AlsaCaptureDevices())
        sound->addItem(QString::fromStdString(name));
    sound->setCurrentText(QString::fromStdString(soundDevice_));
    frame.form->addRow("Sound input:", sound);

    std::vector<std::pair<uint32_t, int>> originals;
    QWidget* controlsBox = controlEditors(*this, dialog, originals);
    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidget(controlsBox);
    scroll->setWidgetResizable(true);
    frame.column->addWidget(scroll);
    AddOkCancel(dialog, frame.column);

    // Input, standard and sound have not been touched yet, so only the controls need putting back.
    if (ExecDialog(dialog) != QDialog::Accepted) {
        for (const auto& [id, value] : originals)
            setControl(id, value);
        return false;
    }
    const int in = input->currentData().toInt();
    // The input goes first, since the standard read and set below is that of the current input. An
    // unchanged input is left alone because setInput stops the preview.
    if (in != currentInput())
        setInput(in);
    if (standard->isEnabled()) {
        const v4l2_std_id id = standard->currentData().toULongLong();
        // Set only if the current standard shares no bit with the choice or has bits outside it. A
        // device on a single PAL variant is thus left there when PAL is chosen, not widened to all
        // of PAL.
        if (!(currentStandard() & id) || (currentStandard() & ~id))
            setStandard(id);
    }
    soundDevice_ = sound->currentText().trimmed().toStdString();
    // hasAudio() takes an empty name to mean no sound, so a cleared field falls back to the
    // default device.
    if (soundDevice_.empty())
        soundDevice_ = "default";
    return true;
}

bool V4l2Driver::formatDialog(QWidget* parent)
{
    QDialog dialog(parent);
    const DialogFrame frame = BeginDriverDialog(dialog, "V4l2Format",
                                                QString("Video Format: %1").arg(QString::fromStdString(card_)));

    auto* mode = new QComboBox(&dialog);
    mode->setObjectName("mode");
    for (size_t i = 0; i < modes_.size(); ++i) {
        const Mode& m = modes_[i];
        mode->addItem(QString("%1 %2 x %3").arg(CompressionName(m.compression)).arg(m.width).arg(m.height),
                      static_cast<int>(i));
        if (m.compression == format_.biCompression && m.width == format_.biWidth && m.height == format_.biHeight)
            mode->setCurrentIndex(mode->count() - 1);
    }
    frame.form->addRow("Format:", mode);
    auto* rates = new QLabel(&dialog);
    rates->setObjectName("rates");
    rates->setWordWrap(true);
    frame.form->addRow("Frame rates:", rates);
    auto update = [&] {
        const int i = mode->currentData().toInt();
        // With no modes the item data reads as 0, and the size check stops the access.
        if (i >= 0 && static_cast<size_t>(i) < modes_.size())
            rates->setText(intervalText(modes_[static_cast<size_t>(i)].intervals));
    };
    QObject::connect(mode, &QComboBox::currentIndexChanged, &dialog, update);
    update();
    AddOkCancel(dialog, frame.column);

    // An index below 0 means the list is empty, and there is no mode to look up.
    if (ExecDialog(dialog) != QDialog::Accepted || mode->currentIndex() < 0)
        return false;
    const Mode& m = modes_[static_cast<size_t>(mode->currentData().toInt())];
    const BITMAPINFOHEADER h = MakeVideoHeader(m.compression, m.width, m.height);
    // False can therefore also mean that OK was pressed but the format was refused.
    return setVideoFormat(h, sizeof h);
}

} // namespace capture
