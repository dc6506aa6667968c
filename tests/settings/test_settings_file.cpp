// The settings file: what is written byte for byte, what a save and a load
// bring back, how each line is read, the LAST_INI hand-over and the menu
// flows.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/device.h"
#include "platform/capture/capture_registry.h"
#include "settings/choose_file.h"
#include "settings/disc_list.h"
#include "settings_fixture.h"
#include "version.h"

namespace {

// Puts CRLF after each line, the last one too. Cases about a missing final line end, such as
// NoLineEndAtTheEnd, therefore pass a plain string instead.
std::string crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

// Cuts the source path at its last slash, so the data folder is looked for beside this source
// file. The path is the one the compiler was given: if that was relative, it is resolved against
// the working directory of the test run.
std::string referenceFile(const char* name)
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

} // namespace

using SettingsFile = SettingsState;

TEST_F(SettingsFile, FixedStateIsWrittenByteForByte)
{
    CopyField(app->settingsPath, "/srv/keldar/other.ini");
    app->devices[0].driverIndex = 0;
    CopyField(app->devices[0].description, "Test pattern generator");
    app->currentDevice = 0;
    app->timeLimit = 5400;
    app->startTime = 81000;
    setRequestedFrameTime(33367);
    app->signalDropCount = 7;
    app->vuPeakDelay = 12;
    app->audioOffsetFrames = -3;
    // Saved options are mixed with run-time bits such as SF_QUIT and SF_MENU_READY, and with the
    // top bit, so the CONFIG line in the reference also pins the mask that is applied on writing.
    app->stateFlags.Assign(SF_OVERLAY | SF_CAPTURE_SET | SF_AUDIO | SF_SECTOR_ALIGN | SF_QUIT | SF_MENU_READY |
                           SF_VU_METER | 0x80000000u);
    // Without those two bits, 0x80000012 is written as 2.
    app->playerFlags = 0x80000012u; // the top bit and bit 4 are never saved
    CopyField(app->lastPlayPath, "/srv/video/*.avi");
    app->maxFileSizeMb = 4096;
    // The remainder below a thousand is dropped rather than rounded: 250999 becomes 250 in the
    // file.
    app->audioInterleave = 250999; // written in whole thousands
    holdWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16, "xy"); // PCM: cbSize goes to 0
    app->discCount = 2;
    // A budget of 0 means all of the disc's free space, while 3000 is an explicit number of
    // megabytes. The reference holds one line of each kind.
    app->discs[0].mbToUse = 0;
    CopyField(app->discs[0].path, "/srv/disc1/capture.avi");
    app->discs[1].mbToUse = 3000;
    CopyField(app->discs[1].path, "/srv/disc2/take.avi");
    app->playFileCount = 2;
    CopyField(app->playList[0].path, "/srv/video/capture.00.avi");
    CopyField(app->playList[1].path, "/srv/video/capture.01.avi");

    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);

    std::string expected = ReadWholeFile(referenceFile("fixed_state.ini"));
    ASSERT_FALSE(expected.empty()) << "reference file missing";
    // The reference carries a token of nine characters in place of the version, so a new version
    // number needs no new reference file. If the token were missing, find would give npos and
    // replace would throw, which fails the test.
    expected.replace(expected.find("@VERSION@"), 9, KELDAR_VERSION);
    EXPECT_EQ(ReadWholeFile(dir.file("saved.ini")), expected);
    // The format held in memory is checked as well as the text: no extra bytes are counted in it
    // once the save is done.
    EXPECT_EQ(app->waveFormat->cbSize, 0);
}

