#pragma once
// The disc list: the space figures of a disc, the usable-space rule and the
// check of a disc's capture path before it is used.

#include <cstdint>
#include <string>

#include "platform/ui/ui.h"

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

// Validates a capture path before it is used: the 8.3 question, a create
// test that leaves no file behind, and the question to delete numbered
// files of an earlier recording (No by default). May remove an earlier segment number from
// `path` (a buffer of PathLength). 1 when the path is accepted, 0 when it is
// refused (the user was told or asked).
int CheckDiscPath(HWND owner, char* path, int index);
// Said after No to the delete question: why the path is refused, and what
// to do to keep the files.
inline constexpr const char* KeptFilesText =
    "The files stay as they are. KELDAR cannot capture under a name that would write over them: choose another "
    "file name to keep them (Modify Disc... in Capture settings), or answer Yes to delete them.";
// CheckDiscPath for every disc of the table, with one delete question for
// all of them (naming each folder and how many files it holds); 1 when all
// are accepted.
int CheckDiscPaths(HWND owner);

// True when the folders of both capture paths lie on one file system: one
// disc cannot take two places of the list.
bool IsSameDisc(const char* a, const char* b);

// A path with a CR or LF in it would break the settings file, one line per
// setting, into lines that read back as something else. True (the user was
// told) when `path` holds one.
bool RefuseLineBreakInPath(HWND owner, const char* path);
