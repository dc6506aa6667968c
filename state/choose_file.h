#pragma once
// The file chooser shared by the settings menu, the disc dialog and the
// player dialog.

#include <cstddef>
#include <cstdint>

#include "platform/ui/ui.h"

enum : uint32_t {
    ChooseFileMultiple = 0x0001, // several files may be chosen
    ChooseFileSettings = 0x0100, // settings files (*.ini) instead of videos (*.avi)
    ChooseFileSave = 0x10000,    // the name may be new: a file is to be written
    ChooseFileNew = 0x20000,     // a file to open that may not exist yet
};

// Shows the chooser titled `title` with `path` as the file to start from;
// when the user confirms, `path` (a buffer of `capacity` bytes) receives the
// choice and nonzero is returned. One file gives its full path; several
// (ChooseFileMultiple) give the folder, a NUL, each name followed by a NUL,
// and one more NUL. A typed name without an extension that does not exist
// gets the filter's extension. A choice that does not fit the buffer is
// refused (0, the buffer unchanged) rather than cut to another name.
int ChooseFile(HWND owner, char* path, size_t capacity, const char* title, uint32_t options);