TEST_F(SettingsFile, OptionalLinesAreLeftOutWhenThereIsNothingToWrite)
{
    // settingsPath equal to the default, no device, no audio format, no
    // compressor: none of their lines.
    CopyField(app->settingsPath, app->defaultSettingsPath);
    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);
    const std::string text = ReadWholeFile(dir.file("saved.ini"));
    // The line feed before PFILE matters. LPFILE is written even when it is empty and contains the
    // same five letters, so a search for the bare key would find it.
    for (const char* key : {"LAST_INI", "DEVICE", "WAVEFORMAT", "VIDEOFORMAT", "VIDEOCOMP", "\nPFILE"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_NE(text.find("LPFILE = \r\n"), std::string::npos) << "an empty LPFILE is still written";
}

TEST_F(SettingsFile, NonPcmAudioFormatCarriesItsExtraBytesAsUpperCaseHex)
{
    // The length 4 is given because the third byte is zero. Built from the literal alone, the
    // string would end after two bytes and the NUL would never reach the hex output.
    holdWaveFormat(2, 1, 22050, 4, std::string("\x01\xab\x00\xff", 4));
    // The byte rate and block size are not arguments of holdWaveFormat, so they are set here to
    // the values expected as the fourth and fifth numbers of the line.
    app->waveFormat->nAvgBytesPerSec = 11025;
    app->waveFormat->nBlockAlign = 256;
    ASSERT_EQ(SaveSettings(dir.file("saved.ini").c_str()), 0);
    // The two fours before the hex are the bits per sample and the count of extra bytes. The hex
    // is two digits per byte with no separators, so 4 bytes give 8 digits.
    EXPECT_NE(ReadWholeFile(dir.file("saved.ini")).find("WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 4, 01AB00FF\r\n"),
              std::string::npos);
}

TEST_F(SettingsFile, CannotCreateIsMinusOneWithoutMessage)
{
    // SaveSettings reports failure only by its result. The message to the user comes from the menu
    // commands that call it, as the failed-save tests further down show.
    EXPECT_EQ(SaveSettings(dir.file("no/such/folder/x.ini").c_str()), -1);
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(SettingsFile, DefaultFileFolderIsMadeOnFirstSave)
{
    // Neither config nor config/keldar exists yet. Missing folders are created for the default
    // path, in contrast to the arbitrary path in the test above, where a missing folder makes the
    // save fail.
    CopyField(app->defaultSettingsPath, dir.file("config/keldar/keldar.ini").c_str());
    ASSERT_EQ(SaveSettings(app->defaultSettingsPath), 0);
    EXPECT_TRUE(FileExists(app->defaultSettingsPath));
}

// ---------------------------------------------------------------- save, then load

// One setting of the file: how a test gives it a value, spoils it after the
// save, and proves the load brought it back. Rows whose platform part is not
// there (no capture driver, no codec) say so and are left out.
struct SettingRow {
    const char* name;
    std::function<bool(SettingsState&)> set; // false: not available here
    std::function<void(SettingsState&)> spoil;
    std::function<void(SettingsState&)> check;
};

class SettingsRoundTrip : public SettingsState {
protected:
    // Two devices, so the saved one is not simply the first.
    static capture::DriverEntry secondPattern()
    {
        // Only the name differs from the first entry, so the two devices behave alike and are told
        // apart by name.
        capture::DriverEntry e = capture::TestPatternEntry();
        e.name = "Second test pattern";
        return e;
    }
    // A member rather than a local of the test, so both entries stay registered while the row
    // functions enumerate and connect devices.
    capture::ScopedDriverTable drivers_{{{0, capture::TestPatternEntry()}, {1, secondPattern()}}};
    std::vector<SettingRow> rows();
    // Byte copies taken by the VIDEOFORMAT and VIDEOCOMP rows when they set their value and
    // compared after the load. They live in the fixture because set and check are separate lambdas
    // that share only this object.
    std::string videoFormat_, compressorFormat_, compressorState_;
};

// The order of the rows is part of the test. DEVICE connects before VIDEOFORMAT reads the device's
// format, VIDEOCOMP needs that format, and WAVEFORMAT follows them all. In the short rows the
// comma operator does the assignment and then returns true, meaning that the row is available.
std::vector<SettingRow> SettingsRoundTrip::rows()
{
    return {
        {"TIMELIMIT", [](auto&) { return app->timeLimit = 3723, true; }, [](auto&) { app->timeLimit = 9; },
         [](auto& t) {
             EXPECT_EQ(app->timeLimit, 3723);
             // Loading must also carry the limit into the capture window's sequence setup.
             // Restoring the app field alone would not make a capture stop in time.
             EXPECT_TRUE(t.sequenceSetup().fLimitEnabled);
             EXPECT_EQ(t.sequenceSetup().wTimeLimit, 3723u);
         }},
        {"STARTTIME", [](auto&) { return app->startTime = 45296, true; }, [](auto&) { app->startTime = -1; },
         [](auto&) { EXPECT_EQ(app->startTime, 45296); }},
        {"FPS", [](auto& t) { return t.setRequestedFrameTime(40000), true; },
         [](auto& t) { t.setRequestedFrameTime(1); },
         [](auto& t) { EXPECT_EQ(t.sequenceSetup().dwRequestMicroSecPerFrame, 40000u); }},
        {"SDROPDETECT", [](auto&) { return app->signalDropCount = 5, true; },
         [](auto&) { app->signalDropCount = 0; }, [](auto&) { EXPECT_EQ(app->signalDropCount, 5u); }},
        {"VU_PEEKDELAY", [](auto&) { return app->vuPeakDelay = 60, true; }, [](auto&) { app->vuPeakDelay = 1; },
         [](auto&) { EXPECT_EQ(app->vuPeakDelay, 60u); }},
        {"PAUDIOOFS", [](auto&) { return app->audioOffsetFrames = -12, true; },
         [](auto&) { app->audioOffsetFrames = 0; }, [](auto&) { EXPECT_EQ(app->audioOffsetFrames, -12); }},
        {"CONFIG",
         [](auto&) {
             // Bits that belong in the file, plus 0x40000000, which shows that a high bit is saved
             // too. Only the top bit is left out, as in the byte for byte test.
             app->stateFlags.Assign(SF_AUDIO | SF_NAMES_83 | SF_STATUS_TOP | SF_FORCE_KEY | SF_RESUME |
                                    SF_CAPTURE_SET | 0x40000000u);
             return true;
         },
         [](auto&) { app->stateFlags.Assign(SF_OVERLAY); },
         [](auto& t) {
             // Connecting a device may switch overlay to preview.
             EXPECT_EQ(app->stateFlags.Get() & ~(SF_OVERLAY | SF_PREVIEW),
                       SF_AUDIO | SF_NAMES_83 | SF_STATUS_TOP | SF_FORCE_KEY | SF_RESUME | SF_CAPTURE_SET |
                           0x40000000u);
             // SF_AUDIO has a counterpart in the sequence setup, which the load has to bring into
             // line with the flag.
             EXPECT_TRUE(t.sequenceSetup().fCaptureAudio);
         }},
        {"PCONFIG", [](auto&) { return app->playerFlags = 0x00000104u, true; }, [](auto&) { app->playerFlags = 8; },
         [](auto&) { EXPECT_EQ(app->playerFlags, 0x00000104u); }},
        {"LPFILE", [](auto&) { return CopyField(app->lastPlayPath, "/srv/video/*.avi"), true; },
         [](auto&) { app->lastPlayPath[0] = 0; }, [](auto&) { EXPECT_STREQ(app->lastPlayPath, "/srv/video/*.avi"); }},
        {"FSIZE", [](auto&) { return app->maxFileSizeMb = 650, true; }, [](auto&) { app->maxFileSizeMb = 2048; },
         [](auto&) {
             EXPECT_EQ(app->maxFileSizeMb, 650u);
             // The segment limit is derived from the file size: 650 MB is 681574400 bytes, less
             // 4194304 (4 MiB), which gives 677380096.
             EXPECT_EQ(app->segmentDataLimit, 650u * 1048576u - 4194304u);
         }},
        {"AINTERLEAVE", [](auto&) { return app->audioInterleave = 300000, true; },
         [](auto&) { app->audioInterleave = 0; }, [](auto&) { EXPECT_EQ(app->audioInterleave, 300000u); }},
        {"DISC",
         [](auto& t) {
             // The folders must exist because loading measures the disc space at each path.
             CreateFolders(t.dir.file("disc1"));
             CreateFolders(t.dir.file("disc2"));
             app->discCount = 2;
             app->discs[0] = DiscEntry{};
             // Starting from an empty entry keeps measurements of an earlier disc out of the
             // fields that the check looks at.
             app->discs[0].mbToUse = 0;
             CopyField(app->discs[0].path, t.dir.file("disc1/capture.avi").c_str());
             app->discs[1] = DiscEntry{};
             // One megabyte is small enough to survive the load, which lowers a budget to the free
             // space when it asks for more. A large number here would make the result depend on
             // the machine.
             app->discs[1].mbToUse = 1;
             CopyField(app->discs[1].path, t.dir.file("disc2/take.avi").c_str());
             return true;
         },
         [](auto&) {
             app->discCount = 1;
             CopyField(app->discs[0].path, "/elsewhere.avi");
         },
         [](auto& t) {
             // ASSERT returns from this lambda only, so a wrong count skips the entry checks below
             // while the remaining rows are still checked.
             ASSERT_EQ(app->discCount, 2);
             EXPECT_EQ(app->discs[0].path, t.dir.file("disc1/capture.avi"));
             EXPECT_EQ(app->discs[0].mbToUse, 0u);
             EXPECT_EQ(app->discs[1].path, t.dir.file("disc2/take.avi"));
             EXPECT_EQ(app->discs[1].mbToUse, 1u);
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
             // A device that is already connected, normally by the DEVICE row, is kept. Device 0
             // is connected only when there is none, so this row does not undo the choice made
             // above.
             if (EnumerateDevices(false) != 0 || (app->currentDevice == -1 && ConnectDevice(0, false) != 0))
                 return false;
             // The size is asked for first because the format is a header with optional data
             // behind it. A size of 0 means there is no format to save, and the row is left out.
             const uint32_t n = capGetVideoFormatSize(app->captureWindow);
             if (n == 0)
                 return false;
             videoFormat_.assign(n, 0);
             capGetVideoFormat(app->captureWindow, reinterpret_cast<BITMAPINFO*>(videoFormat_.data()), n);
             return true;
         },
         [](auto&) {},
         [this](auto&) {
             // The size is queried again instead of reusing the saved one, so a format that came
             // back longer or shorter fails the comparison too.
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
             // The values are picked to be recognisable after the load: key frame interval 15,
             // quality 7500 and the MJPG handler.
             COMPVARS chosen{};
             chosen.fccType = ICTYPE_VIDEO;
             chosen.fccHandler = FourCC("MJPG");
             chosen.lKey = 15;
             chosen.lQ = 7500;
             chosen.dwFlags = ICMF_COMPVARS_VALID;
             chosen.hic = ICOpen(chosen.fccType, chosen.fccHandler, ICMODE_COMPRESS);
             if (!chosen.hic)
                 return false;
             // The codec opened above serves only to fill the snapshot and is closed before
             // ReopenCompressor sets up app->compressor from it. The state block in the snapshot
             // belongs to this code and is freed only after the reopening has used it.
             COMPVARS snapshot;
             SnapshotCompressor(&chosen, &snapshot);
             ICClose(chosen.hic);
             ReopenCompressor(&snapshot);
             VirtualFree(snapshot.lpState);
             // Reopening can leave the compressor without a handle or an output format. With
             // either missing there would be nothing to compare after the load, so the row counts
             // as not available.
             const COMPVARS& c = app->compressor;
             if (!c.hic || !c.lpbiOut)
                 return false;
             // Only the first biSize bytes, the bitmap header, are kept and compared. Any data
             // behind the header is not covered.
             compressorFormat_.assign(reinterpret_cast<const char*>(c.lpbiOut), c.lpbiOut->bmiHeader.biSize);
             // ICM_GETSTATE without a buffer returns the size of the state; the second call below
             // fills a buffer of that size. A codec without state leaves the row out, since a
             // compressor is restored only with both blobs.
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
             // The row's spoil closed the compressor, so a handle here can only come from the
             // load.
             ASSERT_NE(c.hic, nullptr);
             EXPECT_EQ(c.fccHandler, FourCC("MJPG"));
             EXPECT_EQ(c.lKey, 15);
             EXPECT_EQ(c.lQ, 7500);
             ASSERT_NE(c.lpbiOut, nullptr);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.lpbiOut), compressorFormat_.size()),
                       compressorFormat_);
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
             // 18 bytes of fixed format fields plus 4 extra bytes.
             EXPECT_EQ(app->waveFormatSize, 22u);
             EXPECT_EQ(app->waveFormat->wFormatTag, 0x11);
             EXPECT_EQ(app->waveFormat->nSamplesPerSec, 32000u);
             // The extra bytes begin directly behind the 18 fixed ones. The explicit length is
             // needed because the second of them is zero.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(app->waveFormat) + 18, 4),
                       std::string("\x02\x00\xf9\x07", 4));
         }},
    };
}

