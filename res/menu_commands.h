#pragma once
// The command identifiers of the menu resource "MENU", as WM_COMMAND
// carries them.

enum MenuCommand : int {
    IDM_CAPTURE_SETTINGS = 100,
    IDM_PLAYER_SETTINGS = 101,
    IDM_PLAY_VIDEO = 102,
    IDM_LOAD_SETTINGS = 103,
    IDM_SAVE_SETTINGS = 104,
    IDM_SAVE_SETTINGS_AS = 105,
    IDM_EXIT = 106,
    IDM_VIDEO_SOURCE = 107,
    IDM_COMPRESSION = 108,
    IDM_VIDEO_FORMAT = 109,
    IDM_VIDEO_DISPLAY = 110,
    IDM_AUDIO_SETTINGS = 111,
    IDM_OVERLAY = 112,
    IDM_PREVIEW = 113,
    IDM_START_CAPTURE = 114,
    // Device slot p is the item IDM_DEVICE_FIRST + p of the Devices popup.
    IDM_DEVICE_FIRST = 120,
    IDM_DEVICE_LAST = 129,
    IDM_ABOUT = 130,
    IDM_VERIFY_RECORDING = 131,
};
