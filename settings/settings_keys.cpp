#include "settings/settings_keys.h"

#include "settings/settings_read.h"
#include "settings/settings_write.h"

namespace settings_file {

// The order is the file's. VERSION is read past: it names the writer only.
const SettingsKey SettingsKeys[SettingsKeyCount] = {
    {"VERSION", WriteVersion, nullptr},
    {"LAST_INI", WriteLastIni, ReadLastIni},
    {"DEVICE", WriteDevice, ReadDevice},
    // No limit (-1 or 0) or up to 17:59:59, as the Capture settings offer.
    {"TIMELIMIT", WriteTimeLimit, ReadNumber, &LoadedSettings::timeLimit, -1, 17 * 3600 + 59 * 60 + 59},
    // None (-1) or a time of the day.
    {"STARTTIME", WriteStartTime, ReadNumber, &LoadedSettings::startTime, -1, 24 * 3600 - 1},
    // 0.1 to 1000 frames a second.
    {"FPS", WriteFrameTime, ReadFrameTime, &LoadedSettings::fps, 1000, 10000000},
    {"SDROPDETECT", WriteSignalDrop, ReadNumber, &LoadedSettings::signalDrop},
    {"VU_PEEKDELAY", WriteVuPeakDelay, ReadNumber, &LoadedSettings::vuPeakDelay, 0, 60},
    {"PAUDIOOFS", WriteAudioOffset, ReadNumber, &LoadedSettings::audioOffset},
    {"CONFIG", WriteConfig, ReadNumber, &LoadedSettings::config},
    {"PCONFIG", WritePlayerConfig, ReadPlayerConfig, &LoadedSettings::pconfig},
    {"LPFILE", WriteLastPlayPath, ReadLastPlayPath},
    {"FSIZE", WriteFileSize, ReadNumber, &LoadedSettings::fileSize},
    {"AINTERLEAVE", WriteInterleave, ReadNumber, &LoadedSettings::interleave},
    {"WAVEFORMAT", WriteWaveFormat, ReadWaveFormat},
    {"VIDEOFORMAT", WriteVideoFormat, ReadVideoFormat},
    {"VIDEOCOMP", WriteCompressor, ReadCompressor},
    {"DISC", WriteDiscs, ReadDisc},
    {"PFILE", WritePlayFiles, ReadPlayFile},
};

} // namespace settings_file