TEST_F(SettingsRoundTrip, SaveThenLoadRestoresEverySetting)
{
    auto table = rows();
    // The pointers refer to elements of table, which therefore has to stay alive and must not grow
    // or be reordered until the last check has run.
    std::vector<const SettingRow*> active;
    for (const auto& row : table) {
        // An unavailable row is printed and passed over rather than failed, so the test also runs
        // on machines without a codec. Its spoil and check are skipped along with it.
        if (row.set(*this))
            active.push_back(&row);
        else
            std::printf("[  NOTE    ] %s: not available without a capture driver or codec here\n", row.name);
    }
    ASSERT_EQ(SaveSettings(dir.file("round.ini").c_str()), 0);
    // All values are spoiled before the load, so a setting that is not read back shows its spoiled
    // value instead of passing by accident.
    for (const auto* row : active)
        row->spoil(*this);
    ASSERT_EQ(LoadSettings(dir.file("round.ini").c_str()), 0);
    EXPECT_TRUE(responder->messages.empty());
    for (const auto* row : active) {
        // Puts the name of the row into each failure message. The checks share this one loop and
        // would otherwise be hard to tell apart.
        SCOPED_TRACE(row->name);
        row->check(*this);
    }
}

// ---------------------------------------------------------------- reading rules

struct ReadCase {
    const char* name;
    // A std::string, so that a case can hold a NUL byte. NulEndsTheLineText passes the length 24
    // explicitly: 10 characters, the NUL, 11 more and the line end of 2.
    std::string text;
    int result;
    // May be nullptr when the result and the message are all that the case is about.
    std::function<void(SettingsState&)> check;
};

