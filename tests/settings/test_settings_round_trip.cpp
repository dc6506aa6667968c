// What a save and a load bring back, for every key of the settings file.
#include <algorithm>
#include <functional>
#include <vector>

#include "app/device.h"
#include "platform/capture/capture_registry.h"
#include "settings/disc_list.h"
#include "settings/settings_keys.h"
#include "settings/settings_read.h"
#include "settings/settings_write.h"
#include "settings_fixture.h"

// ---------------------------------------------------------------- save, then load

// One setting of the file: how a test gives it a value, spoils it after the
// save, and proves the load brought it back. Rows whose platform part is not
// there (no capture driver, no codec) say so and are left out.
struct SettingRow {
    // Must be spelled exactly like the key in the settings file, because the last test looks up
    // each key by this text.
    const char* name;
    std::function<bool(SettingsState&)> set; // false: not available here
    // Gives the setting a value different from the one saved, so that a load that skipped the key
    // cannot pass the check.
    std::function<void(SettingsState&)> spoil;
    // Runs after the load. For the capture formats it compares with the bytes that set stored in
    // the fixture.
    std::function<void(SettingsState&)> check;
};

// Holds what the rows share: the table of drivers, and the bytes that some set functions record
// for their check functions to compare. Those lambdas capture this, so the rows must not outlive
// the fixture.
class SettingsRoundTrip : public SettingsState {
protected:
    // Two devices, so the saved one is not simply the first.
    static capture::DriverEntry secondPattern()
    {
        // A copy of the first driver under another name. The names have to differ, since the file
        // identifies a device by its name.
        capture::DriverEntry e = capture::TestPatternEntry();
        e.name = "Second test pattern";
        return e;
    }
    // As a member it is in place before the test body runs and lasts until the fixture is
    // destroyed, so devices can be listed and connected during the whole test.
    capture::ScopedDriverTable drivers_{{{0, capture::TestPatternEntry()}, {1, secondPattern()}}};
    std::vector<SettingRow> rows();
    // Filled when the VIDEOFORMAT and VIDEOCOMP rows are set, and read again by their checks after
    // the load.
    std::string videoFormat_, compressorFormat_, compressorState_;
};

