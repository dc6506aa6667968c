// The audio format chooser as a Qt dialog: a format tag, then the attributes
// that tag comes in.
#include "platform/audio/acm.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/native_window.h"
#include "platform/ui/seam.h"

namespace {

// A format: the WAVEFORMATEX header and its extra bytes.
struct Format {
    // Value-initialized, so a field that plain() leaves alone, such as cbSize, is never
    // indeterminate.
    WAVEFORMATEX header{};
    std::vector<uint8_t> extra;

    // The bytes the format takes in a caller's buffer, where the extra bytes directly follow the
    // header; acmFormatChoose() holds this against cbwfx.
    uint32_t size() const { return static_cast<uint32_t>(sizeof(WAVEFORMATEX) + extra.size()); }
};

struct Tag {
    uint16_t tag;
    const char* name;
};

// This is also the order in the combo box, and the first entry is the one the dialog falls back to
// for a tag it does not offer.
const Tag tags[] = {
    {WAVE_FORMAT_PCM, "PCM"},           {WAVE_FORMAT_IEEE_FLOAT, "IEEE Float"}, {WAVE_FORMAT_ALAW, "CCITT A-Law"},
    {WAVE_FORMAT_MULAW, "CCITT u-Law"}, {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM"},   {WAVE_FORMAT_ADPCM, "Microsoft ADPCM"},
};

const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// Appends the low byte first whatever the host's byte order: -256 is 0xFF00 and goes in as 00 FF.
void put16(std::vector<uint8_t>& v, int16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
}

// Block align and byte rate are derived here, so they agree with the other fields: 44100 Hz, 16
// bits, stereo gives 2 * 16 / 8 = 4 bytes a block and 176400 bytes a second.
Format plain(uint16_t tag, uint32_t rate, uint16_t bits, uint16_t channels)
{
    Format f;
    f.header.wFormatTag = tag;
    f.header.nChannels = channels;
    f.header.nSamplesPerSec = rate;
    f.header.wBitsPerSample = bits;
    f.header.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.header.nAvgBytesPerSec = rate * f.header.nBlockAlign;
    return f;
}

// ADPCM blocks grow with the rate so that a block lasts about the same time.
uint16_t adpcmBlockAlign(uint32_t rate, uint16_t channels)
{
    // The division rounds down and would give 0 below 11025 Hz, hence the 1. 44100 Hz gives 4, so
    // a stereo block there is 256 * 2 * 4 = 2048 bytes.
    const uint32_t scale = rate < 11025 ? 1 : rate / 11025;
    return static_cast<uint16_t>(256 * channels * scale);
}

// The header both ADPCM tags share, with the samples per block as the first
// extra word; they differ in the block header bytes per channel and in the
// samples that header carries.
Format adpcm(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t headerBytes, uint16_t headerSamples)
{
    Format f;
    f.header.wFormatTag = tag;
    f.header.nChannels = channels;
    f.header.nSamplesPerSec = rate;
    f.header.wBitsPerSample = 4;
    f.header.nBlockAlign = adpcmBlockAlign(rate, channels);
    // What the block headers leave free holds 4-bit samples, shared among the channels. IMA mono
    // at 8000 Hz: (256 - 4) * 8 / 4 = 504, plus the 1 sample in the header, makes 505.
    const uint16_t samplesPerBlock = static_cast<uint16_t>(
        (f.header.nBlockAlign - headerBytes * channels) * 8 / (4 * channels) + headerSamples);
    // One block lasts samplesPerBlock samples, so the rate is scaled by bytes per block over
    // samples per block, rounded down: 8000 * 256 / 505 gives 4055.
    f.header.nAvgBytesPerSec = static_cast<uint32_t>(uint64_t(rate) * f.header.nBlockAlign / samplesPerBlock);
    put16(f.extra, static_cast<int16_t>(samplesPerBlock));
    return f;
}

Format imaAdpcm(uint32_t rate, uint16_t channels)
{
    Format f = adpcm(WAVE_FORMAT_IMA_ADPCM, rate, channels, 4, 1);
    // The samples-per-block word is the only extra data, so this is 2. adpcm() leaves cbSize to
    // its callers because msAdpcm() appends more.
    f.header.cbSize = static_cast<uint16_t>(f.extra.size());
    return f;
}

Format msAdpcm(uint32_t rate, uint16_t channels)
{
    static const int16_t coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                               {240, 0}, {460, -208}, {392, -232}};
    Format f = adpcm(WAVE_FORMAT_ADPCM, rate, channels, 7, 2);
    // The number of coefficient pairs that follow; it has to match the rows of the table.
    put16(f.extra, 7);
    for (const auto& c : coefficients) {
        put16(f.extra, c[0]);
        put16(f.extra, c[1]);
    }
    // Taken once everything is appended: 2 bytes of samples per block, 2 of pair count and 7 * 4
    // of coefficients make 32.
    f.header.cbSize = static_cast<uint16_t>(f.extra.size());
    return f;
}

// Builds the list afresh on each call. A tag without a case yields an empty list, which
// acmFormatOffered() takes to mean that the tag is not offered.
std::vector<Format> formatsOf(uint16_t tag)
{
    std::vector<Format> out;
    for (uint32_t rate : rates) {
        for (uint16_t channels : {1, 2}) {
            switch (tag) {
            case WAVE_FORMAT_PCM:
                out.push_back(plain(tag, rate, 8, channels));
                out.push_back(plain(tag, rate, 16, channels));
                break;
            case WAVE_FORMAT_IEEE_FLOAT: out.push_back(plain(tag, rate, 32, channels)); break;
            case WAVE_FORMAT_ALAW:
            case WAVE_FORMAT_MULAW: out.push_back(plain(tag, rate, 8, channels)); break;
            case WAVE_FORMAT_IMA_ADPCM: out.push_back(imaAdpcm(rate, channels)); break;
            case WAVE_FORMAT_ADPCM: out.push_back(msAdpcm(rate, channels)); break;
            default: break;
            }
        }
    }
    // Lowest rate first, and for each rate mono before stereo, 8 before 16 bits.
    return out;
}

std::string describe(const WAVEFORMATEX& f)
{
    char text[128];
    // The remainder is padded to three digits, so 11025 reads "11.025" and 8000 reads "8.000".
    std::snprintf(text, sizeof text, "%u.%03u kHz, %u Bit, %s", f.nSamplesPerSec / 1000, f.nSamplesPerSec % 1000,
                  f.wBitsPerSample,
                  f.nChannels == 1   ? "Mono"
                  : f.nChannels == 2 ? "Stereo"
                                     : "Multichannel");
    std::string s = text;
    // Adding 512 rounds to the nearest KB: 576000 bytes a second is 562.5 and shows as 563.
    std::snprintf(text, sizeof text, "  %u KB/s", (f.nAvgBytesPerSec + 512) / 1024);
    return s + text;
}

// Leaves the tag out of the comparison; callers that care about it check it themselves.
bool samePcmShape(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample && a.nChannels == b.nChannels;
}

// A PCM format worth offering although it is not in the list, e.g. the
// rate of a device that records at 96 kHz.
bool usablePcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec >= 1000 &&
           f.nSamplesPerSec <= 384000 &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32);
}

