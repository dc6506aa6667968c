// The compressor chooser called directly: the controls the flags ask for,
// and a cancelled choice that leaves the record alone.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <cstring>

#include "codec/frames.h"
#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"

namespace {

// The three flag sets go from neither control to both; data rate without key frame is not tried.
// The script runs while ICCompressorChoose() has its dialog up, notes what is hidden and rejects,
// so each call must return false.
TEST(CompressorChooser, ShowsKeyFrameAndDataRateOnlyWhenAsked)
{
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Rgb24, 320, 240);
    for (uint32_t flags : {0u, uint32_t{ICMF_CHOOSE_KEYFRAME}, uint32_t{ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE}}) {
        // A new responder for each pass, so that dialogTitles holds that pass's title alone.
        ScopedResponder r;
        bool key = false, rate = false;
        r->dialogScripts.push_back([&](QDialog& d) {
            // isHidden() tells whether the control itself was hidden, even if the dialog is not on
            // screen, where isVisible() would be false for both.
            key = !d.findChild<QCheckBox*>("keyFrameEnabled")->isHidden();
            rate = !d.findChild<QCheckBox*>("dataRateEnabled")->isHidden();
            return int(QDialog::Rejected);
        });
        COMPVARS cv{};
        EXPECT_FALSE(
            ICCompressorChoose(nullptr, flags, reinterpret_cast<const BITMAPINFO*>(&in), nullptr, &cv, "Choose"));
        // Also proves that a dialog came up: key and rate start false, so the pass with flags 0
        // would otherwise succeed without one.
        EXPECT_EQ(r->dialogTitles, std::vector<std::string>{"Choose"});
        EXPECT_EQ(key, (flags & ICMF_CHOOSE_KEYFRAME) != 0);
        EXPECT_EQ(rate, (flags & ICMF_CHOOSE_DATARATE) != 0);
    }
}

// Configures the compressor twice from the same preset record, first cancelling the chooser and
// then confirming it.
TEST(CompressorChooser, ConfirmedChoiceHoldsTheConfiguredInstanceCancelledLeavesTheRecord)
{
    const BITMAPINFOHEADER in = frames::Format(frames::Layout::Yuy2, 320, 240);
    ScopedResponder r;
    COMPVARS cv{};
    cv.dwFlags = ICMF_COMPVARS_VALID;
    cv.fccHandler = FourCC("hfyu"); // preset without regard to case
    cv.lQ = 5000;
    const COMPVARS before = cv;
    r->dialogScripts.push_back([&](QDialog& d) {
        EXPECT_TRUE(d.findChild<QComboBox*>("compressor")->currentText().contains("(HFYU)"));
        // Queued before click(), since the options dialog is expected to open and finish inside
        // that call.
        r->dialogScripts.push_back([](QDialog& options) {
            options.findChild<QComboBox*>("option_pred")->setCurrentIndex(0);
            return int(QDialog::Accepted);
        });
        d.findChild<QPushButton*>("configure")->click();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(ICCompressorChoose(nullptr, 0, reinterpret_cast<const BITMAPINFO*>(&in), nullptr, &cv, nullptr));
    EXPECT_EQ(std::memcmp(&cv, &before, sizeof cv), 0);

    // The cancelled run left cv untouched, so this one starts from the same lower-case handler and
    // quality 5000.
    r->dialogScripts.push_back([&](QDialog& d) {
        r->dialogScripts.push_back([](QDialog& options) {
            options.findChild<QComboBox*>("option_pred")->setCurrentIndex(0);
            return int(QDialog::Accepted);
        });
        d.findChild<QPushButton*>("configure")->click();
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(ICCompressorChoose(nullptr, 0, reinterpret_cast<const BITMAPINFO*>(&in), nullptr, &cv, nullptr));
    ASSERT_TRUE(cv.hic);
    // Confirming replaces the preset "hfyu" with the compressor's own spelling, while the quality
    // passes through.
    EXPECT_EQ(cv.fccHandler, FourCC("HFYU"));
    EXPECT_EQ(cv.lQ, 5000);
    // A newly opened instance serves as the baseline. Its state size is used for both buffers, and
    // option_pred index 0 has to differ from the default for the states to differ.
    HIC plain = ICOpen(ICTYPE_VIDEO, FourCC("HFYU"), ICMODE_COMPRESS);
    const intptr_t n = ICSendMessage(plain, ICM_GETSTATE, 0, 0);
    std::vector<uint8_t> a(n), b(n);
    ICSendMessage(plain, ICM_GETSTATE, reinterpret_cast<intptr_t>(a.data()), n);
    ICSendMessage(cv.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(b.data()), n);
    EXPECT_NE(a, b) << "the configured instance is the one handed out";
    ICClose(plain);
    // Releases the instance that the chooser put in the record and clears the handle; the baseline
    // was opened separately and needs its own ICClose().
    ICCompressorFree(&cv);
    EXPECT_EQ(cv.hic, nullptr);
}

} // namespace
