#pragma once
// What the capture benchmarks share: the program started on the
// test-pattern device in a settings folder of its own, a capture set up as
// the menus leave it, and its segment files.

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui/main_window.h"
#include "capture/capture_control.h"
#include "capture/segment_name.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"
#include "settings/settings_apply.h"

namespace bench {

using namespace capture;

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t FramePeriod = 40000; // 25 frames a second

// The program's settings stay untouched: `config` is the settings folder,
// made here; call before the QApplication exists.
inline void UseOwnSettings(const std::string& config)
{
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

// The main window on the test-pattern device at `speed`, every question
// answered by `answers` (Yes to "Do you want to start the capture?");
// nullptr when it or its capture window did not start.
inline MainWindow* StartMainWindow(ScriptedResponder& answers, PatternSpeed speed)
{
    InstallResponder(&answers);
    ResetTestPatternConfig();
    TestPatternConfig().speed = static_cast<int>(speed);
    drainPauseMs = 0;
    char arg0[] = "keldar";
    char* args[] = {arg0, nullptr};
    MainWindow* window = CreateMainWindow(1, args);
    return window && app->captureWindow ? window : nullptr;
}

// The program as a capture benchmark runs it: its settings in `config`,
// the test-pattern device at `speed`, the main window started (window is
// nullptr when it did not start). Closing it is the benchmark's.
class BenchProgram {
    struct Settings {
        explicit Settings(const std::string& config) { UseOwnSettings(config); }
    } settings_;
    QApplication application_;
    ScopedDriverTable devices_{{{0, TestPatternEntry()}}};

public:
    BenchProgram(int& argc, char** argv, const std::string& config, PatternSpeed speed)
        : settings_(config), application_(argc, argv)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        window = StartMainWindow(answers, speed);
    }
    ScriptedResponder answers; // says Yes to "Do you want to start the capture?"
    MainWindow* window = nullptr;
};

// The end of StartMainWindow, the settings folder removed.
inline void CloseMainWindow(MainWindow* window, const std::string& config)
{
    window->close();
    delete window;
    InstallResponder(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
}

// The compressor as the chooser leaves it: default state and quality, no
// key frame rate; an empty fourcc or "none" holds none.
inline bool HoldCompressor(const std::string& fourcc, const BITMAPINFOHEADER& in)
{
    CloseCompressor();
    if (fourcc.empty() || fourcc == "none")
        return true;
    COMPVARS& c = app->compressor;
    const uint32_t f = MakeFourCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    c.hic = ICOpen(ICTYPE_VIDEO, f, ICMODE_COMPRESS);
    if (!c.hic)
        return false;
    c.cbSize = CompVarsSize;
    c.dwFlags = ICMF_COMPVARS_VALID;
    c.fccType = ICTYPE_VIDEO;
    c.fccHandler = f;
    c.lQ = ICQUALITY_DEFAULT;
    c.lKey = 0;
    const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0);
    if (n < static_cast<intptr_t>(sizeof(BITMAPINFOHEADER)))
        return false;
    c.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
    return ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                         reinterpret_cast<intptr_t>(c.lpbiOut)) == ICERR_OK;
}

// One capture of YUY2 frames at 25 a second with 48 kHz stereo PCM into
// one disc, as the capture menus would set it.
struct CaptureSetup {
    int width = 720, height = 576;
    int seconds = 0;  // the time limit
    std::string path; // the series' first name
    uint32_t segmentMb = 4096;
    uint64_t discMb = 4096; // the disc's room, at most what is free
    bool audio = true;
    bool sectorAlign = false;
    bool vuMeter = true;
    bool preview = false;
    uint32_t signalDropCount = 0;
    // Held before the capture starts; none given leaves it as it is.
    std::optional<std::string> compressor;
};

// False when the format, the compressor or the disc was refused.
inline bool SetUpCapture(const CaptureSetup& s)
{
    HWND cw = app->captureWindow;
    BITMAPINFO format{};
    format.bmiHeader = MakeVideoHeader(YUY2, s.width, s.height);
    if (!capSetVideoFormat(cw, &format, sizeof(BITMAPINFOHEADER)))
        return false;
    if (s.compressor && !HoldCompressor(*s.compressor, format.bmiHeader))
        return false;
    const WAVEFORMATEX pcm = MakePcmFormat(48000, 16, 2);
    capSetAudioFormat(cw, &pcm, sizeof pcm);
    VirtualFree(app->waveFormat);
    app->waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
    *app->waveFormat = pcm;
    app->waveFormatSize = sizeof(WAVEFORMATEX);
    app->stateFlags.Set(SF_CAPTURE_SET);
    app->stateFlags.Clear(SF_RESUME);
    const auto choose = [](bool on, uint32_t flag) { on ? app->stateFlags.Set(flag) : app->stateFlags.Clear(flag); };
    choose(s.audio, SF_AUDIO);
    choose(s.sectorAlign, SF_SECTOR_ALIGN);
    choose(s.vuMeter, SF_VU_METER);
    app->audioInterleave = 100000;
    app->signalDropCount = s.signalDropCount;
    app->maxFileSizeMb = s.segmentMb;
    RecomputeSegmentDataLimit();
    app->discCount = 1;
    CopyField(app->discs[0].path, s.path.c_str());
    app->discs[0].mbToUse = 0;
    if (RefreshDiscSpace(app->discs[0].path, 0) != 0)
        return false;
    app->discs[0].mbToUse = static_cast<uint32_t>(std::min<uint64_t>(app->discs[0].mbFree, s.discMb));

    CAPTUREPARMS p;
    capCaptureGetSetup(cw, &p, sizeof p);
    p.dwRequestMicroSecPerFrame = FramePeriod;
    p.fLimitEnabled = true;
    p.wTimeLimit = static_cast<uint32_t>(s.seconds);
    capCaptureSetSetup(cw, &p, sizeof p);
    capPreview(cw, s.preview);
    return true;
}

// StartCapture succeeded, and the capture flagged no error.
inline bool CaptureRanCleanly(int started) { return started == 0 && !app->stateFlags.Test(SF_ERROR); }

inline std::string SegmentName(const std::string& path, int n)
{
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return MakeSegmentName(copy.data(), n);
}

// The last segment the last capture wrote (0 when it wrote none).
inline int LastSegment() { return std::max(app->currentSegment, 0); }

// The segments of `path`'s series the last capture wrote, from the
// `from`-th on.
inline void RemoveSegments(const std::string& path, int from = 0)
{
    for (int n = from; n <= LastSegment(); ++n)
        std::filesystem::remove(SegmentName(path, n));
}

// What the last capture's segments of `path`'s series hold.
inline uint64_t BytesOfSegments(const std::string& path)
{
    uint64_t bytes = 0;
    for (int n = 0; n <= LastSegment(); ++n) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(SegmentName(path, n), ec);
        bytes += ec ? 0 : size;
    }
    return bytes;
}

} // namespace bench
