// Applying a settings file that was read whole: the device first, then its
// formats and compressor, then the figures, each limited to its range.
#include "settings/settings_apply.h"

#include <cstring>

#include "app/app_state.h"
#include "app/device.h"
#include "platform/capture/capture.h"
#include "platform/codec/vfw.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"
#include "settings/settings_keys.h"

namespace {

using settings_file::LoadedSettings;

constexpr uint32_t MiB = 1u << 20;

uint32_t limited(int32_t value, uint32_t low, uint32_t high)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return v < low ? low : v > high ? high : v;
}

// The device the file names, by its description. False when none has it
// (overlay is then set) or it cannot be connected.
bool connectNamedDevice(const LoadedSettings& loaded)
{
    int slot = -1;
    for (int i = 0; i < DeviceSlotCount && slot < 0; ++i)
        if (app->devices[i].driverIndex != -1 && std::strcmp(app->devices[i].description, loaded.device) == 0)
            slot = i;
    if (slot < 0) {
        app->stateFlags.Set(SF_OVERLAY);
        return false;
    }
    return ConnectDevice(slot, false) == 0;
}

// The audio format read replaces the held one; the held one goes to the
// device either way.
void applyWaveFormat(LoadedSettings& loaded)
{
    if (loaded.wave) {
        VirtualFree(app->waveFormat);
        app->waveFormat = reinterpret_cast<WAVEFORMATEX*>(loaded.wave);
        app->waveFormatSize = loaded.waveSize;
        loaded.wave = nullptr;
    }
    if (app->waveFormat && app->captureWindow)
        capSetAudioFormat(app->captureWindow, app->waveFormat, app->waveFormatSize);
}

// The video format, and the compressor only with it and with both its
// blocks. False when the compressor refuses its saved state.
bool applyVideoFormatAndCompressor(LoadedSettings& loaded)
{
    if (!loaded.video)
        return true;
    if (app->captureWindow)
        capSetVideoFormat(app->captureWindow, reinterpret_cast<BITMAPINFO*>(loaded.video), loaded.videoSize);
    if (!loaded.compFormat || !loaded.compState)
        return true;
    CloseCompressor();
    COMPVARS saved;
    saved.fccType = static_cast<uint32_t>(loaded.comp[0]);
    saved.fccHandler = static_cast<uint32_t>(loaded.comp[1]);
    saved.lKey = loaded.comp[2];
    saved.lQ = loaded.comp[4];
    saved.lpbiOut = reinterpret_cast<BITMAPINFO*>(loaded.compFormat);
    saved.lpState = loaded.compState;
    saved.cbState = static_cast<int32_t>(loaded.compStateSize);
    const bool reopened = ReopenCompressor(&saved);
    if (!saved.lpbiOut)
        loaded.compFormat = nullptr; // the compressor holds it now
    return reopened;
}

void applyFigures(const LoadedSettings& loaded)
{
    app->timeLimit = loaded.timeLimit == 0 ? -1 : loaded.timeLimit;
    app->startTime = loaded.startTime;
    app->signalDropCount = static_cast<uint32_t>(loaded.signalDrop);
    app->vuPeakDelay = static_cast<uint32_t>(loaded.vuPeakDelay);
    app->audioOffsetFrames = loaded.audioOffset;
    app->maxFileSizeMb = limited(loaded.fileSize, 50, 4096);
    app->audioInterleave = limited(loaded.interleave, 50, 1000) * 1000;
    RecomputeSegmentDataLimit();
}

// The sequence setup of the device: frame time, time limit and audio.
void applySequenceSetup(const LoadedSettings& loaded)
{
    HWND cw = app->captureWindow;
    if (!cw)
        return;
    CAPTUREPARMS parms;
    capCaptureGetSetup(cw, &parms, sizeof parms);
    if (loaded.haveFps)
        parms.dwRequestMicroSecPerFrame = static_cast<uint32_t>(loaded.fps);
    if (app->timeLimit == -1) {
        parms.fLimitEnabled = false;
    } else {
        parms.fLimitEnabled = true;
        parms.wTimeLimit = static_cast<uint32_t>(app->timeLimit);
    }
    parms.fCaptureAudio = app->stateFlags.Test(SF_AUDIO);
    capCaptureSetSetup(cw, &parms, sizeof parms);
}

} // namespace

namespace settings_file {

void ApplyLoaded(LoadedSettings& loaded)
{
    app->stateFlags.Replace(StateFlagsSavedMask, static_cast<uint32_t>(loaded.config));
    app->stateFlags.Clear(SF_PLAYING | SF_SIGNAL_LOST);
    app->playerFlags = static_cast<uint32_t>(loaded.pconfig);
    if (loaded.haveDevice && !connectNamedDevice(loaded))
        loaded.unusable.push_back(loaded.deviceLine);
    applyWaveFormat(loaded);
    if (!applyVideoFormatAndCompressor(loaded)) {
        // A compressor refusing its saved state is closed: frames are
        // captured uncompressed rather than with a state nobody chose.
        CloseCompressor();
        loaded.unusable.push_back(loaded.compressorLine);
    }
    loaded.freeBlobs();
    applyFigures(loaded);
    applySequenceSetup(loaded);
}

void KeepDiscListUsable()
{
    if (app->discCount <= 0) {
        app->discCount = 1;
        DiscEntry& d = app->discs[0];
        CopyField(d.path, app->defaultCapturePath);
        d.mbToUse = 0;
        RefreshDiscSpace(d.path, 0);
    }
    if (app->selectedDisc < 0 || app->selectedDisc >= app->discCount)
        app->selectedDisc = 0;
}

} // namespace settings_file

void RecomputeSegmentDataLimit()
{
    // 4096 MB is 2^32 bytes: the 32-bit result is still 4 GiB less 4 MiB.
    app->segmentDataLimit = app->maxFileSizeMb * MiB - 4 * MiB;
}
