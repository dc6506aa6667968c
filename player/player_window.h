#pragma once
// The PlayerWindow ("keldar_player"): a child of the main window's client
// area that frames are drawn into. It paints from its backing image, cannot
// be closed by itself, tells a drawing decompressor where it moved to and
// lays the main window out again when its size changes.

#include "platform/ui/ui.h"

HWND CreatePlayerWindow(HWND mainWindow, int x, int y, int width, int height);
