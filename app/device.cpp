// Capture device list, connection, display mode, menu states and the main
// window's layout around the video image.
#include "app/device.h"

#include <string>

#include "app/app_state.h"
#include "capture/capture_callbacks.h"
#include "res/menu_table.h"
#include "settings/compressor.h"

// Item identifiers are computed as IDM_DEVICE_FIRST + slot, so a shorter range would run into the
// identifiers of other commands.
static_assert(IDM_DEVICE_LAST - IDM_DEVICE_FIRST + 1 == DeviceSlotCount, "a Devices item for every slot");

namespace {

// The bits of StateFlags that change the capture layout.
constexpr uint32_t LayoutStripFlags = SF_STATUS_TOP | SF_VU_METER;

// Driver names are shown as menu texts, where '&' marks a mnemonic.
std::string menuText(const char* name)
{
    std::string out;
    for (const char* p = name; *p; ++p) {
        out += *p;
        // A doubled ampersand is shown as one: "A&B" becomes "A&&B".
        if (*p == '&')
            out += '&';
    }
    return out;
}

// Takes over the sound format the connected driver reports. The new block is filled and checked
// before the old one is freed, so every failure leaves the held format in place. An answer two
// bytes short of WAVEFORMATEX is enough, because PCM needs no cbSize at the end.
void refreshWaveFormat()
{
    HWND cw = app->captureWindow;
    const uint32_t size = capGetAudioFormatSize(cw);
    if (size == 0 || !app->waveFormat)
        return; // a missing format stays missing
    auto* block = static_cast<WAVEFORMATEX*>(VirtualAlloc(size));
    if (!block)
        return;
    // Only a PCM format fetched whole replaces the one held.
    if (capGetAudioFormat(cw, block, size) >= sizeof(WAVEFORMATEX) - 2 && block->wFormatTag == WAVE_FORMAT_PCM) {
        VirtualFree(app->waveFormat);
        app->waveFormat = block;
        app->waveFormatSize = size;
    } else {
        VirtualFree(block);
    }
}

// The main window at a new size where it stands, the position noted.
void resizeInPlace(HWND window, int width, int height)
{
    RECT r{};
    GetWindowRect(window, &r);
    app->windowLeft = r.left;
    app->windowTop = r.top;
    MoveWindow(window, app->windowLeft, app->windowTop, width, height);
}

void setEngineCallbacks(HWND cw, bool on)
{
    capSetCallbackOnVideoStream(cw, on ? VideoStreamCallback : nullptr);
    capSetCallbackOnWaveStream(cw, on ? WaveStreamCallback : nullptr);
    capSetCallbackOnStatus(cw, on ? StatusCallback : nullptr);
    capSetCallbackOnCapControl(cw, on ? CaptureControlCallback : nullptr);
}

// The driver's capabilities into driverCaps. A device that reports an
// overlay but refuses to switch it on has none: the overlay mode turns into
// the preview.
void readDriverCaps(HWND cw)
{
    // The rate is in milliseconds per frame: 66 gives about 15 frames a second.
    capPreviewRate(cw, 66);
    capPreview(cw, true);
    capDriverGetCaps(cw, &app->driverCaps, sizeof(CAPDRIVERCAPS));
    capOverlay(cw, false);
    capPreview(cw, false);

    // The trial leaves the overlay on when it succeeds; ConnectDevice switches it off again before
    // it applies the chosen mode.
    if (app->driverCaps.fHasOverlay && !capOverlay(cw, true))
        app->driverCaps.fHasOverlay = false;
    if (!app->driverCaps.fHasOverlay) {
        // The preview bit is set before the overlay bit is cleared, so another thread never finds
        // both bits off during the change.
        if (app->stateFlags.Test(SF_OVERLAY) && !app->stateFlags.Test(SF_PREVIEW))
            app->stateFlags.Set(SF_PREVIEW);
        app->stateFlags.Clear(SF_OVERLAY);
    }
}

} // namespace

// The size functions below use these stored values and don't read the metrics themselves, so a
// layout calls this first.
void ReadSystemMetrics()
{
    app->borderWidth = GetSystemMetrics(SM_CXFRAME);
    app->borderHeight = GetSystemMetrics(SM_CYFRAME);
    app->captionHeight = GetSystemMetrics(SM_CYCAPTION);
    app->menuHeight = GetSystemMetrics(SM_CYMENU);
}

