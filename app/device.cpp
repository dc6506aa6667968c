// Capture device list, connection, display mode, menu states and the main
// window's layout around the video image.
#include "app/device.h"

#include <string>

#include "state/app_state.h"
#include "capture/capture_callbacks.h"
#include "display/layout.h"
#include "player/player_layout.h"
#include "res/menu_table.h"
#include "settings/compressor.h"

// Menu ids are computed as IDM_DEVICE_FIRST plus the slot number, so a range shorter than the slot
// table would run into the ids of other commands.
static_assert(IDM_DEVICE_LAST - IDM_DEVICE_FIRST + 1 == DeviceSlotCount, "a Devices item for every slot");

namespace {

// The bits of StateFlags that change the capture layout.
constexpr uint32_t LayoutStripFlags = SF_STATUS_TOP | SF_VU_METER;

// Driver names are shown as menu texts, where '&' marks a mnemonic.
std::string menuText(const char* name)
{
    // Doubles each '&', so "A&B" becomes "A&&B" and the menu shows a single '&' instead of
    // underlining the B.
    std::string out;
    for (const char* p = name; *p; ++p) {
        out += *p;
        if (*p == '&')
            out += '&';
    }
    return out;
}

// Takes over the connected device's sound format. Exactly one of the two blocks is freed on each
// path after the allocation: the old one when the new format is accepted, the new one when it is
// not.
void refreshWaveFormat()
{
    HWND cw = app->captureWindow;
    const uint32_t size = capGetAudioFormatSize(cw);
    if (size == 0 || !app->settings.waveFormat)
        return; // a missing format stays missing
    // Fetched into a block of its own, so the held format survives a failed fetch. The check below
    // asks for at least 16 bytes, the 18 of WAVEFORMATEX less its cbSize, which a plain PCM format
    // may lack.
    auto* block = static_cast<WAVEFORMATEX*>(VirtualAlloc(size));
    if (!block)
        return;
    // Only a PCM format fetched whole replaces the one held.
    if (capGetAudioFormat(cw, block, size) >= sizeof(WAVEFORMATEX) - 2 && block->wFormatTag == WAVE_FORMAT_PCM) {
        VirtualFree(app->settings.waveFormat);
        app->settings.waveFormat = block;
        app->settings.waveFormatSize = size;
    } else {
        VirtualFree(block);
    }
}

// Installs or removes all four callbacks together. ConnectDevice installs them once the driver is
// connected, and DisconnectDevice removes them before the driver goes.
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
    // The rate is in milliseconds per picture: 66 gives about 15 pictures a second.
    capPreviewRate(cw, 66);
    capPreview(cw, true);
    capDriverGetCaps(cw, &app->device.caps, sizeof(CAPDRIVERCAPS));
    capOverlay(cw, false);
    capPreview(cw, false);

    // This tries the overlay by really switching it on, and it stays on when that succeeds.
    // ConnectDevice therefore switches it off again before it applies the chosen mode.
    if (app->device.caps.fHasOverlay && !capOverlay(cw, true))
        app->device.caps.fHasOverlay = false;
    if (!app->device.caps.fHasOverlay) {
        // Only a chosen overlay turns into the preview; with neither bit set, both stay clear and
        // no live picture is started.
        if (app->stateFlags.Test(SF_OVERLAY) && !app->stateFlags.Test(SF_PREVIEW))
            app->stateFlags.Set(SF_PREVIEW);
        app->stateFlags.Clear(SF_OVERLAY);
    }
}

} // namespace

// Fills the slots without gaps, whatever driver numbers answer: if only drivers 0 and 3 do, slots
// 0 and 1 hold driverIndex 0 and 3. Returns 0 when at least one device was found, otherwise -1.
int EnumerateDevices(bool updateMenu)
{
    app->device.count = 0;
    for (unsigned i = 0; i < DeviceSlotCount; ++i) {
        CaptureDevice& slot = app->device.list[app->device.count];
        if (capGetDriverDescription(i, slot.description, DriverNameRoom, nullptr, 0)) {
            slot.driverIndex = static_cast<int32_t>(i);
            ++app->device.count;
        }
    }
    // Empties the slots behind the last device, including a description left there by an earlier
    // enumeration. ConnectDevice refuses a slot whose driverIndex is -1.
    for (int s = app->device.count; s < DeviceSlotCount; ++s) {
        app->device.list[s].driverIndex = -1;
        app->device.list[s].description[0] = 0;
    }
    if (updateMenu && app->mainWindow) {
        HMENU popup = GetSubMenu(GetMenu(app->mainWindow), DevicesMenuPosition);
        if (popup) {
            // Items beyond the devices found are deleted at the same position each time, because
            // the following ones move up: with 3 devices, position 3 is deleted seven times.
            for (int p = 0; p < app->device.count; ++p)
                ModifyMenuByPosition(popup, p, IDM_DEVICE_FIRST + p, menuText(app->device.list[p].description),
                                     p == app->device.current);
            for (int k = 0; k < DeviceSlotCount - app->device.count; ++k)
                DeleteMenuByPosition(popup, app->device.count);
            DrawMenuBar(app->mainWindow);
        }
    }
    return app->device.count > 0 ? 0 : -1;
}

