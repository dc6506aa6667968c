// The capture library's functions: each finds its capture window (and what
// the call asks of it) through windowOf and hands the work to it.
#include <algorithm>
#include <cstring>

#include "platform/capture/capture.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/capture_window.h"
#include "platform/capture/testpattern/testpattern_driver.h"

using namespace capture;

namespace {

// Bits that windowOf tests one by one, so they combine with |; AnyWindow still demands a capture
// window.
enum Needs : unsigned {
    AnyWindow = 0,
    WithDriver = 1, // a driver is connected
    Idle = 2,       // no sequence runs
};

// The capture window behind `h` when it meets `needs`, else nullptr.
CaptureWindow* windowOf(HWND h, unsigned needs = AnyWindow)
{
    auto* w = dynamic_cast<CaptureWindow*>(ToWidget(h));
    if (!w || ((needs & WithDriver) && !w->driver()) || ((needs & Idle) && w->sequenceRunning()))
        return nullptr;
    return w;
}

// The member pointer picks which callback field is set, so the four setters share one body. Idle
// is not asked for: a callback can be replaced during a sequence, and a null one switches off
// delivery of frames or sound.
template <typename Callback>
bool setCallback(HWND h, Callback CaptureWindow::*slot, Callback callback)
{
    CaptureWindow* w = windowOf(h);
    if (!w)
        return false;
    w->*slot = callback;
    return true;
}

// Copies at most `size` of the `available` bytes; returns the bytes copied.
uint32_t copyOut(void* to, uint32_t size, const void* from, uint32_t available)
{
    // A shorter destination gets the front part only: 16 bytes of room for an 18-byte WAVEFORMATEX
    // leaves out cbSize.
    const uint32_t n = std::min(size, available);
    std::memcpy(to, from, n);
    return n;
}

} // namespace

bool capLoadLibrary()
{
    // Loading the library is the program's start-up: the test pattern
    // generator takes its presets then, once.
    ApplyTestPatternEnvironment();
    return true;
}
void capFreeLibrary() {}

bool capGetDriverDescription(unsigned index, char* name, int nameSize, char* version, int versionSize)
{
    // Both strings are emptied before the lookup, so a failed call leaves no old text; version
    // stays empty on success too.
    if (name && nameSize > 0)
        name[0] = 0;
    if (version && versionSize > 0)
        version[0] = 0;
    const DriverEntry* entry = FindDriver(index, index == 0);
    if (!entry)
        return false;
    if (name && nameSize > 0) {
        // One byte is kept for the terminator: with nameSize 10, "Test pattern generator" becomes
        // "Test patt".
        const size_t n = std::min(entry->name.size(), static_cast<size_t>(nameSize - 1));
        std::memcpy(name, entry->name.data(), n);
        name[n] = 0;
    }
    return true;
}

HWND capCreateCaptureWindow(const char* title, uint32_t style, int x, int y, int width, int height, HWND parent, int)
{
    auto* w = new CaptureWindow(parent ? ClientOf(parent) : nullptr);
    w->setObjectName(QString::fromUtf8(title ? title : ""));
    w->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE)
        w->show();
    return ToHandle(w);
}

bool capDriverConnect(HWND h, unsigned driverIndex)
{
    CaptureWindow* w = windowOf(h);
    return w && w->connectDriver(driverIndex);
}

bool capDriverDisconnect(HWND h)
{
    CaptureWindow* w = windowOf(h, Idle);
    // The comma turns a finished disconnect into true, also when no driver was connected.
    return w && (w->disconnectDriver(), true);
}

bool capDriverGetCaps(HWND h, CAPDRIVERCAPS* caps, uint32_t)
{
    if (!caps)
        return false;
    *caps = CAPDRIVERCAPS{};
    // The caller's caps are already cleared here, so a failure does not leave an earlier driver's
    // abilities in them.
    CaptureWindow* w = windowOf(h, WithDriver);
    if (!w)
        return false;
    const DriverCaps c = w->driver()->caps();
    caps->wDeviceIndex = w->driverIndex();
    caps->fHasOverlay = c.hasOverlay;
    caps->fHasDlgVideoSource = c.hasDlgVideoSource;
    caps->fHasDlgVideoFormat = c.hasDlgVideoFormat;
    caps->fHasDlgVideoDisplay = c.hasDlgVideoDisplay;
    caps->fCaptureInitialized = true;
    return true;
}

bool capSetCallbackOnVideoStream(HWND h, CAPVIDEOCALLBACK cb) { return setCallback(h, &CaptureWindow::video, cb); }
bool capSetCallbackOnWaveStream(HWND h, CAPWAVECALLBACK cb) { return setCallback(h, &CaptureWindow::wave, cb); }
bool capSetCallbackOnStatus(HWND h, CAPSTATUSCALLBACK cb) { return setCallback(h, &CaptureWindow::status, cb); }
bool capSetCallbackOnCapControl(HWND h, CAPCONTROLCALLBACK cb) { return setCallback(h, &CaptureWindow::control, cb); }

bool capPreviewRate(HWND h, uint32_t milliseconds)
{
    CaptureWindow* w = windowOf(h);
    return w && (w->setPreviewRate(milliseconds), true);
}