// Entry i of the attributes box describes formats_[i]. fillAttributes() rebuilds both together,
// and chosen() relies on the match to turn the box's index back into a format.
class FormatChooser : public QDialog {
public:
    FormatChooser(QWidget* parent, const char* title, const WAVEFORMATEX* initial) : QDialog(parent)
    {
        setObjectName("FormatChooser");
        setWindowTitle(title ? QString::fromUtf8(title) : QString("Sound Selection"));
        auto* layout = new QVBoxLayout(this);
        auto* form = new QFormLayout;
        layout->addLayout(form);
        tag_ = new QComboBox(this);
        tag_->setObjectName("formatTag");
        for (const Tag& t : tags)
            tag_->addItem(t.name, QVariant(static_cast<uint32_t>(t.tag)));
        attributes_ = new QComboBox(this);
        attributes_->setObjectName("attributes");
        form->addRow("Format:", tag_);
        form->addRow("Attributes:", attributes_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->setObjectName("buttons");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);

        // Without a format to start from: CD-quality PCM.
        WAVEFORMATEX start = plain(WAVE_FORMAT_PCM, 44100, 16, 2).header;
        if (initial) {
            start = *initial;
            // Rebuilt through plain() instead of copied, so the added entry has a derived block
            // align and byte rate and no extra bytes, whatever the caller's header says there.
            if (usablePcm(start))
                extra_ = plain(WAVE_FORMAT_PCM, start.nSamplesPerSec, start.wBitsPerSample, start.nChannels);
        }
        // Stays 0, the PCM entry, when the starting tag is not in the box.
        int tagIndex = 0;
        for (int i = 0; i < tag_->count(); ++i)
            if (tag_->itemData(i).toUInt() == start.wFormatTag)
                tagIndex = i;
        tag_->setCurrentIndex(tagIndex);
        // Called by hand because the signal is not connected yet. It needs the tag selected and
        // extra_ set, as it reads both.
        fillAttributes();
        // Without a match the box keeps the entry it selected when it was filled.
        for (size_t i = 0; i < formats_.size(); ++i)
            if (samePcmShape(formats_[i].header, start))
                attributes_->setCurrentIndex(static_cast<int>(i));
        // Connected last, so that the selection of the starting tag above does not fill the list a
        // second time.
        connect(tag_, &QComboBox::currentIndexChanged, this, [this] { fillAttributes(); });
    }

