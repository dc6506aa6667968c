// The compressor chooser: a Qt dialog over the compressors that accept the
// capture format. Controls carry object names so tests can set them:
// "compressor" (combo box), "configure", "quality" (slider 0..100),
// "keyFrameEnabled" / "keyFrameEvery", "dataRateEnabled" / "dataRate",
// "buttons".
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <map>

#include "platform/codec/codec_backend.h"
#include "platform/codec/vfw.h"
#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

namespace {

constexpr int DefaultKeyFrameRate = 15;
constexpr int DefaultDataRate = 300; // KB per second

// The constructor fills the list, applies the preset and only then connects the signals. From
// there each change of compressor goes through selectionChanged, which asks the instance what it
// can do, and updateControls, which enables the controls to match. The input format and the
// preset's state bytes are borrowed, so both must outlive the dialog.
class CompressorChooser : public QDialog {
public:
    CompressorChooser(QWidget* parent, uint32_t flags, const BITMAPINFO* input, const COMPVARS& preset,
                      const char* title)
        : QDialog(parent), input_(input)
    {
        setObjectName("CompressorChooser");
        setWindowTitle(title ? QString::fromUtf8(title) : QString("Video Compression"));
        auto* layout = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        layout->addLayout(form);

        compressor_ = new QComboBox(this);
        compressor_->setObjectName("compressor");
        // Handler 0 marks the entry without a compressor; the other methods test for it before
        // opening an instance.
        compressor_->addItem("Full Frames (Uncompressed)", QVariant(0u));
        ICINFO info;
        for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
            // Without an input format there is nothing to test against, so every compressor is
            // listed, as with ICMF_CHOOSE_ALLCOMPRESSORS.
            if (input && !(flags & ICMF_CHOOSE_ALLCOMPRESSORS) && !accepts(info.fccHandler))
                continue;
            infos_[info.fccHandler] = info;
            compressor_->addItem(QString::fromUtf8(info.szDescription) + " (" + QString::fromUtf8(info.szName) + ")",
                                 QVariant(info.fccHandler));
        }
        auto* configure = new QPushButton("Configure...", this);
        configure->setObjectName("configure");
        configure_ = configure;
        auto* row = new QHBoxLayout;
        row->addWidget(compressor_, 1);
        row->addWidget(configure);
        form->addRow("Compressor:", row);

        quality_ = new QSlider(Qt::Horizontal, this);
        quality_->setObjectName("quality");
        quality_->setRange(0, 100);
        qualityValue_ = new QLabel(this);
        auto* qrow = new QHBoxLayout;
        qrow->addWidget(quality_, 1);
        qrow->addWidget(qualityValue_);
        form->addRow("Compression quality:", qrow);

        keyEnabled_ = new QCheckBox("Key frame every", this);
        keyEnabled_->setObjectName("keyFrameEnabled");
        keyEvery_ = new QSpinBox(this);
        keyEvery_->setObjectName("keyFrameEvery");
        keyEvery_->setRange(1, 99999);
        keyEvery_->setSuffix(" frames");
        // The controls exist even when not offered, because applyPreset and result use them
        // regardless. A preset's key frame setting thus passes through a dialog that does not show
        // it.
        if (flags & ICMF_CHOOSE_KEYFRAME)
            form->addRow(keyEnabled_, keyEvery_);
        else
            keyEnabled_->hide(), keyEvery_->hide();

        rateEnabled_ = new QCheckBox("Data rate", this);
        rateEnabled_->setObjectName("dataRateEnabled");
        rate_ = new QSpinBox(this);
        rate_->setObjectName("dataRate");
        rate_->setRange(1, 999999);
        rate_->setSuffix(" KB/sec");
        if (flags & ICMF_CHOOSE_DATARATE)
            form->addRow(rateEnabled_, rate_);
        else
            rateEnabled_->hide(), rate_->hide();

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->setObjectName("buttons");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);