bool capPreview(HWND h, bool on)
{
    CaptureWindow* w = windowOf(h);
    return w && w->setPreview(on);
}

bool capOverlay(HWND, bool) { return false; }

bool capGetStatus(HWND h, CAPSTATUS* status, uint32_t)
{
    if (!status)
        return false;
    CaptureWindow* w = windowOf(h);
    if (!w) {
        *status = CAPSTATUS{};
        return false;
    }
    w->fillStatus(*status);
    // A window without a driver still fills the status, but the answer is false.
    return w->driver() != nullptr;
}

bool capCaptureGetSetup(HWND h, CAPTUREPARMS* parms, uint32_t)
{
    CaptureWindow* w = windowOf(h);
    return w && parms && (*parms = w->parms, true);
}

bool capCaptureSetSetup(HWND h, const CAPTUREPARMS* parms, uint32_t)
{
    // Refused during a sequence, whose input filter reads the abort key from parms at each key
    // press; reading the setup stays allowed.
    CaptureWindow* w = windowOf(h, Idle);
    return w && parms && (w->parms = *parms, true);
}

// Returns only when the sequence is over, since runSequence streams on the calling thread; it does
// its own checks for a driver and for a sequence already running. True also covers a control
// callback that declined at preroll, when nothing was captured.
bool capCaptureSequenceNoFile(HWND h)
{
    CaptureWindow* w = windowOf(h);
    return w && w->runSequence();
}

bool capCaptureStop(HWND h)
{
    CaptureWindow* w = windowOf(h);
    return w && w->stopSequence();
}

// A device without a sound input has no current audio format: callers then
// keep the format they hold, and choosers start from their own default.
uint32_t capGetAudioFormatSize(HWND h)
{
    CaptureWindow* w = windowOf(h, WithDriver);
    return w && w->driver()->hasAudio() ? sizeof(WAVEFORMATEX) : 0;
}

uint32_t capGetVideoFormatSize(HWND h)
{
    CaptureWindow* w = windowOf(h, WithDriver);
    // The block may carry more than the header, so its length is taken from the driver rather than
    // from a struct.
    return w ? static_cast<uint32_t>(w->driver()->videoFormat().size()) : 0;
}

uint32_t capGetAudioFormat(HWND h, WAVEFORMATEX* format, uint32_t size)
{
    CaptureWindow* w = windowOf(h, WithDriver);
    if (!w || !w->driver()->hasAudio() || !format)
        return 0;
    const WAVEFORMATEX f = w->driver()->audioFormat();
    return copyOut(format, size, &f, sizeof f);
}

uint32_t capGetVideoFormat(HWND h, BITMAPINFO* format, uint32_t size)
{
    CaptureWindow* w = windowOf(h, WithDriver);
    if (!w || !format)
        return 0;
    const std::vector<uint8_t> block = w->driver()->videoFormat();
    return copyOut(format, size, block.data(), static_cast<uint32_t>(block.size()));
}

bool capSetAudioFormat(HWND h, const WAVEFORMATEX* format, uint32_t size)
{
    CaptureWindow* w = windowOf(h, WithDriver | Idle);
    // The 16-byte form without cbSize is a whole PCM format too.
    if (!w || !format || size < sizeof(WAVEFORMATEX) - 2)
        return false;
    // Zeroed first, so the 16-byte form ends up with cbSize 0; the min keeps a longer caller
    // format from overrunning f.
    WAVEFORMATEX f{};
    std::memcpy(&f, format, std::min<uint32_t>(size, sizeof f));
    return w->driver()->setAudioFormat(f);
}

bool capSetVideoFormat(HWND h, const BITMAPINFO* format, uint32_t size)
{
    CaptureWindow* w = windowOf(h, WithDriver | Idle);
    // The order matters: bmiHeader is handed to the driver only after the size check has shown
    // that a whole header is there.
    if (!w || !format || size < sizeof(BITMAPINFOHEADER) || !w->driver()->setVideoFormat(format->bmiHeader, size))
        return false;
    w->invalidate(true);
    return true;
}

bool capDlgVideoSource(HWND h)
{
    CaptureWindow* w = windowOf(h, WithDriver | Idle);
    // caps() is asked first, so a driver without this dialog never has sourceDialog called.
    return w && w->driver()->caps().hasDlgVideoSource && w->driver()->sourceDialog(w->window());
}

bool capDlgVideoFormat(HWND h)
{
    CaptureWindow* w = windowOf(h, WithDriver | Idle);
    if (!w || !w->driver()->caps().hasDlgVideoFormat)
        return false;
    // The answer is kept because the window is invalidated whatever the user chose, unlike in
    // capSetVideoFormat, where a refusal returns first.
    const bool changed = w->driver()->formatDialog(w->window());
    w->invalidate(true);
    return changed;
}

bool capDlgVideoDisplay(HWND h)
{
    // Idle is left to displayDialog, which returns false while a sequence runs.
    CaptureWindow* w = windowOf(h, WithDriver);
    return w && w->driver()->caps().hasDlgVideoDisplay && w->displayDialog();
}
