#pragma once
// Writing the settings file: each key's line in the order of the key table
// (settings_keys.h), then the file replaced whole; and the menu commands
// that save.
//
// Threads: the user-interface thread.

#include <string>

// Writes every setting; -1 (silently; GetLastError() says why) when the
// file cannot be created or written whole, and the file on disc then stays
// as it was. The default file's folder is made on its first save.
int SaveSettings(const char* path);

// The menu commands "Save settings" and "Save settings as".
void SaveSettingsCommand();
void SaveSettingsAsCommand();

namespace settings_file {

struct SettingsKey;

// The writers of the key table: each appends its key's lines.
void WriteVersion(std::string& out, const SettingsKey& key);
void WriteLastIni(std::string& out, const SettingsKey& key);
void WriteDevice(std::string& out, const SettingsKey& key);
void WriteTimeLimit(std::string& out, const SettingsKey& key);
void WriteStartTime(std::string& out, const SettingsKey& key);
void WriteFrameTime(std::string& out, const SettingsKey& key);
void WriteSignalDrop(std::string& out, const SettingsKey& key);
void WriteVuPeakDelay(std::string& out, const SettingsKey& key);
void WriteAudioOffset(std::string& out, const SettingsKey& key);
void WriteConfig(std::string& out, const SettingsKey& key);
void WritePlayerConfig(std::string& out, const SettingsKey& key);
void WriteLastPlayPath(std::string& out, const SettingsKey& key);
void WriteFileSize(std::string& out, const SettingsKey& key);
void WriteInterleave(std::string& out, const SettingsKey& key);
void WriteWaveFormat(std::string& out, const SettingsKey& key);
void WriteVideoFormat(std::string& out, const SettingsKey& key);
void WriteCompressor(std::string& out, const SettingsKey& key);
void WriteDiscs(std::string& out, const SettingsKey& key);
void WritePlayFiles(std::string& out, const SettingsKey& key);

} // namespace settings_file
