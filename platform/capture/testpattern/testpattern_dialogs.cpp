// The test pattern generator's source and format dialogs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include "platform/capture/driver_dialogs.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"

namespace capture {

// Fills each widget from the shared settings and writes them back only once OK is pressed, so
// cancelling changes nothing. The settings are separate atomics which a running sequence reads
// from its own thread. They are stored one after another, so a frame taken meanwhile may see some
// new values beside old ones.
bool RunTestPatternSourceDialog(QWidget* parent)
{
    TestPatternSettings& s = TestPatternConfig();
    QDialog dialog(parent);
    const DialogFrame frame = BeginDriverDialog(dialog, "TestPatternSource", "Video Source: Test pattern generator");

    auto* signal = new QCheckBox("Signal present", &dialog);
    signal->setObjectName("signal");
    signal->setChecked(s.signalPresent);
    frame.form->addRow(signal);

    auto* ppm = new QSpinBox(&dialog);
    ppm->setObjectName("ppm");
    // The range has to come before the value: a spin box starts at 0 to 99 and cuts off whatever
    // lies outside, so an offset of -200 set first would turn into 0.
    ppm->setRange(-MaxPpmOffset, MaxPpmOffset);
    ppm->setSuffix(" ppm");
    ppm->setValue(s.ppmOffset);
    ppm->setToolTip("How far the sound clock runs from the picture clock");
    frame.form->addRow("Audio clock offset:", ppm);

    auto* jitter = new QSpinBox(&dialog);
    jitter->setObjectName("jitter");
    // The driver also caps the jitter at half the frame period: with 33367 microseconds per frame,
    // anything above 16683 acts like 16683.
    jitter->setRange(0, static_cast<int>(MaxJitterUs));
    jitter->setSingleStep(1000);
    jitter->setSuffix(" \u00b5s");
    jitter->setValue(static_cast<int>(s.jitterUs));
    frame.form->addRow("Frame jitter:", jitter);

    auto* loss = new QSpinBox(&dialog);
    loss->setObjectName("loss");
    // The driver draws a number from 0 to 99 for each frame and loses the frame when it is below
    // this value, so 0 loses none and 100 loses all.
    loss->setRange(0, 100);
    loss->setSuffix(" %");
    loss->setValue(static_cast<int>(s.frameLossPercent));
    frame.form->addRow("Random frame loss:", loss);

    auto* soundLoss = new QSpinBox(&dialog);
    soundLoss->setObjectName("soundLoss");
    soundLoss->setRange(0, 100);
    soundLoss->setSuffix(" %");
    soundLoss->setValue(static_cast<int>(s.soundLossPercent));
    soundLoss->setToolTip("How many buffers of sound are lost, as when a sound card runs over");
    frame.form->addRow("Random sound loss:", soundLoss);

    auto* speed = new QComboBox(&dialog);
    speed->setObjectName("speed");
    speed->addItem("real time");
    speed->addItem("as fast as possible");
    // The item order matters: index 1 is turned back into AsFastAsPossible on OK, and any other
    // index into RealTime.
    speed->setCurrentIndex(s.speed == static_cast<int>(PatternSpeed::AsFastAsPossible) ? 1 : 0);
    frame.form->addRow("Speed:", speed);

    auto* audioDelay = new QSpinBox(&dialog);
    audioDelay->setObjectName("audiodelay");
    audioDelay->setRange(0, static_cast<int>(MaxAudioDelayMs));
    audioDelay->setSingleStep(100);
    audioDelay->setSuffix(" ms");
    audioDelay->setValue(static_cast<int>(s.audioDelayMs));
    audioDelay->setToolTip("How long after the first frame the sound starts, as with a slow sound server");
    frame.form->addRow("Sound starts after:", audioDelay);

    auto* order = new QComboBox(&dialog);
    order->setObjectName("order");
    order->addItem("each frame before its sound");
    order->addItem("each frame after its sound");
    order->setCurrentIndex(s.framesAfterSound ? 1 : 0);
    order->setToolTip("Some devices hand a frame over only after the sound that covers it");
    frame.form->addRow("Delivery order:", order);

    // Whole seconds here; the environment setting also takes fractions, and
    // an unchanged span keeps them.
    const uint64_t oldFrom = s.noSignalFromUs, oldTo = s.noSignalToUs;
    auto* lostFrom = new QSpinBox(&dialog);
    lostFrom->setObjectName("nosignalfrom");
    auto* lostTo = new QSpinBox(&dialog);
    lostTo->setObjectName("nosignalto");
    for (QSpinBox* box : {lostFrom, lostTo}) {
        // The upper bound is 64800 seconds, which fits an int.
        box->setRange(0, static_cast<int>(MaxNoSignalSeconds));
        box->setSuffix(" s");
    }
    // The division drops the fraction: a stored 2500000 microseconds shows as 2 s.
    lostFrom->setValue(static_cast<int>(oldFrom / 1000000));
    lostTo->setValue(static_cast<int>(oldTo / 1000000));
    // Created without a parent; adding it as a form row hands its ownership to the form.
    auto* span = new QHBoxLayout;
    span->addWidget(lostFrom);
    span->addWidget(new QLabel("to", &dialog));
    span->addWidget(lostTo);
    lostFrom->setToolTip("The picture is lost for this span of capture time (equal values: never)");
    frame.form->addRow("No signal from:", span);

    auto* note = new QLabel("The clock offset, the speed and the sound delay apply from the next capture on. "
                            "The no-signal span counts the time captured since it was set.",
                            &dialog);
    note->setWordWrap(true);
    frame.column->addWidget(note);
    AddOkCancel(dialog, frame.column);

    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    s.signalPresent = signal->isChecked();
    s.ppmOffset = ppm->value();
    s.jitterUs = static_cast<uint32_t>(jitter->value());
    s.frameLossPercent = static_cast<uint32_t>(loss->value());
    s.soundLossPercent = static_cast<uint32_t>(soundLoss->value());
    s.speed = speed->currentIndex() == 1 ? static_cast<int>(PatternSpeed::AsFastAsPossible)
                                         : static_cast<int>(PatternSpeed::RealTime);
    s.audioDelayMs = static_cast<uint32_t>(audioDelay->value());
    s.framesAfterSound = order->currentIndex() == 1;
    // Widened before multiplying, because 64800 s is 64800000000 microseconds, too large for 32
    // bits.
    const uint64_t from = static_cast<uint64_t>(lostFrom->value()) * 1000000;
    const uint64_t to = static_cast<uint64_t>(lostTo->value()) * 1000000;
    // Compared in whole seconds, as the boxes show them: a stored 2.5 s and a box still at 2 count
    // as equal. Setting the span also puts the running time back to 0, so calling it without a
    // change would replay a loss already passed. When either end changes, both are stored as whole
    // seconds, and a start at or after the end becomes no span at all.
    if (from / 1000000 != oldFrom / 1000000 || to / 1000000 != oldTo / 1000000)
        SetNoSignalSpan(from, to);
    return true;
}

// Writes to the caller's header only when it returns true. The driver then passes the result
// through setVideoFormat, which checks it again before the device takes it.
bool RunTestPatternFormatDialog(QWidget* parent, const BITMAPINFOHEADER& current, BITMAPINFOHEADER* chosen)
{
    QDialog dialog(parent);
    const DialogFrame frame = BeginDriverDialog(dialog, "TestPatternFormat", "Video Format: Test pattern generator");

    auto* format = new QComboBox(&dialog);
    format->setObjectName("format");
    // The compression code travels as item data, so the choice never depends on the label. If the
    // current format is not in the list, the first item stays selected.
    for (uint32_t c : TestPatternCompressions()) {
        format->addItem(CompressionName(c), c);
        if (c == current.biCompression)
            format->setCurrentIndex(format->count() - 1);
    }
    frame.form->addRow("Format:", format);

    auto* size = new QComboBox(&dialog);
    size->setObjectName("size");
    for (const FrameSize& fs : TestPatternSizes()) {
        size->addItem(QString("%1 x %2").arg(fs.width).arg(fs.height), QSize(fs.width, fs.height));
        if (fs.width == current.biWidth && fs.height == current.biHeight)
            size->setCurrentIndex(size->count() - 1);
    }
    frame.form->addRow("Image size:", size);

    auto* bytes = new QLabel(&dialog);
    bytes->setObjectName("bytes");
    frame.form->addRow("Bytes per frame:", bytes);
    auto update = [&] {
        const QSize s = size->currentData().toSize();
        const BITMAPINFOHEADER h = MakeVideoHeader(format->currentData().toUInt(), s.width(), s.height());
        bytes->setText(QString::number(h.biSizeImage));
    };
    // Connected only after both boxes are filled, so adding items does not run the update while
    // the other box is still empty. The call below then fills the label for the initial choice.
    QObject::connect(format, &QComboBox::currentIndexChanged, &dialog, update);
    QObject::connect(size, &QComboBox::currentIndexChanged, &dialog, update);
    update();
    AddOkCancel(dialog, frame.column);

    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    const QSize s = size->currentData().toSize();
    *chosen = MakeVideoHeader(format->currentData().toUInt(), s.width(), s.height());
    return true;
}

} // namespace capture