class SettingsReading : public SettingsState, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsReading, Case)
{
    const ReadCase& c = GetParam();
    // Starting values that differ from the defaults of the reader, so a case can tell a setting
    // that was kept from one that was reset. AbsentLinesKeepCurrentValues and several others rely
    // on these exact numbers.
    app->timeLimit = 77;
    app->startTime = 88;
    app->maxFileSizeMb = 700;
    CopyField(app->lastPlayPath, "/before/*.avi");
    // SF_PLAYING and SF_SIGNAL_LOST are set so that cases can show a load clearing them, SF_QUIT
    // and SF_MENU_READY to show them surviving, and SF_RESUME as a saved option that a CONFIG line
    // replaces.
    app->stateFlags.Assign(SF_QUIT | SF_PLAYING | SF_SIGNAL_LOST | SF_MENU_READY | SF_RESUME);
    setRequestedFrameTime(50000);
    EXPECT_EQ(load(c.text), c.result);
    if (c.result == 0) {
        EXPECT_TRUE(responder->messages.empty());
    } else {
        // A failed read gives exactly one message, however many lines are left. ASSERT protects
        // the index in the checks below.
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text, ReadProblem);
        EXPECT_EQ(responder->messages[0].caption, "error reading settings");
        // The mask 0xF0 selects the icon bits of the message box style, leaving its buttons and
        // other options open.
        EXPECT_EQ(responder->messages[0].style & 0xF0, MB_ICONERROR);
    }
    if (c.check)
        c.check(*this);
}

std::string disc(const char* path) { return std::string("DISC = 0, ") + path; }

