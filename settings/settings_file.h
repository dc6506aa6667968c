#pragma once
// The settings file: one "KEY = value" line per setting, ended by CR LF.

#include <cstddef>
#include <cstdint>

// Reads the file and applies it: 0 when it was read and applied; -1 when it
// cannot be opened (silently, nothing changed) or could not be read (the
// user was told; what was stored before the problem stays). The default
// file hands over to the file its LAST_INI line names.
int LoadSettings(const char* path);
// Writes every setting; -1 (silently; GetLastError() says why) when the
// file cannot be created or written whole, and the file on disc then stays
// as it was. The default file's folder is made on its first save.
int SaveSettings(const char* path);

// The menu commands "Load settings", "Save settings" and "Save settings as".
void LoadSettingsCommand();
void SaveSettingsCommand();
void SaveSettingsAsCommand();

// segmentDataLimit from maxFileSizeMb: that many MiB, less 4 MiB of room
// for the header and index.
void RecomputeSegmentDataLimit();

// Room of a line as the reader sees it: longer lines are split.
inline constexpr size_t SettingsLineRoom = 4096;
