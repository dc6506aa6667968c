#pragma once
// Inside the settings file: its keys, in the order they are written, each
// with its writer (settings_write.h) and its reader (settings_read.h), and
// what a load gathers before it is applied (settings_apply.h). Only the
// settings file's own parts include this.
//
// Threads: the user-interface thread.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace settings_file {

inline constexpr int DeviceNameRoom = 80;

// What the lines read so far hold. Absent lines keep the current values;
// the others start at the reader's defaults.
struct LoadedSettings {
    int32_t timeLimit = app->timeLimit;
    int32_t startTime = app->startTime;
    bool haveFps = false;
    int32_t fps = 0;
    int32_t signalDrop = 20;
    int32_t vuPeakDelay = 3;
    int32_t audioOffset = 0;
    int32_t config = static_cast<int32_t>(app->stateFlags.Get() & StateFlagsSavedMask);
    int32_t pconfig = 0;
    int32_t fileSize = static_cast<int32_t>(app->maxFileSizeMb);
    int32_t interleave = 500;

    bool haveDevice = false;
    char device[DeviceNameRoom + 1] = {};

    // The lines that could not be used, as the message names them; the
    // settings they hold keep their defaults. The DEVICE and VIDEOCOMP
    // lines are named only when applying them fails.
    std::vector<std::string> unusable;
    std::string deviceLine, compressorLine;

    // Whole-page blocks, as every format block is.
    uint8_t* wave = nullptr;
    uint32_t waveSize = 0;
    uint8_t* video = nullptr;
    uint32_t videoSize = 0;
    int32_t comp[7] = {};
    uint8_t* compFormat = nullptr;
    uint32_t compFormatSize = 0;
    uint8_t* compState = nullptr;
    uint32_t compStateSize = 0;

    ~LoadedSettings() { freeBlobs(); }
    void freeBlobs()
    {
        for (uint8_t** b : {&wave, &video, &compFormat, &compState}) {
            VirtualFree(*b);
            *b = nullptr;
        }
    }
};

// What a line leads to.
enum class Step { Next, Problem, HandedOver };

struct SettingsKey;

// A line of the file that starts with a known key.
struct KeyLine {
    const SettingsKey& key;
    const std::string& text;        // the whole line, its line end kept
    size_t value;                   // where the value starts, after "KEY = "
    const std::string& readingPath; // the file being read
    int number;                     // of the line, from 1
};

struct SettingsKey {
    const char* name;
    // Appends the key's lines: one, one for each entry of a list, or none
    // when there is nothing to write.
    void (*write)(std::string& out, const SettingsKey& key);
    // Takes a line of the key in; null for a key only written.
    Step (*read)(const KeyLine& line, LoadedSettings& loaded);
    // Where a plain number is read to (ReadNumber's keys), and the values
    // it may take: one beyond them is a line that cannot be used.
    int32_t LoadedSettings::*number = nullptr;
    int32_t low = INT32_MIN, high = INT32_MAX;
};

inline constexpr size_t SettingsKeyCount = 19;
// Every key, in the order of the file.
extern const SettingsKey SettingsKeys[SettingsKeyCount];

} // namespace settings_file