// The VU meter takes one menu height on either side. With a border of 4 and a menu height of 20,
// an area of 384 gives 392, or 432 with the meter.
int MainWindowWidth(int areaWidth)
{
    return areaWidth + 2 * app->borderWidth + (app->stateFlags.Test(SF_VU_METER) ? 2 * app->menuHeight : 0);
}

int MainWindowHeight(int areaHeight)
{
    return areaHeight + app->captionHeight + 2 * app->menuHeight + 2 * app->borderHeight;
}

// Integer halving drops the remainder at each step: 90 at zoom 2 becomes 45, then 22.
void ZoomedSize(int width, int height, unsigned zoom, int* zoomedWidth, int* zoomedHeight)
{
    if (zoom == 4) {
        width *= 2;
        height *= 2;
    } else {
        for (unsigned i = 0; i < zoom; ++i) {
            width /= 2;
            height /= 2;
        }
    }
    *zoomedWidth = width;
    *zoomedHeight = height;
}

// PF_ZOOM_FULL must be handled before this call, since its value 8 would halve the frame eight
// times.
void ZoomedPlayerFrame(int* width, int* height)
{
    ZoomedSize(static_cast<int>(app->playList[0].mainHeader.dwWidth),
               static_cast<int>(app->playList[0].mainHeader.dwHeight), app->playerFlags & PF_ZOOM, width, height);
}

// Returns 0 when at least one driver was found, otherwise -1. The slots are filled without gaps:
// if only drivers 0 and 2 answer, they take slots 0 and 1, and driverIndex keeps the library's
// number.
int EnumerateDevices(bool updateMenu)
{
    app->deviceCount = 0;
    for (unsigned i = 0; i < DeviceSlotCount; ++i) {
        CaptureDevice& slot = app->devices[app->deviceCount];
        if (capGetDriverDescription(i, slot.description, DriverNameRoom, nullptr, 0)) {
            slot.driverIndex = static_cast<int32_t>(i);
            ++app->deviceCount;
        }
    }
    // A shorter list than last time would otherwise leave old devices in the slots behind it.
    for (int s = app->deviceCount; s < DeviceSlotCount; ++s) {
        app->devices[s].driverIndex = -1;
        app->devices[s].description[0] = 0;
    }
    if (updateMenu && app->mainWindow) {
        HMENU popup = GetSubMenu(GetMenu(app->mainWindow), DevicesMenuPosition);
        if (popup) {
            for (int p = 0; p < app->deviceCount; ++p)
                ModifyMenuByPosition(popup, p, IDM_DEVICE_FIRST + p, menuText(app->devices[p].description),
                                     p == app->currentDevice);
            // Each deletion moves the later items up, so the position stays the same: with 3
            // devices, position 3 is deleted seven times.
            for (int k = 0; k < DeviceSlotCount - app->deviceCount; ++k)
                DeleteMenuByPosition(popup, app->deviceCount);
            DrawMenuBar(app->mainWindow);
        }
    }
    return app->deviceCount > 0 ? 0 : -1;
}

// Returns 0 when connected, otherwise -1. An invalid or empty slot is refused before the present
// device is disconnected; a driver that refuses the connection leaves no device current.
int ConnectDevice(int slot, bool keepAudioFormat)
{
    app->driverCaps = CAPDRIVERCAPS{};
    if (slot < 0 || slot >= DeviceSlotCount || app->devices[slot].driverIndex == -1)
        return -1;
    // DisconnectDevice needs the old slot to clear its menu check and doesn't reset currentDevice,
    // so that follows here.
    DisconnectDevice(app->currentDevice);
    app->currentDevice = -1;

    HWND cw = app->captureWindow;
    if (!capDriverConnect(cw, static_cast<unsigned>(app->devices[slot].driverIndex)))
        return -1;
    app->currentDevice = slot;

    setEngineCallbacks(cw, true);
    // This may turn the overlay mode into preview, so the display mode is applied only afterwards.
    readDriverCaps(cw);

    capOverlay(cw, false);
    if (app->stateFlags.Test(SF_OVERLAY))
        capOverlay(cw, true);
    else if (app->stateFlags.Test(SF_PREVIEW))
        capPreview(cw, true);

    // Neither mouse button stops a capture.
    CAPTUREPARMS parms;
    // The setup is read first so that only the three fields below change.
    capCaptureGetSetup(cw, &parms, sizeof parms);
    parms.fYield = false;
    parms.fAbortLeftMouse = false;
    parms.fAbortRightMouse = false;
    capCaptureSetSetup(cw, &parms, sizeof parms);

    // The new device may deliver another image size, which the layout reads from the capture
    // status.
    LayoutMainWindow();
    if (!keepAudioFormat)
        refreshWaveFormat();
    return 0;
}

