#pragma once
// The PlayerWindow ("keldar_player"): a child of the main window's client
// area that frames are drawn into. It paints from its backing image, cannot
// be closed by itself, tells a drawing decompressor where it moved to and
// lays the main window out again when its size changes. The playback
// engine makes it by its class name (PlayerWindowClass) through
// platform/ui, so the engine library needs no GUI code.

// Registers the maker of PlayerWindowClass; the program's start-up calls it
// before any playback.
void RegisterPlayerWindowClass();
