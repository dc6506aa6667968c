#pragma once
// The menu resource "MENU": five top-level items; "Devices" must stay the
// fourth (position 3), which the device list rebuilds.

#include "platform/ui/ui.h"

inline constexpr int DevicesMenuPosition = 3;

inline constexpr MenuItemSpec MainMenuResource[] = {
    {MenuItemSpec::Popup, 0, "&File"},
    {MenuItemSpec::Item, 100, "&Capture settings"},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, 101, "Pla&yer settings"},
    {MenuItemSpec::Item, 102, "P&lay Video"},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, 103, "&Load settings"},
    {MenuItemSpec::Item, 104, "Sa&ve settings"},
    {MenuItemSpec::Item, 105, "Sa&ve settings as..."},
    {MenuItemSpec::Item, 106, "E&xit"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Popup, 0, "V&ideo Settings"},
    {MenuItemSpec::Item, 110, "&Display"},
    {MenuItemSpec::Item, 109, "Fo&rmat"},
    {MenuItemSpec::Item, 107, "So&urce"},
    {MenuItemSpec::Item, 108, "Com&pression"},
    {MenuItemSpec::Item, 111, "&Audio settings"},
    {MenuItemSpec::Separator, 0, nullptr},
    {MenuItemSpec::Item, 112, "&Overlay"},
    {MenuItemSpec::Item, 113, "&Preview"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Item, 114, "&Start Capture"},
    {MenuItemSpec::Popup, 0, "Devices"},
    {MenuItemSpec::Item, 120, "Device 0"},
    {MenuItemSpec::Item, 121, "Device 1"},
    {MenuItemSpec::Item, 122, "Device 2"},
    {MenuItemSpec::Item, 123, "Device 3"},
    {MenuItemSpec::Item, 124, "Device 4"},
    {MenuItemSpec::Item, 125, "Device 5"},
    {MenuItemSpec::Item, 126, "Device 6"},
    {MenuItemSpec::Item, 127, "Device 7"},
    {MenuItemSpec::Item, 128, "Device 8"},
    {MenuItemSpec::Item, 129, "Device 9"},
    {MenuItemSpec::EndPopup, 0, nullptr},
    {MenuItemSpec::Popup, 0, "&Help"},
    {MenuItemSpec::Item, 130, "&About KELDAR..."},
    {MenuItemSpec::EndPopup, 0, nullptr},
};