// Each name becomes part of a test name, so it must be unique and use only letters and digits. The
// size cases pin a range of 50 to 4096: 20 is raised to 50, 5000 is cut to 4096, and -1 is read as
// a huge unsigned number and also ends at 4096. AINTERLEAVE is given in thousands and held between
// 50000 and 1000000 in the same way.
const ReadCase readCases[] = {
    {"KeysNeedBlanksAndUpperCase", crlf({"TIMELIMIT=5", "timelimit = 6", "FSIZE  = 60", " FSIZE = 61"}), 0,
     [](auto&) {
         // Four near misses: no blanks around the sign, a lower-case key, two blanks before the
         // sign and a leading blank. Such lines are passed over silently, so the values set before
         // the load remain.
         EXPECT_EQ(app->timeLimit, 77);
         EXPECT_EQ(app->maxFileSizeMb, 700u);
     }},
    {"TimeLimitZeroIsNoLimit", crlf({"TIMELIMIT = 0"}), 0,
     [](auto& t) {
         // In memory, no limit is -1 and not 0, and the enable flag in the sequence setup is
         // cleared with it.
         EXPECT_EQ(app->timeLimit, -1);
         EXPECT_FALSE(t.sequenceSetup().fLimitEnabled);
     }},
    {"LastLineOfAKeyWins", crlf({"FSIZE = 100", "FSIZE = 200 MB"}), 0,
     [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 200u); }},
    {"FileSizeBelowLimit", crlf({"FSIZE = 20"}), 0, [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 50u); }},
    {"FileSizeAboveLimit", crlf({"FSIZE = 5000"}), 0, [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 4096u); }},
    {"FileSizeNegativeIsHuge", crlf({"FSIZE = -1"}), 0, [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 4096u); }},
    {"InterleaveBelowLimit", crlf({"AINTERLEAVE = 20"}), 0, [](auto&) { EXPECT_EQ(app->audioInterleave, 50000u); }},
    {"InterleaveNegative", crlf({"AINTERLEAVE = -5"}), 0, [](auto&) { EXPECT_EQ(app->audioInterleave, 1000000u); }},
    {"ReaderDefaults", crlf({"VERSION = 9"}), 0,
     [](auto&) {
         // These five settings go back to fixed defaults when their line is absent, even though
         // the load succeeds. The next case lists settings that keep their value instead, so a new
         // setting has to be placed in one group or the other.
         EXPECT_EQ(app->audioInterleave, 500000u);
         EXPECT_EQ(app->signalDropCount, 20u);
         EXPECT_EQ(app->vuPeakDelay, 3u);
         EXPECT_EQ(app->audioOffsetFrames, 0);
         EXPECT_EQ(app->playerFlags, 0u);
     }},
    {"AbsentLinesKeepCurrentValues", crlf({"VERSION = 9"}), 0,
     [](auto& t) {
         // Nothing in the text names these settings, so the numbers are the ones the test body put
         // there before loading.
         EXPECT_EQ(app->timeLimit, 77);
         EXPECT_EQ(app->startTime, 88);
         EXPECT_EQ(app->maxFileSizeMb, 700u);
         EXPECT_EQ(t.sequenceSetup().dwRequestMicroSecPerFrame, 50000u);
         EXPECT_TRUE(app->stateFlags.Test(SF_RESUME)) << "no CONFIG line keeps the saved bits";
         EXPECT_EQ(app->discCount, 1) << "no DISC line restores the default disc";
         EXPECT_STREQ(app->discs[0].path, app->defaultCapturePath);
     }},
    {"ConfigAllBits", crlf({"CONFIG = -1"}), 0,
     [](auto&) {
         // The -1 sets every bit, but only those in StateFlagsSavedMask are taken from the file.
         // SF_QUIT and SF_MENU_READY are there because they were set before the load. The next
         // case is the reverse: 16416 is 16384 + 32, two run-time bits, and neither the number nor
         // the earlier SF_RESUME leaves a saved bit set.
         EXPECT_EQ(app->stateFlags.Get(), StateFlagsSavedMask | SF_QUIT | SF_MENU_READY);
         EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_SIGNAL_LOST));
     }},
    {"ConfigRunTimeBitsIgnored", crlf({"CONFIG = 16416"}), 0, // SF_ERROR | SF_QUIT
     [](auto&) { EXPECT_EQ(app->stateFlags.Get(), SF_QUIT | SF_MENU_READY); }},
    {"EmptyLastPlayPathKeepsIt", crlf({"LPFILE = \t "}), 0,
     [](auto&) { EXPECT_STREQ(app->lastPlayPath, "/before/*.avi"); }},
    {"LastPlayPathTrimmed", crlf({"LPFILE =  \t/new/*.avi \t"}), 0,
     [](auto&) { EXPECT_STREQ(app->lastPlayPath, "/new/*.avi"); }},
    {"EmptyPlayFileIsAProblem", crlf({"PFILE = /a.avi", "PFILE = "}), -1,
     [](auto&) {
         EXPECT_EQ(app->playFileCount, 1) << "what was read before the problem stays";
     }},
    {"DiscWithoutCommaIsAProblem", crlf({"DISC = 0 /srv/capture.avi"}), -1, nullptr},
    {"DiscWithoutRootIsAProblem", crlf({"DISC = 0, capture.avi"}), -1, nullptr},
    {"DiscWithoutNumberIsAProblem", crlf({"DISC = , /srv/capture.avi"}), -1, nullptr},
    {"DiscSkipsOneCharacterAfterTheComma", crlf({"DISC = 0,X/srv/capture.avi"}), 0,
     [](auto&) { EXPECT_STREQ(app->discs[0].path, "/srv/capture.avi"); }},
    {"DiscCommaAtTheEndHasNoPath", "DISC = 0,", -1, nullptr},
    {"NumberMissingIsAProblem", crlf({"TIMELIMIT = none"}), -1, nullptr},
    {"UnknownDeviceSetsOverlay", crlf({"DEVICE = No such camera"}), -1,
     [](auto&) { EXPECT_TRUE(app->stateFlags.Test(SF_OVERLAY)); }},
    {"LastIniEmptyIsAProblem", crlf({"LAST_INI = \t"}), -1, nullptr},
    {"PcmFormatCarriesNoExtraBytes", crlf({"WAVEFORMAT = 1, 2, 48000, 192000, 4, 16, 22, "}), 0,
     [](auto&) {
         // The line announces 22 extra bytes and gives none. For the PCM tag the count is ignored,
         // so this is no reading problem and the format held is the bare 18 bytes.
         ASSERT_NE(app->waveFormat, nullptr);
         EXPECT_EQ(app->waveFormatSize, 18u);
         EXPECT_EQ(app->waveFormat->cbSize, 0);
         EXPECT_EQ(app->waveFormat->nSamplesPerSec, 48000u);
     }},
    {"AudioHexShorterThanCount", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 4, 01AB00"}), -1,
     [](auto&) { EXPECT_EQ(app->waveFormat, nullptr); }},
    {"AudioHexNotHex", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2, 0G11"}), -1, nullptr},
    {"AudioFewerThanSevenNumbers", crlf({"WAVEFORMAT = 1, 2, 48000, 192000, 4, 16"}), -1, nullptr},
    {"AudioWithoutSeventhComma", crlf({"WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2"}), -1, nullptr},
    {"VideoFormatWithoutComma", crlf({"VIDEOFORMAT = 40"}), -1, nullptr},
    {"VideoFormatHexShorterThanSize", crlf({"VIDEOFORMAT = 40, 2800"}), -1, nullptr},
    {"VideoFormatSizeZeroIgnored", crlf({"VIDEOFORMAT = 0, "}), 0, nullptr},
    {"VideoFormatSmallerThanItsHeader", crlf({"VIDEOFORMAT = 4, 28000000"}), -1, nullptr},
    {"CompressorWithoutVideoFormatUnchanged",
     crlf({"VIDEOCOMP = 1667524982, 1196444237, 15, 0, 7500, 0, 4, 01020304"}), 0,
     [](auto&) { EXPECT_EQ(app->compressor.hic, nullptr); }},
    {"CompressorHexShorterThanCounts", crlf({"VIDEOCOMP = 1, 2, 3, 4, 5, 0, 8, 0102"}), -1, nullptr},
    {"CompressorWithoutSeventhComma", crlf({"VIDEOCOMP = 1, 2, 3, 4, 5, 0, 8"}), -1, nullptr},
    {"EmptyFile", "", 0, [](auto&) { EXPECT_EQ(app->discCount, 1); }},
    {"NulEndsTheLineText", std::string("FSIZE = 90\0FSIZE = 100\r\n", 24), 0,
     [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 90u); }},
    {"NoLineEndAtTheEnd", "FSIZE = 90", 0, [](auto&) { EXPECT_EQ(app->maxFileSizeMb, 90u); }},
    {"PlayingAndSignalLostCleared", crlf({"CONFIG = 0"}), 0,
     [](auto&) { EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING | SF_SIGNAL_LOST)); }},
};

