#pragma once
// The main window around the player: its size at the player's zoom, full
// screen and back, and where the draw codec paints on the screen.
//
// Threads: the UI thread only.

#include "display/layout.h"

struct CodecInstance;

// What the main window adds around its video area, from the metrics as
// last read (ReadSystemMetrics) and the VU meter's flag: the capture's
// layout sizes with it too.
WindowFrame MainWindowFrame();

// The main window laid out around the zoomed first play file's frame, or
// made full-screen (the menu and frame taken off, on top); with `restore`
// the full-screen window gets its menu and frame back.
void LayoutPlayerWindow(bool restore);
// Tells the decompressor where on the screen the picture goes (not in full
// screen, where it paints the whole window).
int NotifyDrawWindow(CodecInstance* decompressor);
// The first play file's frame at the player's zoom.
void ZoomedPlayerFrame(int* width, int* height);