// A slot of -1 means nothing is connected and does nothing. The compressor is closed while the
// driver is still connected, and the callbacks are removed before the driver goes.
int DisconnectDevice(int slot)
{
    if (slot == -1)
        return 0;
    if (app->compressor.hic)
        CloseCompressor();
    if (app->mainWindow)
        CheckMenuItem(GetMenu(app->mainWindow), IDM_DEVICE_FIRST + slot, false);
    HWND cw = app->captureWindow;
    setEngineCallbacks(cw, false);
    capPreview(cw, false);
    capOverlay(cw, false);
    capDriverDisconnect(cw);
    return 0;
}

int ApplyDisplayMode()
{
    HWND cw = app->captureWindow;
    HMENU menu = app->mainWindow ? GetMenu(app->mainWindow) : nullptr;
    // One snapshot serves all the tests below, so they agree even if another thread changes a bit
    // meanwhile.
    const uint32_t f = app->stateFlags.Get();
    if (!(f & (SF_OVERLAY | SF_PREVIEW))) {
        capPreview(cw, false);
        capOverlay(cw, false);
        CheckMenuItem(menu, IDM_OVERLAY, false);
        CheckMenuItem(menu, IDM_PREVIEW, false);
    }
    if (f & SF_OVERLAY) {
        capPreview(cw, false);
        capOverlay(cw, true);
        CheckMenuItem(menu, IDM_OVERLAY, true);
        CheckMenuItem(menu, IDM_PREVIEW, false);
    }
    // This comes last, so preview wins when both bits are set: the overlay just switched on goes
    // off again.
    if (f & SF_PREVIEW) {
        capOverlay(cw, false);
        capPreview(cw, true);
        CheckMenuItem(menu, IDM_OVERLAY, false);
        CheckMenuItem(menu, IDM_PREVIEW, true);
    }
    return 0;
}

void UpdateMenuStates()
{
    if (!app->mainWindow)
        return;
    HMENU menu = GetMenu(app->mainWindow);
    if (app->currentDevice == -1) {
        // The loop relies on the identifiers from IDM_VIDEO_SOURCE to IDM_PREVIEW being
        // consecutive.
        for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
            EnableMenuItem(menu, id, false);
        return;
    }
    // Only the current device is checked here; DisconnectDevice removes the check of the former
    // one.
    CheckMenuItem(menu, IDM_DEVICE_FIRST + app->currentDevice, true);
    const CAPDRIVERCAPS& caps = app->driverCaps;
    EnableMenuItem(menu, IDM_VIDEO_SOURCE, caps.fHasDlgVideoSource);
    EnableMenuItem(menu, IDM_VIDEO_FORMAT, caps.fHasDlgVideoFormat);
    EnableMenuItem(menu, IDM_VIDEO_DISPLAY, caps.fHasDlgVideoDisplay);
    EnableMenuItem(menu, IDM_OVERLAY, caps.fHasOverlay);
    EnableMenuItem(menu, IDM_COMPRESSION, true);
    EnableMenuItem(menu, IDM_AUDIO_SETTINGS, true);
    EnableMenuItem(menu, IDM_PREVIEW, true);
    CheckMenuItem(menu, IDM_OVERLAY, app->stateFlags.Test(SF_OVERLAY));
    CheckMenuItem(menu, IDM_PREVIEW, app->stateFlags.Test(SF_PREVIEW));
}

