#include "settings/settings_file.h"

// Reading and writing the file lands with the settings subsystem; until
// then every start uses the defaults.
int LoadSettings(const char*) { return -1; }
int SaveSettings(const char*) { return -1; }