// The order of the rows is part of the test, because they are set from top to bottom: the device
// is connected first, then its video format is recorded, then a compressor is chosen for it, and
// the audio format comes last. In the short rows the comma operator makes the assignment and then
// returns true.
std::vector<SettingRow> SettingsRoundTrip::rows()
{
    return {
        {"TIMELIMIT", [](auto&) { return app->timeLimit = 3723, true; }, [](auto&) { app->timeLimit = 9; },
         [](auto& t) {
             // 3723 seconds are 1:02:03, and the 45296 of the next row are 12:34:56, so hours,
             // minutes and seconds all differ from zero.
             EXPECT_EQ(app->timeLimit, 3723);
             // The limit has to reach the capture setup too, not only the program's own field.
             EXPECT_TRUE(t.sequenceSetup().fLimitEnabled);
             EXPECT_EQ(t.sequenceSetup().wTimeLimit, 3723u);
         }},
        {"STARTTIME", [](auto&) { return app->startTime = 45296, true; }, [](auto&) { app->startTime = -1; },
         [](auto&) { EXPECT_EQ(app->startTime, 45296); }},
        {"FPS", [](auto& t) { return t.setRequestedFrameTime(40000), true; },
         [](auto& t) { t.setRequestedFrameTime(1); },
         [](auto& t) { EXPECT_EQ(t.sequenceSetup().dwRequestMicroSecPerFrame, 40000u); }},
        {"SDROPDETECT", [](auto&) { return app->signalDropCount = 5, true; }, [](auto&) { app->signalDropCount = 0; },
         [](auto&) { EXPECT_EQ(app->signalDropCount, 5u); }},
        {"VU_PEEKDELAY", [](auto&) { return app->vuPeakDelay = 60, true; }, [](auto&) { app->vuPeakDelay = 1; },
         [](auto&) { EXPECT_EQ(app->vuPeakDelay, 60u); }},
        {"PAUDIOOFS", [](auto&) { return app->audioOffsetFrames = -12, true; },
         [](auto&) { app->audioOffsetFrames = 0; }, [](auto&) { EXPECT_EQ(app->audioOffsetFrames, -12); }},
        {"CONFIG",
         [](auto&) {
             // Mixes named bits with a high one, 0x40000000, to show that the upper part of the
             // number is not lost on the way through the file.
             app->stateFlags.Assign(SF_AUDIO | SF_NAMES_83 | SF_STATUS_TOP | SF_FORCE_KEY | SF_RESUME | SF_CAPTURE_SET |
                                    0x40000000u);
             return true;
         },
         [](auto&) { app->stateFlags.Assign(SF_OVERLAY); },
         [](auto& t) {
             // Connecting a device may switch overlay to preview.
             EXPECT_EQ(app->stateFlags.Get() & ~(SF_OVERLAY | SF_PREVIEW), SF_AUDIO | SF_NAMES_83 | SF_STATUS_TOP |
                                                                               SF_FORCE_KEY | SF_RESUME |
                                                                               SF_CAPTURE_SET | 0x40000000u);
             // SF_AUDIO is among the loaded bits, so the capture setup must have audio switched
             // on.
             EXPECT_TRUE(t.sequenceSetup().fCaptureAudio);
         }},
        {"PCONFIG", [](auto&) { return app->playerFlags = 0x00000104u, true; }, [](auto&) { app->playerFlags = 8; },
         [](auto&) { EXPECT_EQ(app->playerFlags, 0x00000104u); }},
        {"LPFILE", [](auto&) { return CopyField(app->lastPlayPath, "/srv/video/*.avi"), true; },
         [](auto&) { app->lastPlayPath[0] = 0; }, [](auto&) { EXPECT_STREQ(app->lastPlayPath, "/srv/video/*.avi"); }},
        {"FSIZE", [](auto&) { return app->maxFileSizeMb = 650, true; }, [](auto&) { app->maxFileSizeMb = 2048; },
         [](auto&) {
             EXPECT_EQ(app->maxFileSizeMb, 650u);
             // Worked out from the file size and not saved itself: 650 MB less 4 MB gives
             // 677380096 bytes.
             EXPECT_EQ(app->segmentDataLimit, 650u * 1048576u - 4194304u);
         }},
        {"AINTERLEAVE", [](auto&) { return app->audioInterleave = 300000, true; },
         [](auto&) { app->audioInterleave = 0; }, [](auto&) { EXPECT_EQ(app->audioInterleave, 300000u); }},
        {"DISC",
         [](auto& t) {
             // The folders must exist before the load, which measures the free space where each
             // path points. The files themselves are not needed.
             CreateFolders(t.dir.file("disc1"));
             CreateFolders(t.dir.file("disc2"));
             app->discCount = 2;
             app->discs[0] = DiscEntry{};
             // 0 stands for the whole disc, and the second entry has a real budget, so both
             // meanings make the trip.
             app->discs[0].mbToUse = 0;
             CopyField(app->discs[0].path, t.dir.file("disc1/capture.avi").c_str());
             app->discs[1] = DiscEntry{};
             // 1 MB is small enough that the load has no reason to lower it to the free space,
             // which would spoil the comparison.
             app->discs[1].mbToUse = 1;
             CopyField(app->discs[1].path, t.dir.file("disc2/take.avi").c_str());
             return true;
         },
         [](auto&) {
             app->discCount = 1;
             CopyField(app->discs[0].path, "/elsewhere.avi");
         },
         [](auto& t) {
             // Stops the row if the count is wrong, so the second entry is not examined when it
             // was not loaded.
             ASSERT_EQ(app->discCount, 2);
             EXPECT_EQ(app->discs[0].path, t.dir.file("disc1/capture.avi"));
             EXPECT_EQ(app->discs[0].mbToUse, 0u);
             EXPECT_EQ(app->discs[1].path, t.dir.file("disc2/take.avi"));
             EXPECT_EQ(app->discs[1].mbToUse, 1u);
             // The file holds only the budget and the path. These two fields were cleared when the
             // entry was set, so values above 0 must have been measured.
             EXPECT_GT(app->discs[1].mbFree, 0u) << "the space is measured on loading";
             EXPECT_GT(app->discs[1].bytesPerSector, 0u);
         }},
        {"PFILE",
         [](auto&) {
             app->playFileCount = 3;
             for (int i = 0; i < 3; ++i)
                 CopyField(app->playList[i].path, ("/srv/video/rec.0" + std::to_string(i) + ".avi").c_str());
             return true;
         },
         [](auto&) { app->playFileCount = 0; },
         [](auto&) {
             ASSERT_EQ(app->playFileCount, 3);
             EXPECT_STREQ(app->playList[2].path, "/srv/video/rec.02.avi");
         }},
        {"LAST_INI", [](auto&) { return CopyField(app->settingsPath, "/srv/keldar/last.ini"), true; },
         [](auto&) { app->settingsPath[0] = 0; },
         [](auto&) { EXPECT_STREQ(app->settingsPath, "/srv/keldar/last.ini"); }},
        {"DEVICE",
         [](auto&) { return EnumerateDevices(false) == 0 && app->deviceCount > 1 && ConnectDevice(1, false) == 0; },
         [](auto&) { ConnectDevice(0, false); }, [](auto&) { EXPECT_EQ(app->currentDevice, 1); }},
        {"VIDEOFORMAT",
         [this](auto&) {
             // Connects a device only if none is connected yet. After the DEVICE row that is
             // normally device 1, and connecting device 0 here would undo that row.
             if (EnumerateDevices(false) != 0 || (app->currentDevice == -1 && ConnectDevice(0, false) != 0))
                 return false;
             const uint32_t n = capGetVideoFormatSize(app->captureWindow);
             if (n == 0)
                 return false;
             // The buffer takes the size the driver reported, as a format can be longer than its
             // plain header.
             videoFormat_.assign(n, 0);
             capGetVideoFormat(app->captureWindow, reinterpret_cast<BITMAPINFO*>(videoFormat_.data()), n);
             return true;
         },
         [](auto&) {},
         [this](auto&) {
             // Asks for the size again instead of reusing the old one, so a format of another
             // length shows up as a difference.
             std::string now(capGetVideoFormatSize(app->captureWindow), 0);
             capGetVideoFormat(app->captureWindow, reinterpret_cast<BITMAPINFO*>(now.data()),
                               static_cast<uint32_t>(now.size()));
             EXPECT_EQ(now, videoFormat_);
         }},
        {"VIDEOCOMP",
         [this](auto&) {
             // A compressor is saved with a video format and restored only
             // with both of its blobs.
             if (capGetVideoFormatSize(app->captureWindow) == 0 || FetchCaptureFormat() != 0)
                 return false;
             // Starts from zeroes, so the fields not set below hold no stray values.
             COMPVARS chosen{};
             chosen.fccType = ICTYPE_VIDEO;
             chosen.fccHandler = FourCC("MJPG");
             chosen.lKey = 15;
             chosen.lQ = 7500;
             chosen.dwFlags = ICMF_COMPVARS_VALID;
             // Opened for compression. Without such a codec the handle is null and the row is left
             // out.
             chosen.hic = ICOpen(chosen.fccType, chosen.fccHandler, ICMODE_COMPRESS);
             if (!chosen.hic)
                 return false;
             COMPVARS snapshot;
             // Takes over the choice in a form that can be reopened, so the codec opened here can
             // be closed before the program opens its own.
             SnapshotCompressor(&chosen, &snapshot);
             ICClose(chosen.hic);
             ReopenCompressor(&snapshot);
             // The state buffer of the snapshot belongs to this function and is released once the
             // reopening is done with it.
             VirtualFree(snapshot.lpState);
             const COMPVARS& c = app->compressor;
             // Without both the open codec and its output format there is nothing complete to
             // save, so the row counts as unavailable.
             if (!c.hic || !c.lpbiOut)
                 return false;
             // Copies as many bytes as the header gives for its own size.
             compressorFormat_.assign(reinterpret_cast<const char*>(c.lpbiOut), c.lpbiOut->bmiHeader.biSize);
             // Asked without a buffer, the codec answers with the number of bytes its state needs.
             // The second call below then fills the string.
             compressorState_.assign(static_cast<size_t>(ICSendMessage(c.hic, ICM_GETSTATE, 0, 0)), 0);
             if (compressorState_.empty())
                 return false;
             ICSendMessage(c.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(compressorState_.data()),
                           static_cast<intptr_t>(compressorState_.size()));
             return true;
         },
         [](auto&) { CloseCompressor(); },
         [this](auto&) {
             const COMPVARS& c = app->compressor;
             // The spoiling closed the compressor, so an open handle here must come from the load.
             ASSERT_NE(c.hic, nullptr);
             EXPECT_EQ(c.fccHandler, FourCC("MJPG"));
             EXPECT_EQ(c.lKey, 15);
             EXPECT_EQ(c.lQ, 7500);
             ASSERT_NE(c.lpbiOut, nullptr);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.lpbiOut), compressorFormat_.size()),
                       compressorFormat_);
             // Read from the codec itself and not from a stored copy, which proves that the saved
             // state was handed to the reopened codec.
             std::string state(compressorState_.size(), 0);
             ICSendMessage(c.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(state.data()),
                           static_cast<intptr_t>(state.size()));
             EXPECT_EQ(state, compressorState_);
         }},
        // Last: connecting a device (above) takes the device's audio format.
        {"WAVEFORMAT",
         [](auto& t) { return t.holdWaveFormat(0x11, 2, 32000, 4, std::string("\x02\x00\xf9\x07", 4)), true; },
         [](auto& t) { t.holdWaveFormat(WAVE_FORMAT_PCM, 1, 8000, 8); },
         [](auto&) {
             ASSERT_NE(app->waveFormat, nullptr);
             // 18 bytes of header and the 4 extra bytes.
             EXPECT_EQ(app->waveFormatSize, 22u);
             EXPECT_EQ(app->waveFormat->wFormatTag, 0x11);
             EXPECT_EQ(app->waveFormat->nSamplesPerSec, 32000u);
             // The extra bytes start right after the 18-byte header. The length is given to
             // std::string because the second byte is 0 and would otherwise end the text.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(app->waveFormat) + 18, 4),
                       std::string("\x02\x00\xf9\x07", 4));
         }},
    };
}

