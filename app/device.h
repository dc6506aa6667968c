#pragma once
// The capture device and the main window's layout around its image. The
// subsystems reach the connection and the layout through state/shell.h.
//
// Threads: the UI thread only.

#include "state/shell.h"

int EnumerateDevices(bool updateMenu);
int ApplyDisplayMode();

namespace shell {
int ConnectDevice(int slot, bool keepAudioFormat);
int DisconnectDevice(int slot);
void UpdateMenuStates();
void LayoutMainWindow();
// True when there is no main window or its layout was made with the strip
// bits StateFlags holds now.
bool LayoutFollowsStripFlags();
} // namespace shell
