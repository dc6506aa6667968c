#pragma once
// Reading the settings file: one "KEY = value" line per setting, ended by
// CR LF, each taken in by the reader its key names in the key table
// (settings_keys.h), then applied whole (settings_apply.h); and the menu
// command that loads.
//
// Threads: the user-interface thread.

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the file and applies it: 0 when it was read and applied; -1 when it
// cannot be opened (silently, nothing changed) or could not be read (the
// user was told; what was stored before the problem stays). The default
// file hands over to the file its LAST_INI line names.
int LoadSettings(const char* path);

// The menu command "Load settings".
void LoadSettingsCommand();

// Room of a line as the reader sees it: longer lines are split.
inline constexpr size_t SettingsLineRoom = 4096;

namespace settings_file {

struct KeyLine;
struct LoadedSettings;
enum class Step;

// The readers of the key table.
Step ReadNumber(const KeyLine& line, LoadedSettings& loaded);
Step ReadFrameTime(const KeyLine& line, LoadedSettings& loaded);
Step ReadLastIni(const KeyLine& line, LoadedSettings& loaded);
Step ReadDevice(const KeyLine& line, LoadedSettings& loaded);
Step ReadLastPlayPath(const KeyLine& line, LoadedSettings& loaded);
Step ReadPlayFile(const KeyLine& line, LoadedSettings& loaded);
Step ReadDisc(const KeyLine& line, LoadedSettings& loaded);
Step ReadWaveFormat(const KeyLine& line, LoadedSettings& loaded);
Step ReadVideoFormat(const KeyLine& line, LoadedSettings& loaded);
Step ReadCompressor(const KeyLine& line, LoadedSettings& loaded);
Step ReadPlayerConfig(const KeyLine& line, LoadedSettings& loaded);

// How the message names a line: its number and its text, long ones cut.
std::string NamedLine(int number, const std::string& text);

} // namespace settings_file
