#pragma once
// The play-list work of the player settings dialog, without its window:
// removing the selected places and inserting files chosen with the shared
// file chooser, and reading the audio offset.
//
// Threads: user-interface thread only; playback and the dialog exclude each
// other, so the reader never uses the list meanwhile.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// Removes the places shown at `selectedRows` (ascending), moving later
// records down as whole records. playIndex becomes the first selected row
// (unchanged when none), and at most playFileCount.
void RemoveSelectedFiles(const std::vector<int>& selectedRows);

// Lets the user choose files to play ("Select file(s) to play", several at
// once), validates them and puts them into the list at playIndex as
// editMode says (Modify replaces the selected rows, Insert puts them before
// playIndex, Append behind it), in sorted order, as many as fit. 1 when files
// were chosen and accepted; 0 when the user cancelled or a file was refused
// (its message shown, the list unchanged).
int ChoosePlayFiles(HWND owner, const std::vector<int>& selectedRows);

// The audio offset as typed: a number at the start of the text ("12abc" is
// 12). False when the text does not begin with one.
bool ParseAudioOffset(const char* text, int32_t* frames);

// Orders file names by insertion: each goes before the first name already
// placed that compares greater over the length of the one being placed.
void SortPlayFileNames(std::vector<std::string>& names);
