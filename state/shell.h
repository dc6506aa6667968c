#pragma once
// What the subsystems ask of the program's shell (app/) and of each other:
// the status strip, the VU meter, the main window's layout, the capture
// device's connection, and the settings' checks a capture runs before it
// starts. The subsystems sit below app/ (and beside each other) and include
// none of it; they call through this table, which app/shell.cpp fills with
// the functions of app/ (namespace shell) and of settings/. The table is
// constant and bound when the program is linked: every program, test and
// benchmark that links a subsystem gets app/'s functions behind it. The
// forwarding functions below keep the calls reading as they always have.
//
// Threads: the UI thread only, as the functions behind the table.

#include <cstdint>
#include <string>

#include "platform/riff.h"
#include "platform/ui/ui.h"

struct ShellCalls {
    // The status strip: draws what fits of `text` and keeps the whole text;
    // the room the strip's text has now, in pixels.
    int (*setStatusText)(const char* text);
    int (*statusTextRoom)();
    // The VU meter: measures and draws a block of samples; levels 96,
    // peaks 97.
    int (*updateVuMeter)(const void* samples, uint32_t byteCount, int rightBarX, int height,
                         const WAVEFORMATEX* format);
    void (*resetVuMeter)();
    // The capture device: connected to the slot (the held audio format
    // kept or fetched anew), disconnected, 0 or -1.
    int (*connectDevice)(int slot, bool keepAudioFormat);
    int (*disconnectDevice)(int slot);
    // The main window around the capture image, and its menu states; true
    // when its layout was made with the strip bits StateFlags holds now.
    void (*layoutMainWindow)();
    void (*updateMenuStates)();
    bool (*layoutFollowsStripFlags)();
    // The settings' checks before a capture (settings/disc_list.h,
    // settings/compressor.h, called as Shell.checkDiscPaths(...) where
    // settings/ keeps the names): every disc's path, 1 when all are
    // accepted; the device's video format fetched, and the compressor
    // fitted to it, 0 or -1 (the user was told).
    int (*checkDiscPaths)(HWND owner);
    int (*fetchCaptureFormat)();
    int (*fitCompressorToFormat)();
};
extern const ShellCalls Shell;

inline int SetStatusText(const char* text) { return Shell.setStatusText(text); }
inline int SetStatusText(const std::string& text) { return Shell.setStatusText(text.c_str()); }
inline int StatusTextRoom() { return Shell.statusTextRoom(); }
inline int UpdateVuMeter(const void* samples, uint32_t byteCount, int rightBarX, int height, const WAVEFORMATEX* format)
{
    return Shell.updateVuMeter(samples, byteCount, rightBarX, height, format);
}
inline void ResetVuMeter() { Shell.resetVuMeter(); }
inline int ConnectDevice(int slot, bool keepAudioFormat) { return Shell.connectDevice(slot, keepAudioFormat); }
inline int DisconnectDevice(int slot) { return Shell.disconnectDevice(slot); }
inline void LayoutMainWindow() { Shell.layoutMainWindow(); }
inline void UpdateMenuStates() { Shell.updateMenuStates(); }
inline bool LayoutFollowsStripFlags() { return Shell.layoutFollowsStripFlags(); }