// The case name replaces the running index in the test name, so a failure can be found and rerun
// by name.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsReading, ::testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader takes at most 4095 characters at a time and treats what follows as a new line. A key
// is recognised only at the start of such a piece, so one character of filler decides whether
// FSIZE counts.
TEST_F(SettingsFile, LinesAreSplitAfter4095Characters)
{
    struct Split {
        size_t filler;
        uint32_t fileSize;
    } cases[] = {
        {4095, 60}, // the remainder starts a line of its own: "FSIZE = 60"
        {4094, 700}, // the split falls after "F": "SIZE = 60" is no key
    };
    for (const auto& c : cases) {
        // Reset for each case, so that 700 means no line was recognised and the result of the
        // previous case cannot leak in.
        app->maxFileSizeMb = 700;
        EXPECT_EQ(load(std::string(c.filler, 'x') + "FSIZE = 60\r\n"), 0);
        EXPECT_EQ(app->maxFileSizeMb, c.fileSize) << c.filler;
    }
}

TEST_F(SettingsFile, BlobSplitInsideItsHexIsAProblem)
{
    // 2100 extra bytes: the hex runs past the 4095th character.
    std::string line = "WAVEFORMAT = 2, 1, 22050, 11025, 256, 4, 2100, " + std::string(4200, 'A') + "\r\n";
    // The text before the hex is 47 characters long, so the first piece holds 4048 digits, or 2024
    // of the 2100 bytes announced. Too little hex for its count is a reading problem.
    EXPECT_EQ(load(line), -1);
    EXPECT_EQ(responder->texts(), std::vector<std::string>{ReadProblem});
    // The format is taken only when it is complete; a partial one is not left behind.
    EXPECT_EQ(app->waveFormat, nullptr);
}

TEST_F(SettingsFile, ListsBeyondTheirCapacityAndLongValuesAreCut)
{
    // The order of the lines matters. Reading stops at the first problem, so the device name that
    // cannot match comes last, after the lines whose results are checked. Surplus DISC and PFILE
    // lines are dropped without being a problem.
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "DISC = 0, " + dir.file("d" + std::to_string(i) + ".avi") + "\r\n";
    for (int i = 0; i < 130; ++i)
        text += "PFILE = /v/" + std::to_string(i) + ".avi\r\n";
    text += "PFILE = /" + std::string(700, 'p') + "\r\n";
    text += "LAST_INI = /" + std::string(3000, 's') + "\r\n";
    text += "DEVICE = " + std::string(200, 'c') + "\r\n";
    ASSERT_EQ(load(text), -1) << "the cut device name matches no device";
    EXPECT_EQ(app->discCount, MaxDiscs);
    EXPECT_EQ(app->playFileCount, PlayListCapacity);
    // The entries stay in file order, and the surplus ones do not overwrite those already in the
    // list.
    EXPECT_STREQ(app->playList[99].path, "/v/99.avi");
    // The 3001 characters of the path are cut to the size of the field, less one for the
    // terminating NUL.
    EXPECT_EQ(std::strlen(app->settingsPath), sizeof app->settingsPath - 1);
}

TEST_F(SettingsFile, ReadingProblemTurnsCompressionOffAndKeepsWhatWasRead)
{
    const std::string d = dir.file("first.avi");
    // The third line is the problem. The two lines before it have already been stored, and the
    // DISC line after it is never reached, so the count stays at 1.
    EXPECT_EQ(load(crlf({"DISC = 0, " + d, "LPFILE = /kept/*.avi", "FSIZE = nothing", "DISC = 0, /x.avi"})), -1);
    EXPECT_EQ(app->discCount, 1);
    EXPECT_EQ(app->discs[0].path, d);
    EXPECT_STREQ(app->lastPlayPath, "/kept/*.avi");
    EXPECT_EQ(app->compressor.hic, nullptr);
}

TEST_F(SettingsFile, MissingFileIsSilentAndChangesNothing)
{
    // These counts do not match the default lists, so they would change if the lists were reset
    // before the file was known to open.
    app->discCount = 3;
    app->playFileCount = 2;
    EXPECT_EQ(LoadSettings(dir.file("missing.ini").c_str()), -1);
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->discCount, 3);
    EXPECT_EQ(app->playFileCount, 2);
}

TEST_F(SettingsFile, BudgetFromTheFileIsLoweredToTheFreeSpaceUnlessStartedWithS)
{
    // Two billion megabytes is more than a disc will have free, so the budget has to be lowered.
    // The second line has no line end, which the reader accepts for the last line.
    const std::string line = "DISC = 2000000000, " + dir.file("cap.avi") + "\r\nDISC = 0, " + dir.file("b.avi");
    ASSERT_EQ(load(line), 0);
    EXPECT_EQ(app->discs[0].mbToUse, app->discs[0].mbFree);
    EXPECT_EQ(app->discs[1].mbToUse, 0u) << "0 means all and is never lowered";
    // With this flag set, the same text is loaded again and the budget is taken as written,
    // although the space is still far too small for it.
    app->freeSpaceUnchecked = true;
    ASSERT_EQ(load(line), 0);
    EXPECT_EQ(app->discs[0].mbToUse, 2000000000u);
}

// ---------------------------------------------------------------- LAST_INI

