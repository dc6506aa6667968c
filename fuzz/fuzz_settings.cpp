// The settings reader over arbitrary bytes: whatever the file holds, it is
// read or refused, never a crash or an overrun. The bytes go to a file
// because the reader takes a path; that file is also the default settings
// file, so a LAST_INI line is followed as at start-up.
//
// As in the program, a capture window is there and the test-pattern device
// is listed and connected, so DEVICE, VIDEOFORMAT, WAVEFORMAT and VIDEOCOMP
// values are applied to a device, not only parsed. The device list holds
// the test pattern alone: what a run does must not depend on the cameras of
// the machine it runs on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/app_state.h"
#include "app/device.h"
#include "fuzz/fuzz_support.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/settings_read.h"

namespace {

HWND captureWindow()
{
    static QApplication* qt = [] {
        setenv("KELDAR_AUDIO_OUT", "null", 0);
        capture::InstallDriversForTest({{0, capture::TestPatternEntry()}});
        return OffscreenApplication();
    }();
    (void)qt;
    static HWND window = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, 0, 0, nullptr, 0);
    return window;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietResponder responder(IDNO);
    static const std::string path = ScratchFile("keldar-fuzz-");
    const HWND window = captureWindow();
    InstallResponder(&responder);

    if (!PutInFile(path, data, size))
        return 0;

    ResetAppState();
    app->captureWindow = window;
    CopyField(app->defaultSettingsPath, path.c_str());
    CopyField(app->defaultCapturePath, "/tmp/capture.avi");
    app->timeLimit = -1;
    app->discCount = 1;
    CopyField(app->discs[0].path, app->defaultCapturePath);
    EnumerateDevices(false);
    LoadSettings(path.c_str());

    CloseCompressor();
    DisconnectDevice(app->currentDevice);
    VirtualFree(app->waveFormat);
    app->waveFormat = nullptr;
    VirtualFree(app->captureVideoFormat);
    app->captureVideoFormat = nullptr;
    ResetAppState();
    return 0;
}
