// The audio format chooser: what it offers, what it writes back, and the
// records it refuses.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/acm.h"
#include "platform/ui/seam.h"

namespace {

// Picks `tag` and the attributes starting with `attributes`; records what
// the dialog offered.
std::function<int(QDialog&)> pick(const QString& tag, const QString& attributes, QStringList* offered = nullptr)
{
    // The script runs later, while acmFormatChoose has its dialog open, so it captures by value.
    // The list behind `offered` belongs to the caller and must still exist then.
    return [=](QDialog& d) {
        auto* t = d.findChild<QComboBox*>("formatTag");
        auto* a = d.findChild<QComboBox*>("attributes");
        // The tag is set first because the attributes on offer depend on it; looking them up
        // before would search another format's list.
        t->setCurrentIndex(t->findText(tag));
        if (offered)
            for (int i = 0; i < a->count(); ++i)
                *offered << a->itemText(i);
        // Matching the start is enough, so callers can leave out the rest of an entry's text.
        a->setCurrentIndex(a->findText(attributes, Qt::MatchStartsWith));
        return int(QDialog::Accepted);
    };
}

TEST(FormatChooser, OffersPcmAtEveryCommonRateSizeAndChannelCount)
{
    // The responder answers the dialog with the queued script, so no user is needed.
    ScopedResponder r;
    QStringList offered;
    r->dialogScripts.push_back(pick("PCM", "11.025 kHz, 8 Bit, Stereo", &offered));
    // Larger than a PCM header needs, so the size check cannot be what decides here.
    std::vector<uint8_t> block(64);
    ACMFORMATCHOOSE c;
    c.pwfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
    c.cbwfx = static_cast<uint32_t>(block.size());
    ASSERT_EQ(acmFormatChoose(&c), MMSYSERR_NOERROR);
    EXPECT_EQ(r->dialogTitles, std::vector<std::string>{"Sound Selection"});
    // Seven rates, two sample sizes and two channel counts make 28 entries. The loop below finds
    // each combination exactly once, so nothing else is on the list.
    EXPECT_EQ(offered.size(), 7 * 2 * 2);
    for (const char* rate : {"8.000", "11.025", "16.000", "22.050", "32.000", "44.100", "48.000"})
        for (const char* shape : {"8 Bit, Mono", "8 Bit, Stereo", "16 Bit, Mono", "16 Bit, Stereo"})
            EXPECT_EQ(std::count_if(offered.begin(), offered.end(),
                                    [&](const QString& o) { return o.startsWith(QString(rate) + " kHz, " + shape); }),
                      1)
                << rate << " " << shape;
    const WAVEFORMATEX& w = *c.pwfx;
    EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(w.nSamplesPerSec, 11025u);
    EXPECT_EQ(w.wBitsPerSample, 8);
    EXPECT_EQ(w.nChannels, 2);
    // The derived fields are filled in too: 2 channels * 8 bits / 8 = 2 bytes per block, and 11025
    // * 2 = 22050 bytes per second.
    EXPECT_EQ(w.nBlockAlign, 2);
    EXPECT_EQ(w.nAvgBytesPerSec, 22050u);
    EXPECT_EQ(w.cbSize, 0);
    EXPECT_STREQ(c.szFormatTag, "PCM");
}

TEST(FormatChooser, CompressedFormatsCarryTheirExtraBytes)
{
    uint32_t largest = 0;
    ASSERT_EQ(acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
    // 18 bytes of WAVEFORMATEX and 32 extra: two 16-bit fields and seven pairs of 16-bit
    // coefficients, 4 + 28.
    EXPECT_EQ(largest, 50u) << "Microsoft ADPCM with its seven coefficient pairs";
    EXPECT_NE(acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_NOERROR);

    ScopedResponder r;
    std::vector<uint8_t> block(largest);
    ACMFORMATCHOOSE c;
    c.pwfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
    c.cbwfx = largest;
    r->dialogScripts.push_back(pick("IMA ADPCM", "22.050 kHz, 4 Bit, Mono"));
    ASSERT_EQ(acmFormatChoose(&c), MMSYSERR_NOERROR);
    EXPECT_EQ(c.pwfx->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
    // The extra bytes hold just the 16-bit number of samples per block, which follows directly
    // after the header and is copied out with memcpy below.
    EXPECT_EQ(c.pwfx->cbSize, 2);
    EXPECT_EQ(c.pwfx->nBlockAlign, 512);
    uint16_t samplesPerBlock;
    std::memcpy(&samplesPerBlock, block.data() + sizeof(WAVEFORMATEX), 2);
    EXPECT_EQ(samplesPerBlock, 1017); // (512 - 4) * 2 + 1

    // A chosen format larger than the caller's block is not written.
    std::vector<uint8_t> small(sizeof(WAVEFORMATEX), 0xEE);
    c.pwfx = reinterpret_cast<WAVEFORMATEX*>(small.data());
    c.cbwfx = static_cast<uint32_t>(small.size());
    r->dialogScripts.push_back(pick("Microsoft ADPCM", "44.100 kHz"));
    EXPECT_EQ(acmFormatChoose(&c), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(small, std::vector<uint8_t>(sizeof(WAVEFORMATEX), 0xEE));
}

// Runs the same request with and without the init flag. The script notes which entry is selected
// when the dialog opens and then cancels. Without the flag the given 16 kHz mono format is ignored
// and the dialog opens on 44.1 kHz, 16 bit, stereo.
TEST(FormatChooser, StartsFromTheGivenFormatOnlyWhenAsked)
{
    WAVEFORMATEX given{};
    given.wFormatTag = WAVE_FORMAT_PCM;
    given.nChannels = 1;
    given.nSamplesPerSec = 16000;
    given.wBitsPerSample = 16;
    // 1 channel * 16 bits / 8 = 2 bytes per block, and 16000 * 2 = 32000 bytes per second.
    given.nBlockAlign = 2;
    given.nAvgBytesPerSec = 32000;
    for (bool init : {true, false}) {
        ScopedResponder r;
        QString shown;
        r->dialogScripts.push_back([&](QDialog& d) {
            shown = d.findChild<QComboBox*>("attributes")->currentText();
            return int(QDialog::Rejected);
        });
        // A fresh copy for each round, compared with the original afterwards.
        WAVEFORMATEX block = given;
        ACMFORMATCHOOSE c;
        c.fdwStyle = init ? uint32_t{ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT} : 0u;
        c.pwfx = &block;
        c.cbwfx = sizeof block;
        c.pszTitle = "Audio settings";
        EXPECT_EQ(acmFormatChoose(&c), ACMERR_CANCELED);
        EXPECT_EQ(r->dialogTitles, std::vector<std::string>{"Audio settings"});
        EXPECT_TRUE(shown.startsWith(init ? "16.000 kHz, 16 Bit, Mono" : "44.100 kHz, 16 Bit, Stereo"))
            << shown.toStdString();
        EXPECT_EQ(std::memcmp(&block, &given, sizeof block), 0) << "cancelled: untouched";
    }
}

// Three refusals in turn: no record, a record without a format block, and a block of 10 bytes,
// which is too small for a WAVEFORMATEX. They are reported as bad parameters, unlike a block that
// is merely too small for the chosen format, which gives ACMERR_NOTPOSSIBLE.
TEST(FormatChooser, RefusesBadRecords)
{
    EXPECT_EQ(acmFormatChoose(nullptr), MMSYSERR_INVALPARAM);
    ACMFORMATCHOOSE c;
    EXPECT_EQ(acmFormatChoose(&c), MMSYSERR_INVALPARAM);
    WAVEFORMATEX w{};
    c.pwfx = &w;
    c.cbwfx = 10;
    EXPECT_EQ(acmFormatChoose(&c), MMSYSERR_INVALPARAM);
}

} // namespace