        // Applied before the signals are connected, so no slot runs on half-set controls. That is
        // why applyPreset writes the quality label itself and selectionChanged is called once by
        // hand at the end.
        applyPreset(preset);
        connect(compressor_, &QComboBox::currentIndexChanged, this, [this] { selectionChanged(); });
        connect(quality_, &QSlider::valueChanged, this, [this](int v) { qualityValue_->setText(QString::number(v)); });
        connect(configure, &QPushButton::clicked, this, [this] { configureSelected(); });
        connect(keyEnabled_, &QCheckBox::toggled, this, [this] { updateControls(); });
        connect(rateEnabled_, &QCheckBox::toggled, this, [this] { updateControls(); });
        selectionChanged();
    }

    // After a cancel kept_ is still null, so every instance opened by the dialog is closed.
    ~CompressorChooser() override
    {
        for (auto& [fcc, hic] : instances_)
            if (hic != kept_)
                ICClose(hic);
    }

    // The choice, written into `vars`; the chosen instance is kept open.
    void result(COMPVARS* vars)
    {
        const uint32_t fcc = selected();
        HIC chosen = fcc ? instance(fcc) : nullptr;
        if (vars->hic && vars->hic != chosen)
            ICClose(vars->hic);
        // Must be set before the dialog is destroyed, or the destructor would close the handle
        // that `vars` now holds.
        kept_ = chosen;
        vars->hic = chosen;
        vars->fccType = ICTYPE_VIDEO;
        vars->fccHandler = fcc ? fcc : FourCC("DIB ");
        // 0 means switched off, here and for the data rate; applyPreset reads it back as an
        // unticked box.
        vars->lKey = keyEnabled_->isChecked() ? keyEvery_->value() : 0;
        vars->lDataRate = rateEnabled_->isChecked() ? rate_->value() : 0;
        // The slider counts in percent, the field in hundredths of one: 75 becomes 7500.
        vars->lQ = quality_->value() * 100;
        vars->dwFlags |= ICMF_COMPVARS_VALID;
    }