namespace shell {

// Replaces the current connection by the device in `slot`, in the display mode StateFlags holds.
// Returns 0 when connected, or -1 for a slot out of range, an empty slot or a driver that refuses.
int ConnectDevice(int slot, bool keepAudioFormat)
{
    app->device.caps = CAPDRIVERCAPS{};
    if (slot < 0 || slot >= DeviceSlotCount || app->device.list[slot].driverIndex == -1)
        return -1;
    // The old device is let go before the new one is tried, and current stays -1 until the
    // connection succeeds, so after a refusal no device counts as connected.
    DisconnectDevice(app->device.current);
    app->device.current = -1;

    HWND cw = app->captureWindow;
    if (!capDriverConnect(cw, static_cast<unsigned>(app->device.list[slot].driverIndex)))
        return -1;
    app->device.current = slot;

    setEngineCallbacks(cw, true);
    readDriverCaps(cw);

    capOverlay(cw, false);
    if (app->stateFlags.Test(SF_OVERLAY))
        capOverlay(cw, true);
    else if (app->stateFlags.Test(SF_PREVIEW))
        capPreview(cw, true);

    // Neither mouse button stops a capture.
    CAPTUREPARMS parms;
    // Read first and written back whole, so the settings not changed here keep their values.
    capCaptureGetSetup(cw, &parms, sizeof parms);
    parms.fYield = false;
    parms.fAbortLeftMouse = false;
    parms.fAbortRightMouse = false;
    capCaptureSetSetup(cw, &parms, sizeof parms);

    // Comes after the connection because the layout takes its image size from the capture window's
    // status.
    LayoutMainWindow();
    if (!keepAudioFormat)
        refreshWaveFormat();
    return 0;
}

// Takes down the connection of the capture window; `slot` only picks the menu item to uncheck, and
// -1 means nothing is connected. It leaves device.current as it is, so ConnectDevice resets that
// itself.
int DisconnectDevice(int slot)
{
    if (slot == -1)
        return 0;
    if (app->settings.compressor.hic)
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

} // namespace shell

// Brings the capture window and the two menu checks in line with the overlay and preview bits.
// Each branch switches the other mode off before its own on.
int ApplyDisplayMode()
{
    HWND cw = app->captureWindow;
    HMENU menu = app->mainWindow ? GetMenu(app->mainWindow) : nullptr;
    // One reading serves all three tests, so a bit changed meanwhile cannot mix two modes. If both
    // bits are set, the preview branch runs last and wins.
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
    if (f & SF_PREVIEW) {
        capOverlay(cw, false);
        capPreview(cw, true);
        CheckMenuItem(menu, IDM_OVERLAY, false);
        CheckMenuItem(menu, IDM_PREVIEW, true);
    }
    return 0;
}

namespace shell {

void UpdateMenuStates()
{
    if (!app->mainWindow)
        return;
    HMENU menu = GetMenu(app->mainWindow);
    if (app->device.current == -1) {
        // Relies on the ids from IDM_VIDEO_SOURCE to IDM_PREVIEW being consecutive; a command
        // given an id in between would be disabled here too.
        for (int id = IDM_VIDEO_SOURCE; id <= IDM_PREVIEW; ++id)
            EnableMenuItem(menu, id, false);
        return;
    }
    CheckMenuItem(menu, IDM_DEVICE_FIRST + app->device.current, true);
    const CAPDRIVERCAPS& caps = app->device.caps;
    // The three driver dialogs and the overlay depend on what readDriverCaps found, so an overlay
    // that refused to switch on is disabled here.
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

// Sizes the main window for the current image and centres the capture window in the room left
// inside it. Call it again after a change of the image size or of the strip bits.
void LayoutMainWindow()
{
    if (!app->mainWindow)
        return;
    ReadSystemMetrics();
    capGetStatus(app->captureWindow, &app->device.status, sizeof(CAPSTATUS));
    const int iw = static_cast<int>(app->device.status.uiImageWidth);
    const int ih = static_cast<int>(app->device.status.uiImageHeight);
    const int aw = static_cast<int>(VideoAreaWidth(app->device.status.uiImageWidth));
    const int ah = static_cast<int>(VideoAreaHeight(app->device.status.uiImageHeight));
    // Remembered so that LayoutFollowsStripFlags can tell later whether this layout is still
    // current.
    app->layout.layoutStripFlags = app->stateFlags.Get() & LayoutStripFlags;

    const WindowFrame frame = MainWindowFrame();
    const int H = MainWindowHeight(ah, frame);
    const int W = MainWindowWidth(aw, frame);
    ResizeMainWindow(W, H);

    // Half of the width left beside image and borders: with W 660, iw 640 and borders of 4, x is
    // (660 - 640 - 8) / 2 = 6.
    const int x = (W - iw - 2 * app->layout.borderWidth) / 2;
    // The height left is shared equally above and below the image, after taking off two menu
    // heights, the caption and the borders. With H 600, ih 480, menu 20, caption 24 and borders of
    // 4, y is 48 / 2 = 24; a status line on top moves it down one menu height, to 44.
    int y = (H - ih - 2 * app->layout.menuHeight - app->layout.captionHeight - 2 * app->layout.borderHeight) / 2;
    if (app->stateFlags.Test(SF_STATUS_TOP))
        y += app->layout.menuHeight;
    SetWindowPos(app->captureWindow, Z_UNCHANGED, x, y, iw, ih, false);
}

// Compares the strip bits alone, so changes to other bits of StateFlags do not call for a new
// layout.
bool LayoutFollowsStripFlags()
{
    return !app->mainWindow || app->layout.layoutStripFlags == (app->stateFlags.Get() & LayoutStripFlags);
}

} // namespace shell