void LayoutMainWindow()
{
    if (!app->mainWindow)
        return;
    ReadSystemMetrics();
    capGetStatus(app->captureWindow, &app->captureStatus, sizeof(CAPSTATUS));
    const int iw = static_cast<int>(app->captureStatus.uiImageWidth);
    const int ih = static_cast<int>(app->captureStatus.uiImageHeight);
    const int aw = static_cast<int>(VideoAreaWidth(app->captureStatus.uiImageWidth));
    const int ah = static_cast<int>(VideoAreaHeight(app->captureStatus.uiImageHeight));
    // Noted so that LayoutFollowsStripFlags can tell when a strip bit has changed since this
    // layout.
    app->layoutStripFlags = app->stateFlags.Get() & LayoutStripFlags;

    const int H = MainWindowHeight(ah);
    const int W = MainWindowWidth(aw);
    resizeInPlace(app->mainWindow, W, H);

    // Everything but the image is taken off and the rest halved, which centres it. With border 4,
    // caption 23, menu height 20 and no VU meter, a 320x240 image gets a 392x355 window and lies
    // at x = 32, y = 22, or y = 42 with the status strip on top.
    const int x = (W - iw - 2 * app->borderWidth) / 2;
    int y = (H - ih - 2 * app->menuHeight - app->captionHeight - 2 * app->borderHeight) / 2;
    if (app->stateFlags.Test(SF_STATUS_TOP))
        y += app->menuHeight;
    SetWindowPos(app->captureWindow, Z_UNCHANGED, x, y, iw, ih, false);
}

bool LayoutFollowsStripFlags()
{
    return !app->mainWindow || app->layoutStripFlags == (app->stateFlags.Get() & LayoutStripFlags);
}

// At full zoom this enters full screen, or leaves it when `restore` is true. At other zooms
// `restore` has no effect and the window is sized around the first play file's zoomed frame.
void LayoutPlayerWindow(bool restore)
{
    HWND mw = app->mainWindow;
    if (!mw)
        return;
    const int w0 = static_cast<int>(app->playList[0].mainHeader.dwWidth);
    const int h0 = static_cast<int>(app->playList[0].mainHeader.dwHeight);
    const unsigned z = app->playerFlags & PF_ZOOM;

    if (z == PF_ZOOM_FULL) {
        uint32_t style = GetWindowStyle(mw);
        ZOrder order;
        if (restore) {
            style |= WS_OVERLAPPEDWINDOW;
            app->playerWidth = VideoAreaWidth(w0);
            app->playerHeight = VideoAreaHeight(h0);
            SetMenu(mw, LoadMenu("MENU"));
            DrawMenuBar(mw);
            // The menu just loaded has none of the device names and checks put into the former
            // one.
            app->stateFlags.Clear(SF_MENU_READY);
            order = Z_NOTOPMOST;
        } else {
            style &= ~WS_OVERLAPPEDWINDOW;
            SetMenu(mw, nullptr);
            order = Z_TOPMOST;
        }
        SetWindowStyle(mw, style);
        SetWindowPos(mw, order, 0, 0, app->playerWidth, app->playerHeight, true);
        return;
    }

    ReadSystemMetrics();
    int w, h;
    ZoomedPlayerFrame(&w, &h);
    resizeInPlace(mw, MainWindowWidth(VideoAreaWidth(w)), MainWindowHeight(VideoAreaHeight(h)));
}

// Tells the decompressor where on the screen the picture lies. Without a decompressor or at full
// zoom there is nothing to tell and the result is 0; a codec that doesn't answer ICERR_OK gives
// -1.
int NotifyDrawWindow(CodecInstance* decompressor)
{
    const unsigned z = app->playerFlags & PF_ZOOM;
    if (!decompressor || z == PF_ZOOM_FULL)
        return 0;
    ReadSystemMetrics();
    int w, h;
    ZoomedPlayerFrame(&w, &h);
    const int aw = VideoAreaWidth(w);
    const int ah = VideoAreaHeight(h);
    RECT win{};
    GetWindowRect(app->mainWindow, &win);
    RECT target;
    // Screen coordinates: with the window at 100, border 4 and a 320 wide frame in a 384 area,
    // left is 100 + 4 + 32 = 136.
    target.left = win.left + app->borderWidth + (aw - w) / 2;
    if (app->stateFlags.Test(SF_VU_METER))
        target.left += app->menuHeight;
    // Taken after the shift for the VU bar, so the width stays w.
    target.right = target.left + w;
    target.top = win.top + app->captionHeight + app->menuHeight + app->borderHeight + (ah - h) / 2;
    target.bottom = target.top + h;
    if (app->stateFlags.Test(SF_STATUS_TOP)) {
        // Bottom is already set, so both edges move down together and the height is kept.
        target.top += app->menuHeight;
        target.bottom += app->menuHeight;
    }
    return ICSendMessage(decompressor, ICM_DRAW_WINDOW, reinterpret_cast<intptr_t>(&target), 0) == ICERR_OK ? 0 : -1;
}
