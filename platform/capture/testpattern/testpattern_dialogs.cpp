// The test pattern generator's source and format dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"

namespace capture {

namespace {

QDialogButtonBox* addButtons(QDialog& dialog, QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName("buttons");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}

QString compressionName(uint32_t c)
{
    return QString::fromStdString(DescribeVideoFormat(MakeVideoHeader(c, 0, 0))).section(' ', 0, 0);
}

} // namespace

bool RunTestPatternSourceDialog(QWidget* parent)
{
    TestPatternSettings& s = TestPatternConfig();
    QDialog dialog(parent);
    dialog.setObjectName("TestPatternSource");
    dialog.setWindowTitle("Video Source: Test pattern generator");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    auto* signal = new QCheckBox("Signal present", &dialog);
    signal->setObjectName("signal");
    signal->setChecked(s.signalPresent);
    form->addRow(signal);

    auto* ppm = new QSpinBox(&dialog);
    ppm->setObjectName("ppm");
    ppm->setRange(-MaxPpmOffset, MaxPpmOffset);
    ppm->setSuffix(" ppm");
    ppm->setValue(s.ppmOffset);
    ppm->setToolTip("How far the sound clock runs from the picture clock");
    form->addRow("Audio clock offset:", ppm);

    auto* jitter = new QSpinBox(&dialog);
    jitter->setObjectName("jitter");
    jitter->setRange(0, 100000);
    jitter->setSingleStep(1000);
    jitter->setSuffix(" \u00b5s");
    jitter->setValue(static_cast<int>(s.jitterUs));
    form->addRow("Frame jitter:", jitter);

    auto* loss = new QSpinBox(&dialog);
    loss->setObjectName("loss");
    loss->setRange(0, 100);
    loss->setSuffix(" %");
    loss->setValue(static_cast<int>(s.frameLossPercent));
    form->addRow("Random frame loss:", loss);

    auto* soundLoss = new QSpinBox(&dialog);
    soundLoss->setObjectName("soundLoss");
    soundLoss->setRange(0, 100);
    soundLoss->setSuffix(" %");
    soundLoss->setValue(static_cast<int>(s.soundLossPercent));
    soundLoss->setToolTip("How many buffers of sound are lost, as when a sound card runs over");
    form->addRow("Random sound loss:", soundLoss);

    auto* speed = new QComboBox(&dialog);
    speed->setObjectName("speed");
    speed->addItem("real time");
    speed->addItem("as fast as possible");
    speed->setCurrentIndex(s.speed == static_cast<int>(PatternSpeed::AsFastAsPossible) ? 1 : 0);
    form->addRow("Speed:", speed);

    auto* note = new QLabel("The clock offset and the speed apply from the next capture on.", &dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    addButtons(dialog, layout);

    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    s.signalPresent = signal->isChecked();
    s.ppmOffset = ppm->value();
    s.jitterUs = static_cast<uint32_t>(jitter->value());
    s.frameLossPercent = static_cast<uint32_t>(loss->value());
    s.soundLossPercent = static_cast<uint32_t>(soundLoss->value());
    s.speed = speed->currentIndex() == 1 ? static_cast<int>(PatternSpeed::AsFastAsPossible)
                                         : static_cast<int>(PatternSpeed::RealTime);
    return true;
}

bool RunTestPatternFormatDialog(QWidget* parent, const BITMAPINFOHEADER& current, BITMAPINFOHEADER* chosen)
{
    QDialog dialog(parent);
    dialog.setObjectName("TestPatternFormat");
    dialog.setWindowTitle("Video Format: Test pattern generator");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    auto* format = new QComboBox(&dialog);
    format->setObjectName("format");
    for (uint32_t c : TestPatternCompressions()) {
        format->addItem(compressionName(c), c);
        if (c == current.biCompression)
            format->setCurrentIndex(format->count() - 1);
    }
    form->addRow("Format:", format);

    auto* size = new QComboBox(&dialog);
    size->setObjectName("size");
    for (const FrameSize& fs : TestPatternSizes()) {
        size->addItem(QString("%1 x %2").arg(fs.width).arg(fs.height), QSize(fs.width, fs.height));
        if (fs.width == current.biWidth && fs.height == current.biHeight)
            size->setCurrentIndex(size->count() - 1);
    }
    form->addRow("Image size:", size);

    auto* bytes = new QLabel(&dialog);
    bytes->setObjectName("bytes");
    form->addRow("Bytes per frame:", bytes);
    auto update = [&] {
        const QSize s = size->currentData().toSize();
        const BITMAPINFOHEADER h = MakeVideoHeader(format->currentData().toUInt(), s.width(), s.height());
        bytes->setText(QString::number(h.biSizeImage));
    };
    QObject::connect(format, &QComboBox::currentIndexChanged, &dialog, update);
    QObject::connect(size, &QComboBox::currentIndexChanged, &dialog, update);
    update();
    addButtons(dialog, layout);

    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    const QSize s = size->currentData().toSize();
    *chosen = MakeVideoHeader(format->currentData().toUInt(), s.width(), s.height());
    return true;
}

} // namespace capture
