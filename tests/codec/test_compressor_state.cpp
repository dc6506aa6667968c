// A compressor's options: set in its own dialog, carried in its state bytes
// into a fresh instance, and refused when the bytes do not parse.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <map>

#include "codec/compressing.h"
#include "codec/frames.h"
#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"

using frames::Layout;
using namespace compressing;

namespace {

// Options pass from a dialog to state bytes and on into another instance here, and two readings
// judge the result: the bytes a handle reports and the packet it makes. Each test opens its own
// handles, talks to them by ICSendMessage and closes them at the end, so no test depends on
// another. The state helper first asks for the size with a null buffer and then fetches that many
// bytes, clamping a negative error code to 0 before it sizes the vector. Dialogs are answered by
// scripts queued on a responder, which must be in place before ICM_CONFIGURE is sent.
std::vector<uint8_t> stateOf(HIC h)
{
    const intptr_t n = ICSendMessage(h, ICM_GETSTATE, 0, 0);
    EXPECT_GT(n, 0);
    std::vector<uint8_t> s(static_cast<size_t>(std::max<intptr_t>(n, 0)));
    EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(s.data()), n), n);
    return s;
}

// One frame is enough for comparing settings, as the same picture goes in each time and only the
// options differ. An empty result means that compression gave no packet.
std::vector<uint8_t> firstPacket(HIC h, Layout l = Layout::Yuy2)
{
    const BITMAPINFOHEADER in = frames::Format(l, W, H);
    const Sequence s = compress(h, in, {frames::MakeFrame(l, W, H, 0)});
    return s.packets.empty() ? std::vector<uint8_t>{} : s.packets[0];
}

struct OptionCase {
    const char* fcc;
    const char* control; // object name in the configuration dialog
    int index;           // the choice set there
};

class CompressorState : public ::testing::TestWithParam<OptionCase> {};

// An option set in the compressor's own dialog survives GETSTATE/SETSTATE
// into a fresh instance, which then compresses as the configured one does.
TEST_P(CompressorState, ConfiguredOptionsCarryOverIntoANewInstance)
{
    const OptionCase c = GetParam();
    const uint32_t fcc = MakeFourCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]);
    HIC plain = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    HIC configured = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    HIC restored = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    ASSERT_TRUE(plain && configured && restored);
    // With -1 the message only asks whether there is a dialog to show, so no script needs to be
    // queued yet.
    ASSERT_EQ(ICSendMessage(configured, ICM_CONFIGURE, -1, 0), ICERR_OK);
    {
        ScopedResponder r;
        r->dialogScripts.push_back([&](QDialog& d) {
            auto* combo = d.findChild<QComboBox*>(c.control);
            // A control that is not found rejects the dialog, and the ICERR_OK expected from
            // ICM_CONFIGURE then fails instead of a null pointer being used.
            if (!combo)
                return int(QDialog::Rejected);
            combo->setCurrentIndex(c.index);
            return int(QDialog::Accepted);
        });
        ASSERT_EQ(ICSendMessage(configured, ICM_CONFIGURE, 0, 0), ICERR_OK);
        ASSERT_EQ(r->dialogTitles.size(), 1u);
    }
    const std::vector<uint8_t> state = stateOf(configured);
    // The index in the case must differ from the default choice, or both states would be equal
    // here.
    EXPECT_NE(state, stateOf(plain));
    // Success is reported as the number of bytes taken; a refusal gives 0.
    EXPECT_EQ(ICSendMessage(restored, ICM_SETSTATE, reinterpret_cast<intptr_t>(state.data()),
                            static_cast<intptr_t>(state.size())),
              static_cast<intptr_t>(state.size()));
    EXPECT_EQ(stateOf(restored), state);

    const auto configuredPacket = firstPacket(configured);
    EXPECT_EQ(firstPacket(restored), configuredPacket);
    // Without this the equality above would prove little: an option that never reached the encoder
    // would give three equal packets.
    EXPECT_NE(firstPacket(plain), configuredPacket);
    ICClose(plain);
    ICClose(configured);
    ICClose(restored);
}

// The code alone names each case, so a code can stand in this list once only.
INSTANTIATE_TEST_SUITE_P(Options, CompressorState,
                         ::testing::Values(OptionCase{"HFYU", "option_pred", 0}, OptionCase{"FFV1", "option_coder", 0},
                                           OptionCase{"FFVH", "option_colour", 2},
                                           OptionCase{"MJPG", "option_chroma", 1},
                                           OptionCase{"ULY2", "option_pred", 1}),
                         [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.fcc); });

TEST(CompressorState, CancelledConfigurationChangesNothing)
{
    HIC h = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    const std::vector<uint8_t> before = stateOf(h);
    ScopedResponder r;
    r->dialogScripts.push_back([](QDialog& d) {
        // The choice is moved before the dialog is rejected, to catch one that applies changes at
        // once. Index 0 is known to alter the FFV1 state from the parameterised case.
        d.findChild<QComboBox*>("option_coder")->setCurrentIndex(0);
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, 0, 0), ICERR_ABORT);
    EXPECT_EQ(stateOf(h), before);
    ICClose(h);
}

TEST(CompressorState, StatesThatDoNotParseAreRefused)
{
    HIC ffv1 = ICOpen(ICTYPE_VIDEO, FourCC("FFV1"), ICMODE_COMPRESS);
    HIC hfyu = ICOpen(ICTYPE_VIDEO, FourCC("HFYU"), ICMODE_COMPRESS);
    const std::vector<uint8_t> good = stateOf(ffv1);
    // The offsets below rely on this length: 12 bytes for the header, index 14, and six back from
    // the end.
    ASSERT_GE(good.size(), 16u);

    std::map<std::string, std::vector<uint8_t>> bad;
    bad["truncated"] = std::vector<uint8_t>(good.begin(), good.end() - 1);
    bad["too long"] = good;
    bad["too long"].push_back(0);
    bad["header only"] = std::vector<uint8_t>(good.begin(), good.begin() + 12);
    // Positions near both ends are tried. Should two coincide, as 14 and size - 6 do for 20 bytes,
    // the map keeps one entry for both.
    for (size_t i : {size_t(0), size_t(5), size_t(9), size_t(14), good.size() - 6, good.size() - 1}) {
        auto flipped = good;
        // Flipping one bit changes the byte whatever its value was.
        flipped[i] ^= 0x20;
        bad["byte " + std::to_string(i) + " changed"] = flipped;
    }
    bad["zeros"] = std::vector<uint8_t>(good.size(), 0);
    for (const auto& [what, state] : bad)
        EXPECT_EQ(ICSendMessage(ffv1, ICM_SETSTATE, reinterpret_cast<intptr_t>(state.data()),
                                static_cast<intptr_t>(state.size())),
                  0)
            << what;
    EXPECT_EQ(ICSendMessage(hfyu, ICM_SETSTATE, reinterpret_cast<intptr_t>(good.data()),
                            static_cast<intptr_t>(good.size())),
              0)
        << "another compressor's state";
    EXPECT_EQ(stateOf(ffv1), good) << "a refused state changes nothing";
    // One byte short is already an error, not a cue to write a part of the state.
    std::vector<uint8_t> small(good.size() - 1);
    EXPECT_EQ(ICSendMessage(ffv1, ICM_GETSTATE, reinterpret_cast<intptr_t>(small.data()),
                            static_cast<intptr_t>(small.size())),
              ICERR_BADSIZE);
    ICClose(ffv1);
    ICClose(hfyu);
}

} // namespace