private:
    // Asks a short-lived query instance, apart from those in instances_. Needs a non-null input_,
    // which the constructor checks before calling.
    bool accepts(uint32_t fcc)
    {
        HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_QUERY);
        if (!h)
            return false;
        const bool ok = ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(&input_->bmiHeader), 0) ==
                        ICERR_OK;
        ICClose(h);
        return ok;
    }

    uint32_t selected() const { return compressor_->currentData().toUInt(); }

    // One instance per compressor for the life of the dialog, so settings
    // made in its configuration survive switching back and forth.
    HIC instance(uint32_t fcc)
    {
        auto it = instances_.find(fcc);
        if (it != instances_.end())
            return it->second;
        HIC h = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
        // The preset's state goes only to the compressor it was saved for, and only when the
        // instance is opened, so it cannot overwrite settings made later in the dialog.
        if (h && codec::SameFourCC(fcc, presetHandler_) && presetState_) {
            // A state the compressor refuses leaves its defaults.
            ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(presetState_), presetStateSize_);
        }
        // A failed open is not remembered; the next call tries again.
        if (h)
            instances_[fcc] = h;
        return h;
    }

    void applyPreset(const COMPVARS& p)
    {
        // Stays on the uncompressed entry when the preset is not valid or its handler is not in
        // the list.
        int index = 0;
        int32_t quality = ICQUALITY_DEFAULT;
        int32_t key = 0, rate = 0;
        if (p.dwFlags & ICMF_COMPVARS_VALID) {
            for (int i = 1; i < compressor_->count(); ++i)
                if (codec::SameFourCC(compressor_->itemData(i).toUInt(), p.fccHandler))
                    index = i;
            quality = p.lQ;
            key = p.lKey;
            rate = p.lDataRate;
            presetHandler_ = p.fccHandler;
            // Stored before any call to instance() below, which sends these bytes to the
            // compressor it opens.
            if (p.lpState && p.cbState > 0) {
                presetState_ = p.lpState;
                presetStateSize_ = p.cbState;
            }
        }
        // Has to come before the quality default, since selected() reads the combo box.
        compressor_->setCurrentIndex(index);
        // A quality outside 0..10000 is replaced by the compressor's own default, or by
        // ICQUALITY_HIGH when none is selected or opened.
        if (quality < 0 || quality > 10000) {
            quality = ICQUALITY_HIGH;
            if (HIC h = index ? instance(selected()) : nullptr)
                ICSendMessage(h, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&quality), 0);
        }
        // Rounds to the nearest percent: 7549 gives 75, 7550 gives 76.
        quality_->setValue((quality + 50) / 100);
        qualityValue_->setText(QString::number(quality_->value()));
        keyEnabled_->setChecked(key > 0);
        // An unticked box still gets a usable number, ready for when it is ticked.
        keyEvery_->setValue(key > 0 ? key : DefaultKeyFrameRate);
        rateEnabled_->setChecked(rate > 0);
        rate_->setValue(rate > 0 ? rate : DefaultDataRate);
    }

    void selectionChanged()
    {
        const uint32_t fcc = selected();
        HIC h = fcc ? instance(fcc) : nullptr;
        // The count() test keeps operator[] from adding an empty entry for an unknown handler.
        const ICINFO* info = fcc && infos_.count(fcc) ? &infos_[fcc] : nullptr;
        hasQuality_ = info && (info->dwFlags & VIDCF_QUALITY);
        temporal_ = info && (info->dwFlags & VIDCF_TEMPORAL);
        // With -1 in place of a window the message only asks whether there is a configuration
        // dialog; none is opened.
        configurable_ = h && ICSendMessage(h, ICM_CONFIGURE, -1, 0) == ICERR_OK;
        updateControls();
    }

    void updateControls()
    {
        // A data rate can be set for any compressor, key frames only for one with the temporal
        // flag. Each number also needs its box ticked.
        const bool any = selected() != 0;
        configure_->setEnabled(configurable_);
        quality_->setEnabled(hasQuality_);
        keyEnabled_->setEnabled(temporal_);
        keyEvery_->setEnabled(temporal_ && keyEnabled_->isChecked());
        rateEnabled_->setEnabled(any);
        rate_->setEnabled(any && rateEnabled_->isChecked());
    }

    // Changes stay in the cached instance, the same one result() hands to the caller.
    void configureSelected()
    {
        if (const uint32_t fcc = selected())
            if (HIC h = instance(fcc))
                ICSendMessage(h, ICM_CONFIGURE, reinterpret_cast<intptr_t>(ToHandle(this)), 0);
    }

    const BITMAPINFO* input_;
    QComboBox* compressor_;
    QPushButton* configure_;
    QSlider* quality_;
    QLabel* qualityValue_;
    QCheckBox* keyEnabled_;
    QSpinBox* keyEvery_;
    QCheckBox* rateEnabled_;
    QSpinBox* rate_;
    std::map<uint32_t, ICINFO> infos_;
    // Owned by the dialog, except for the one in kept_.
    std::map<uint32_t, HIC> instances_;
    HIC kept_ = nullptr;
    uint32_t presetHandler_ = 0;
    const void* presetState_ = nullptr;
    int32_t presetStateSize_ = 0;
    bool hasQuality_ = false, temporal_ = false, configurable_ = false;
};

} // namespace

// False leaves `vars` as it was, whether the dialog was cancelled or `vars` is null. On acceptance
// the caller takes over the open instance in vars->hic.
bool ICCompressorChoose(HWND owner, uint32_t flags, const BITMAPINFO* inputFormat, void*, COMPVARS* vars,
                        const char* title)
{
    if (!vars)
        return false;
    CompressorChooser dialog(owner ? ToWidget(owner) : nullptr, flags, inputFormat, *vars, title);
    if (ExecDialog(dialog) != QDialog::Accepted)
        return false;
    dialog.result(vars);
    return true;
}