TEST_F(SettingsFile, DefaultFileHandsOverToTheFileLastUsed)
{
    const std::string other = dir.file("other.ini");
    WriteWholeFile(other, crlf({"FSIZE = 300", "SDROPDETECT = 4"}));
    // Lines on both sides of LAST_INI show what the hand-over does. LPFILE comes before it and
    // survives because the other file has no such line, SDROPDETECT is overridden by the other
    // file's 4, and the FSIZE of 999 after it does not count.
    WriteWholeFile(app->defaultSettingsPath,
                   crlf({"VERSION = x", "SDROPDETECT = 9", "LPFILE = /stored/at/once/*.avi", "LAST_INI = " + other,
                         "FSIZE = 999"}));
    EXPECT_EQ(LoadSettings(app->defaultSettingsPath), 0);
    EXPECT_EQ(app->settingsPath, other);
    EXPECT_EQ(app->maxFileSizeMb, 300u);
    EXPECT_EQ(app->signalDropCount, 4u);
    EXPECT_STREQ(app->lastPlayPath, "/stored/at/once/*.avi");
}

TEST_F(SettingsFile, HandOverToAMissingFileIsMinusOneWithoutMessage)
{
    // The result is that of the file handed over to, so a missing one fails as silently as it
    // would when loaded directly. The path is still taken, as checked below.
    WriteWholeFile(app->defaultSettingsPath, crlf({"LAST_INI = " + dir.file("gone.ini"), "FSIZE = 999"}));
    EXPECT_EQ(LoadSettings(app->defaultSettingsPath), -1);
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(app->settingsPath, dir.file("gone.ini"));
    EXPECT_EQ(app->discCount, 1) << "the disc list keeps its default disc";
    EXPECT_STREQ(app->discs[0].path, app->defaultCapturePath);
}

TEST_F(SettingsFile, LastIniNamingTheDefaultFileInAnyCaseIsNotFollowed)
{
    std::string shouted = app->defaultSettingsPath;
    // Replaces the ten characters of the file name at the end of the path. On a file system that
    // distinguishes case the new spelling names no file, so following it would give -1 instead of
    // 0.
    shouted.replace(shouted.size() - 10, 10, "KELDAR.INI");
    WriteWholeFile(app->defaultSettingsPath, crlf({"LAST_INI = " + shouted, "FSIZE = 400"}));
    EXPECT_EQ(LoadSettings(app->defaultSettingsPath), 0);
    // The path is stored as the line spells it, not as the default path does.
    EXPECT_EQ(app->settingsPath, shouted);
    EXPECT_EQ(app->maxFileSizeMb, 400u);
}

TEST_F(SettingsFile, LastIniInAnotherFileOnlySetsThePath)
{
    const std::string third = dir.file("third.ini");
    WriteWholeFile(third, crlf({"FSIZE = 100"}));
    // The hand-over happens only when the file being loaded is the default one. Here reading goes
    // on after LAST_INI, so the 500 counts and the 100 in the third file is never read.
    EXPECT_EQ(load(crlf({"LAST_INI = " + third, "FSIZE = 500"}), "other.ini"), 0);
    EXPECT_EQ(app->settingsPath, third);
    EXPECT_EQ(app->maxFileSizeMb, 500u);
}

// ---------------------------------------------------------------- menu flows

TEST_F(SettingsFile, SaveWritesTheFileInUseAndTheDefaultPointingToIt)
{
    const std::string mine = dir.file("mine.ini");
    CopyField(app->settingsPath, mine.c_str());
    app->maxFileSizeMb = 321;
    SaveSettingsCommand();
    EXPECT_NE(ReadWholeFile(mine).find("FSIZE = 321\r\n"), std::string::npos);
    const std::string def = ReadWholeFile(app->defaultSettingsPath);
    // Skips the first line with its line end, then takes 11 characters for the key and sign, the
    // path, and 2 for the line end. The second place matters because a load of the default file
    // hands over at this line.
    EXPECT_EQ(def.substr(def.find("\r\n") + 2, 11 + mine.size() + 2), "LAST_INI = " + mine + "\r\n")
        << "LAST_INI is the second line";
}

TEST_F(SettingsFile, SaveWithNoFileInUseWritesTheDefaultWithoutLastIni)
{
    SaveSettingsCommand();
    // With no file in use the command adopts the default path. Path and default are then equal,
    // which is the condition for leaving LAST_INI out.
    EXPECT_STREQ(app->settingsPath, app->defaultSettingsPath);
    EXPECT_EQ(ReadWholeFile(app->defaultSettingsPath).find("LAST_INI"), std::string::npos);
}

TEST_F(SettingsFile, SaveAsWritesOnlyTheChosenFile)
{
    const std::string chosen = dir.file("chosen.ini");
    // The answer has to be queued before the command runs, because the dialog is answered during
    // the call.
    responder->fileAnswers.push_back({chosen});
    app->maxFileSizeMb = 222;
    SaveSettingsAsCommand();
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    const FileDialogRequest& r = responder->fileRequests[0];
    EXPECT_EQ(r.title, "Save settings as");
    // With no file in use, the dialog starts at the default path.
    EXPECT_EQ(r.initialPath, app->defaultSettingsPath);
    EXPECT_TRUE(r.save);
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].first, "KELDAR ini File (*.INI)");
    EXPECT_EQ(r.filters[0].second, "*.ini");
    EXPECT_EQ(app->settingsPath, chosen);
    EXPECT_NE(ReadWholeFile(chosen).find("FSIZE = 222\r\n"), std::string::npos);
    // Unlike Save, this command does not write the default file, so the new path is not recorded
    // there until a Save follows.
    EXPECT_FALSE(FileExists(app->defaultSettingsPath));
}

TEST_F(SettingsFile, SaveAsTakesTheChosenPathEvenWhenTheSaveFails)
{
    // The folder does not exist, so the save must fail, and the name has no extension, so the
    // result also shows that one is added before the path is stored.
    responder->fileAnswers.push_back({dir.file("no/folder/x")});
    SaveSettingsAsCommand();
    EXPECT_EQ(app->settingsPath, dir.file("no/folder/x.ini")) << "the default extension is added";
}

