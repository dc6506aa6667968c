#pragma once
// The capture devices the library offers and the one connected, with what
// it says of itself. app->device.
//
// Threads: the UI thread only (the device menu, the settings and the
// playback, which disconnects the device while it plays).

#include <cstdint>

#include "platform/capture/capture.h"

inline constexpr int DeviceSlotCount = 10;
inline constexpr int DescriptionLength = 128;
inline constexpr int DriverNameRoom = 80; // the library's room, terminator included

struct CaptureDevice {
    int32_t driverIndex = -1; // the library's driver number 0..9, -1 = empty slot
    char description[DescriptionLength] = {};
};

struct DeviceState {
    CaptureDevice list[DeviceSlotCount];
    int32_t count = 0;
    // The slot connected, -1 for none.
    int32_t current = -1;
    CAPDRIVERCAPS caps{};
    // The capture window's status as last read (the image size the layout
    // is made for).
    CAPSTATUS status{};
};