    // The pointer leads into formats_, so it holds only until the next fillAttributes() and while
    // the dialog lives. Null when nothing is selected.
    const Format* chosen() const
    {
        const int i = attributes_->currentIndex();
        return i >= 0 && static_cast<size_t>(i) < formats_.size() ? &formats_[static_cast<size_t>(i)] : nullptr;
    }
    std::string tagName() const { return tag_->currentText().toStdString(); }

private:
    void fillAttributes()
    {
        const uint16_t tag = static_cast<uint16_t>(tag_->currentData().toUInt());
        formats_ = formatsOf(tag);
        // extra_ carries the PCM tag only if the constructor accepted the caller's format, so this
        // also tests whether there is one to add.
        if (tag == WAVE_FORMAT_PCM && extra_.header.wFormatTag == WAVE_FORMAT_PCM) {
            bool listed = false;
            for (const Format& f : formats_)
                listed = listed || samePcmShape(f.header, extra_.header);
            // Goes to the end, out of the rate order. 96000 Hz, 24 bits, stereo lands here; 44100
            // Hz, 16 bits, stereo is listed already and is not repeated.
            if (!listed)
                formats_.push_back(extra_);
        }
        attributes_->clear();
        for (const Format& f : formats_)
            attributes_->addItem(QString::fromStdString(describe(f.header)));
    }

    QComboBox* tag_;
    QComboBox* attributes_;
    std::vector<Format> formats_;
    Format extra_;
};

} // namespace

uint32_t acmMetrics(uint32_t metric, uint32_t* value)
{
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT || !value)
        return MMSYSERR_INVALPARAM;
    // The header alone is the lower bound. The Microsoft ADPCM formats set the result, with their
    // 32 extra bytes.
    uint32_t largest = sizeof(WAVEFORMATEX);
    for (const Tag& t : tags)
        for (const Format& f : formatsOf(t.tag))
            largest = std::max(largest, f.size());
    *value = largest;
    return MMSYSERR_NOERROR;
}

uint32_t acmFormatChoose(ACMFORMATCHOOSE* c)
{
    // Room for a header is required even when pwfx is not read as the starting format, because the
    // choice is written there.
    if (!c || !c->pwfx || c->cbwfx < sizeof(WAVEFORMATEX))
        return MMSYSERR_INVALPARAM;
    const bool init = (c->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) != 0;
    FormatChooser dialog(c->hwndOwner ? ToWidget(c->hwndOwner) : nullptr, c->pszTitle, init ? c->pwfx : nullptr);
    if (ExecDialog(dialog) != QDialog::Accepted)
        return ACMERR_CANCELED;
    const Format* f = dialog.chosen();
    if (!f)
        return ACMERR_CANCELED;
    // Checked before the first write, so a choice that does not fit leaves the caller's buffer and
    // both texts as they were.
    if (f->size() > c->cbwfx)
        return ACMERR_NOTPOSSIBLE;
    std::memcpy(c->pwfx, &f->header, sizeof(WAVEFORMATEX));
    if (!f->extra.empty())
        std::memcpy(reinterpret_cast<uint8_t*>(c->pwfx) + sizeof(WAVEFORMATEX), f->extra.data(), f->extra.size());
    // snprintf cuts a text that is too long and still terminates it, so the fixed arrays end in a
    // null.
    std::snprintf(c->szFormatTag, sizeof c->szFormatTag, "%s", dialog.tagName().c_str());
    std::snprintf(c->szFormat, sizeof c->szFormat, "%s", describe(f->header).c_str());
    return MMSYSERR_NOERROR;
}

// Judges PCM by its numbers and not by the chooser's list, so 96000 Hz passes too. For the other
// tags the rate and bit size need not match a listed entry.
bool acmFormatOffered(const WAVEFORMATEX& f)
{
    const bool shape = f.nChannels >= 1 && f.nChannels <= 8 && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 384000;
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        const bool bits = f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 ||
                          f.wBitsPerSample == 32;
        const uint32_t align = static_cast<uint32_t>(f.nChannels) * (f.wBitsPerSample / 8);
        // The product is formed in 64 bits so that it cannot wrap and match a wrong byte rate by
        // chance.
        return shape && bits && f.nBlockAlign == align &&
               f.nAvgBytesPerSec == static_cast<uint64_t>(f.nSamplesPerSec) * align;
    }
    return shape && !formatsOf(f.wFormatTag).empty() && f.nBlockAlign >= 1 && f.nAvgBytesPerSec >= 1;
}
