#pragma once
// The menu resource "MENU": five top-level items; "Devices" must stay the
// fourth (position 3), which the device list rebuilds. Within each menu
// (and along the bar) every mnemonic letter is used once, so one key press
// after Alt always picks one item; the shortcuts are the usual ones of a
// desktop program (Ctrl+Q, Ctrl+S, Ctrl+O, F1), Ctrl+R records and Ctrl+P
// plays.

#include "platform/ui/ui.h"
#include "res/menu_commands.h"

// Positions count top-level entries from 0, and the plain "Start Capture" item counts as one: File
// 0, Video Settings 1, Start Capture 2, Devices 3. A top-level entry added or removed before
// Devices shifts this value.
inline constexpr int DevicesMenuPosition = 3;

inline constexpr MenuItemSpec MainMenuResource[] = {
    {MenuItemSpec::Popup, 0, "&File"},
    {MenuItemSpec::Item, IDM_CAPTURE_SETTINGS, "&Capture settings"},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, IDM_PLAYER_SETTINGS, "Pla&yer settings"},
    {MenuItemSpec::Item, IDM_PLAY_VIDEO, "&Play Video", "Ctrl+P"},
    {MenuItemSpec::Item, IDM_VERIFY_RECORDING, "Ve&rify recording..."},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, IDM_LOAD_SETTINGS, "&Load settings", "Ctrl+O"},
    {MenuItemSpec::Item, IDM_SAVE_SETTINGS, "Sa&ve settings", "Ctrl+S"},
    {MenuItemSpec::Item, IDM_SAVE_SETTINGS_AS, "Save settings &as...", "Ctrl+Shift+S"},
    {MenuItemSpec::Item, IDM_EXIT, "E&xit", "Ctrl+Q"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Popup, 0, "V&ideo Settings"},
    {MenuItemSpec::Item, IDM_VIDEO_DISPLAY, "&Display"},
    {MenuItemSpec::Item, IDM_VIDEO_FORMAT, "Fo&rmat"},
    {MenuItemSpec::Item, IDM_VIDEO_SOURCE, "So&urce"},
    {MenuItemSpec::Item, IDM_COMPRESSION, "&Compression"},
    {MenuItemSpec::Item, IDM_AUDIO_SETTINGS, "&Audio settings"},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, IDM_OVERLAY, "&Overlay"},
    {MenuItemSpec::Item, IDM_PREVIEW, "&Preview"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Item, IDM_START_CAPTURE, "&Start Capture", "Ctrl+R"},
    {MenuItemSpec::Popup, 0, "&Devices"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 0, "Device 0"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 1, "Device 1"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 2, "Device 2"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 3, "Device 3"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 4, "Device 4"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 5, "Device 5"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 6, "Device 6"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 7, "Device 7"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 8, "Device 8"},
    {MenuItemSpec::Item, IDM_DEVICE_FIRST + 9, "Device 9"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Popup, 0, "&Help"},
    {MenuItemSpec::Item, IDM_ABOUT, "&About KELDAR...", "F1"},
    {MenuItemSpec::EndPopup, 0, nullptr},
};
