#pragma once
// What the settings file holds and the settings dialogs edit: the paths, the
// capture options, the chosen formats and compressor, the disc table and
// the player's audio offset. app->settings.
//
// Threads: the UI thread owns all of it and changes it only while no
// capture or playback runs (the dialogs and the settings commands exclude
// them). While a capture runs, the capture callbacks (also on the UI
// thread) read it, and the writer thread reads waveFormat and the discs'
// paths (the segment names) when it finishes a segment: nothing here changes until the
// capture has ended and the writer is idle, which is what makes those reads
// safe without a lock.

#include <climits>
#include <cstdint>

#include "platform/capture/capture.h"
#include "platform/codec/vfw.h"
#include "platform/riff.h"

// Room for any path Linux takes (PATH_MAX counts the terminating NUL), so
// a path is never cut to another name on its way through the program.
inline constexpr int PathLength = PATH_MAX;
inline constexpr int MaxDiscs = 24;

#pragma pack(push, 1)
struct DiscEntry {
    int32_t firstSegment;
    uint32_t mbToUse; // 0 = all available
    uint32_t mbFree;
    char path[PathLength];
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    uint32_t freeClusters;
    uint32_t totalClusters;
    uint32_t clusterBytes;
};
#pragma pack(pop)

// Where the disc and play-list dialogs store what they edit, relative to
// the selected row.
enum class EditMode : int32_t { Modify = 0, InsertBefore = 1, AppendAfter = 2 };

struct SettingsState {
    // Paths and switches.
    char defaultSettingsPath[PathLength] = {};
    char settingsPath[PathLength] = {};
    bool freeSpaceUnchecked = false;
    char defaultCapturePath[PathLength] = {};
    char lastPlayPath[PathLength] = {};

    // Capture options.
    uint32_t maxFileSizeMb = 2048;
    uint32_t segmentDataLimit = 0;
    int32_t startTime = -1;
    int32_t timeLimit = 0;
    uint32_t signalDropCount = 0;
    uint32_t vuPeakDelay = 0;
    uint32_t audioInterleave = 0;
    WAVEFORMATEX* waveFormat = nullptr; // whole-page block of waveFormatSize bytes
    uint32_t waveFormatSize = 0;
    COMPVARS compressor{};
    BITMAPINFO* captureVideoFormat = nullptr; // whole-page block
    uint32_t captureVideoFormatSize = 0;
    CAPTUREPARMS sequenceSetupCopy{};

    // The disc table; the last entry is the ScratchDisc, where the disc
    // dialog edits a row before it takes its place.
    DiscEntry discs[MaxDiscs + 1] = {};
    int32_t discCount = 0;
    int32_t selectedDisc = 0;
    // How the disc dialog stores its row (the play-list dialog has its own).
    EditMode editMode = EditMode::Modify;
    // The disc dialog's path being edited (the Browse button's buffer).
    char discDialogPath[PathLength] = {};

    // Frames the sound is played ahead (+) or behind (-) the picture.
    int32_t audioOffsetFrames = 0;
};