// All rows are set before the one save and spoiled before the one load, so the test also notices a
// setting that disturbs another on the way.
TEST_F(SettingsRoundTrip, SaveThenLoadRestoresEverySetting)
{
    // Has to stay alive and unchanged until the end, as active holds pointers into it.
    auto table = rows();
    std::vector<const SettingRow*> active;
    for (const auto& row : table) {
        // Only rows that could be set are spoiled and checked later. The others are named in the
        // output, so a gap in the test can be seen.
        if (row.set(*this))
            active.push_back(&row);
        else
            std::printf("[  NOTE    ] %s: not available without a capture driver or codec here\n", row.name);
    }
    ASSERT_EQ(SaveSettings(dir.file("round.ini").c_str()), 0);
    for (const auto* row : active)
        row->spoil(*this);
    ASSERT_EQ(LoadSettings(dir.file("round.ini").c_str()), 0);
    // A file the program wrote itself must load without one complaint.
    EXPECT_TRUE(responder->messages.empty());
    for (const auto* row : active) {
        SCOPED_TRACE(row->name);
        row->check(*this);
    }
}

// Fails as soon as a key with a reader is added to the settings without a row in the table above.
TEST_F(SettingsRoundTrip, EveryKeyThatIsReadHasARow)
{
    // Building the rows runs none of their functions, so this test needs no device or codec.
    const auto table = rows();
    for (const auto& key : settings_file::SettingsKeys) {
        if (!key.read)
            continue; // written for the reader of the file only
        EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const SettingRow& row) {
            // Compares the characters, since the two names are separate strings and their
            // addresses say nothing.
            return std::strcmp(row.name, key.name) == 0;
        })) << key.name;
    }
}