TEST_F(SettingsFile, LoadCommandLoadsTheChosenFile)
{
    const std::string chosen = dir.file("chosen.ini");
    WriteWholeFile(chosen, crlf({"FSIZE = 123"}));
    responder->fileAnswers.push_back({chosen});
    LoadSettingsCommand();
    ASSERT_EQ(responder->fileRequests.size(), 1u);
    EXPECT_EQ(responder->fileRequests[0].title, "Load settings");
    EXPECT_FALSE(responder->fileRequests[0].save);
    EXPECT_FALSE(responder->fileRequests[0].multiple);
    EXPECT_EQ(app->maxFileSizeMb, 123u);

    // Only one answer was queued and the first call used it up, so this dialog returns nothing.
    LoadSettingsCommand(); // cancelled: nothing loaded, the path stays
    EXPECT_EQ(app->settingsPath, chosen);
    // The second dialog starts at the file loaded before, which shows that loading through the
    // menu also makes that file the one in use.
    EXPECT_EQ(responder->fileRequests[1].initialPath, chosen);
}

// ---------------------------------------------------------------- failed saves

namespace {

// The names are sorted because directory iteration has no fixed order. Names beginning with a dot
// are listed too, so a hidden temporary file would be noticed.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files may grow to `bytes` only, as on a disc that fills up.
class FileSizeLimit {
public:
    // Writing past the limit raises SIGXFSZ, which would end the process by default. It is ignored
    // first, so the write fails with EFBIG instead. The limit covers the whole process, so keep
    // the object in a small block around the save.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse of the constructor: the limit is lifted before the old signal handling
        // returns, so no write can meet the limit with the signal active.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    sighandler_t previous_;
};

} // namespace

TEST_F(SettingsFile, ASaveThatCannotCreateTheFileIsToldNamingIt)
{
    const std::string chosen = dir.file("no/folder/x.ini");
    responder->fileAnswers.push_back({chosen});
    SaveSettingsAsCommand();
    ASSERT_EQ(responder->messages.size(), 1u);
    // The reason at the end is the system's text for the error, so the test expects English
    // messages.
    EXPECT_EQ(responder->messages[0].text, "The settings could not be saved to " + chosen + ": No such file or directory.");
    EXPECT_EQ(responder->messages[0].caption, "Error");
    EXPECT_EQ(responder->messages[0].style, MB_ICONERROR);
}

TEST_F(SettingsFile, ASaveCutShortIsToldAndLeavesTheOldFileWhole)
{
    const std::string mine = dir.file("mine.ini");
    const std::string old = crlf({"FSIZE = 100"});
    WriteWholeFile(mine, old);
    CopyField(app->settingsPath, mine.c_str());
    {
        // 64 bytes are fewer than a settings file needs, so the failure comes during writing and
        // not on creation. The block ends before the checks, so they run without the limit.
        FileSizeLimit full(64);
        SaveSettingsCommand();
    }
    // Save writes the file in use and then the default file. A failure of the first does not stop
    // the second, and each is reported under its own path in that order.
    EXPECT_EQ(responder->texts(),
              (std::vector<std::string>{"The settings could not be saved to " + mine + ": File too large.",
                                        std::string("The settings could not be saved to ") + app->defaultSettingsPath +
                                            ": File too large."}));
    EXPECT_EQ(ReadWholeFile(mine), old);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"mine.ini"}) << "no half-written or temporary file";

    // The same file as the default one is told once.
    responder->clear();
    // With both paths equal there is a single file to write, so one message is expected instead of
    // two.
    CopyField(app->settingsPath, app->defaultSettingsPath);
    {
        FileSizeLimit full(64);
        SaveSettingsCommand();
    }
    EXPECT_EQ(responder->messages.size(), 1u);
}

TEST_F(SettingsFile, ASaveReplacesTheFileALinkNamesAndKeepsItsPermissions)
{
    const std::string real = dir.file("real.ini"), link = dir.file("link.ini");
    WriteWholeFile(real, crlf({"FSIZE = 100"}));
    // Owner-only access differs from what a newly created file usually gets, so a save that made a
    // new file without copying the mode would be noticed.
    chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, link);
    app->maxFileSizeMb = 777;
    ASSERT_EQ(SaveSettings(link.c_str()), 0);
    // Replacing the path as given would turn the link into an ordinary file and leave real.ini
    // with its old content. The link has to be resolved first.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(ReadWholeFile(real).find("FSIZE = 777\r\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST_F(SettingsFile, APathWithALineBreakIsNeverWritten)
{
    const std::string mine = dir.file("mine.ini");
    const std::string old = crlf({"FSIZE = 100"});
    WriteWholeFile(mine, old);
    CopyField(app->settingsPath, mine.c_str());
    // The file holds one setting per line, so the break would cut the path short, and its second
    // half would be read as a line of its own on the next load.
    const std::string broken = dir.file("two\nlines.avi");
    CopyField(app->discs[0].path, broken.c_str());
    // The direct call again only returns -1. The command further down repeats the save to check
    // the wording of the message.
    EXPECT_EQ(SaveSettings(mine.c_str()), -1);
    EXPECT_EQ(ReadWholeFile(mine), old);
    SaveSettingsCommand();
    ASSERT_FALSE(responder->messages.empty());
    EXPECT_EQ(responder->messages[0].text,
              "The settings could not be saved to " + mine + ": the path " + broken + " contains a line break.");
    EXPECT_EQ(ReadWholeFile(mine), old);
    // The default file would hold the same disc path, so it is refused as well and not even
    // created.
    EXPECT_FALSE(FileExists(app->defaultSettingsPath));
}
