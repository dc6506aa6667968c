#pragma once
// The settings file: one "KEY = value" line per setting.

// 0 when the file was read and applied, -1 when it is missing (silently) or
// could not be read (the user was told).
int LoadSettings(const char* path);
int SaveSettings(const char* path);
