#include "settings/settings_keys.h"

namespace settings_file {

// The order is the file's. VERSION is read past: it names the writer only.
const SettingsKey SettingsKeys[SettingsKeyCount] = {
    {"VERSION", WriteVersion, nullptr},
    {"LAST_INI", WriteLastIni, ReadLastIni},
    {"DEVICE", WriteDevice, ReadDevice},
    {"TIMELIMIT", WriteTimeLimit, ReadNumber, &LoadedSettings::timeLimit},
    {"STARTTIME", WriteStartTime, ReadNumber, &LoadedSettings::startTime},
    {"FPS", WriteFrameTime, ReadFrameTime, &LoadedSettings::fps},
    {"SDROPDETECT", WriteSignalDrop, ReadNumber, &LoadedSettings::signalDrop},
    {"VU_PEEKDELAY", WriteVuPeakDelay, ReadNumber, &LoadedSettings::vuPeakDelay},
    {"PAUDIOOFS", WriteAudioOffset, ReadNumber, &LoadedSettings::audioOffset},
    {"CONFIG", WriteConfig, ReadNumber, &LoadedSettings::config},
    {"PCONFIG", WritePlayerConfig, ReadNumber, &LoadedSettings::pconfig},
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
