#pragma once
// The check of a disc's capture path before it is used (the disc table's
// figures are state/disc_table.h's).

#include <cstdint>
#include <string>

#include "platform/ui/ui.h"
#include "state/disc_table.h"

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
