#pragma once
// The disc table's figures: the root of a capture path, the space figures
// of a disc read from its volume, and the usable-space rule. Used by the
// settings' disc logic, the capture's plan and the play-file check.
//
// Threads: the UI thread (they change app->settings.discs).

#include <cstdint>
#include <string>

// Place of the working record of the disc dialog (and of the play-file
// check) after the 24 discs of the table.
inline constexpr int ScratchDisc = 24;

// The sector size assumed for a disc whose figures were never measured, or
// whose volume could not be asked.
inline constexpr uint32_t UnknownSectorSize = 2048;

// The root of a capture path: the mount point of the file system that holds
// the path's folder, or of the nearest folder above it that exists (as the
// drive of a path names its disc even before its folders are made). Empty
// for a path that is not absolute.
std::string DiscRoot(const char* path);

// Fills the space figures of the DiscEntry at `index` from the volume of
// `path`'s root, and lowers its budget to the free space unless the program
// was started with "-s". -1, with nothing changed, when the path has no root.
int RefreshDiscSpace(const char* path, int index);

// The disc's budget, or all its free space when the budget is 0.
uint32_t UsableMB(int index);

// True when the folders of both capture paths lie on one file system: one
// disc cannot take two places of the list.
bool IsSameDisc(const char* a, const char* b);
