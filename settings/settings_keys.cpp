#include "settings/settings_keys.h"

namespace settings_file {

// The order is the file's. VERSION is read past: it names the writer only.
const SettingsKey SettingsKeys[SettingsKeyCount] = {
    {"VERSION", writeVersion, nullptr},
    {"LAST_INI", writeLastIni, readLastIni},
    {"DEVICE", writeDevice, readDevice},
    {"TIMELIMIT", writeTimeLimit, readNumber, &LoadedSettings::timeLimit},
    {"STARTTIME", writeStartTime, readNumber, &LoadedSettings::startTime},
    {"FPS", writeFrameTime, readFrameTime, &LoadedSettings::fps},
    {"SDROPDETECT", writeSignalDrop, readNumber, &LoadedSettings::signalDrop},
    {"VU_PEEKDELAY", writeVuPeakDelay, readNumber, &LoadedSettings::vuPeakDelay},
    {"PAUDIOOFS", writeAudioOffset, readNumber, &LoadedSettings::audioOffset},
    {"CONFIG", writeConfig, readNumber, &LoadedSettings::config},
    {"PCONFIG", writePlayerConfig, readNumber, &LoadedSettings::pconfig},
    {"LPFILE", writeLastPlayPath, readLastPlayPath},
    {"FSIZE", writeFileSize, readNumber, &LoadedSettings::fileSize},
    {"AINTERLEAVE", writeInterleave, readNumber, &LoadedSettings::interleave},
    {"WAVEFORMAT", writeWaveFormat, readWaveFormat},
    {"VIDEOFORMAT", writeVideoFormat, readVideoFormat},
    {"VIDEOCOMP", writeCompressor, readCompressor},
    {"DISC", writeDiscs, readDisc},
    {"PFILE", writePlayFiles, readPlayFile},
};

} // namespace settings_file
