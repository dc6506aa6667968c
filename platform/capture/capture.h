#pragma once
// The video capture library: a capture window that owns one connected
// driver, its formats and its sequence setup, and runs a streaming capture
// without a file, handing every frame and audio buffer to callbacks.
//
// Contract: every call is made on the user-interface thread; callbacks are
// called there too, one at a time, never re-entered (also while a callback
// shows a modal message box). Calls that return a size or a flag return 0
// for failure.

#include <cstdint>

#include "platform/audio/wave.h"
#include "platform/riff.h"
#include "platform/ui/ui.h"

struct CAPDRIVERCAPS {
    uint32_t wDeviceIndex = 0;
    bool fHasOverlay = false;
    bool fHasDlgVideoSource = false;
    bool fHasDlgVideoFormat = false;
    bool fHasDlgVideoDisplay = false;
    bool fCaptureInitialized = false;
    bool fDriverSuppliesPalettes = false;
};

struct CAPSTATUS {
    uint32_t uiImageWidth = 0;
    uint32_t uiImageHeight = 0;
    bool fLiveWindow = false;
    bool fOverlayWindow = false;
    bool fScale = false;
    bool fUsingDefaultPalette = false;
    bool fAudioHardware = false;
    bool fCapFileExists = false;
    uint32_t dwCurrentVideoFrame = 0;
    uint32_t dwCurrentVideoFramesDropped = 0;
    uint32_t dwCurrentWaveSamples = 0;
    // Samples the device lost in the current or last sequence (an overrun
    // of the sound input, or the window fell behind): gaps in the sound.
    uint32_t dwCurrentWaveSamplesLost = 0;
    uint32_t dwCurrentTimeElapsedMS = 0;
    bool fCapturingNow = false;
    uint32_t dwReturn = 0;
    uint32_t wNumVideoAllocated = 0;
    uint32_t wNumAudioAllocated = 0;
};

inline constexpr uint32_t VK_ESCAPE = 0x1B;

struct CAPTUREPARMS {
    uint32_t dwRequestMicroSecPerFrame = 66667;
    bool fMakeUserHitOKToCapture = false;
    uint32_t wPercentDropForError = 10;
    bool fYield = false;
    uint32_t dwIndexSize = 0;
    uint32_t wChunkGranularity = 0;
    uint32_t wNumVideoRequested = 0;
    bool fCaptureAudio = true;
    uint32_t wNumAudioRequested = 0;
    uint32_t vKeyAbort = VK_ESCAPE;
    bool fAbortLeftMouse = true;
    bool fAbortRightMouse = true;
    bool fLimitEnabled = false;
    uint32_t wTimeLimit = 0; // seconds
    bool fMCIControl = false;
    bool fStepMCIDevice = false;
    uint32_t dwMCIStartTime = 0;
    uint32_t dwMCIStopTime = 0;
    bool fStepCaptureAt2x = false;
    uint32_t wStepCaptureAverageFrames = 0;
    uint32_t dwAudioBufferSize = 0; // 0: the library's choice
    bool fDisableWriteCache = false;
    uint32_t AVStreamMaster = 0;
};

inline constexpr uint32_t VHDR_DONE = 0x01;
inline constexpr uint32_t VHDR_PREPARED = 0x02;
inline constexpr uint32_t VHDR_INQUEUE = 0x04;
inline constexpr uint32_t VHDR_KEYFRAME = 0x08;
// A frame the device lost: no data (lpData null, dwBytesUsed 0), handed to
// the video callback in its place so the picture keeps its length.
inline constexpr uint32_t VHDR_LOST = 0x100;
// Sound the device lost: silence of the lost length, in its place.
inline constexpr uint32_t WHDR_LOST = 0x100;

struct VIDEOHDR {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesUsed = 0;
    uint32_t dwTimeCaptured = 0; // milliseconds of stream time
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    // Microseconds of stream time at which the device took the frame (its
    // start); -1 when the device does not know (a lost frame).
    int64_t timeCapturedUs = -1;
};

enum : int { CONTROLCALLBACK_PREROLL = 1, CONTROLCALLBACK_CAPTURING = 2 };

// Identifiers of the texts the status callback receives.
enum : int {
    IDS_CAP_BEGIN = 300,        // a sequence has started
    IDS_CAP_END = 301,          // a sequence has ended (with its figures)
    IDS_CAP_DEVICE_ERROR = 302, // the device refused to start or stopped working
};

using CAPVIDEOCALLBACK = long (*)(HWND window, VIDEOHDR* header);
using CAPWAVECALLBACK = long (*)(HWND window, WAVEHDR* header);
using CAPSTATUSCALLBACK = long (*)(HWND window, int id, const char* text);
// Returns nonzero to go on, 0 to stop the sequence.
using CAPCONTROLCALLBACK = long (*)(HWND window, int state);

// Fills `name` (at most nameSize bytes, terminated) and returns true when a
// driver sits at driver number `index` (0..9).
bool capGetDriverDescription(unsigned index, char* name, int nameSize, char* version, int versionSize);
HWND capCreateCaptureWindow(const char* title, uint32_t style, int x, int y, int width, int height, HWND parent,
                            int id);

bool capDriverConnect(HWND window, unsigned driverIndex);
bool capDriverDisconnect(HWND window);
bool capDriverGetCaps(HWND window, CAPDRIVERCAPS* caps, uint32_t size);

bool capSetCallbackOnVideoStream(HWND window, CAPVIDEOCALLBACK callback);
bool capSetCallbackOnWaveStream(HWND window, CAPWAVECALLBACK callback);
bool capSetCallbackOnStatus(HWND window, CAPSTATUSCALLBACK callback);
bool capSetCallbackOnCapControl(HWND window, CAPCONTROLCALLBACK callback);

bool capPreviewRate(HWND window, uint32_t milliseconds);
bool capPreview(HWND window, bool on);
// Answers false: no device here can overlay.
bool capOverlay(HWND window, bool on);

bool capGetStatus(HWND window, CAPSTATUS* status, uint32_t size);
bool capCaptureGetSetup(HWND window, CAPTUREPARMS* parms, uint32_t size);
bool capCaptureSetSetup(HWND window, const CAPTUREPARMS* parms, uint32_t size);

// Runs one streaming capture to its end on the calling thread: frames to
// the video stream callback, audio buffers (with fCaptureAudio) to the wave
// stream callback, in the order the device took them. What the device lost
// comes in its place: each lost frame as a header with VHDR_LOST and no
// data, lost sound as silence of its length with WHDR_LOST, in the order
// they were lost. Ends on the abort
// key, at wTimeLimit seconds of stream time (fLimitEnabled), when the
// control callback answers 0, or when the device fails. An abort key (also
// one synthesised by a callback) is seen before the next buffer; what the
// device took before it is still delivered, so a sequence run again at once
// continues without a gap. User input other than the abort key is swallowed
// meanwhile. False when the capture did not start (nothing was delivered
// then).
bool capCaptureSequenceNoFile(HWND window);
// Ends the running sequence as the abort key does, from the thread that
// runs it (an event handled meanwhile: a window closed, a signal to end).
// False when no sequence runs.
bool capCaptureStop(HWND window);

// Size in bytes of the current format (a query with no buffer)... A device
// without a sound input has no current audio format (0 from both queries).
uint32_t capGetAudioFormatSize(HWND window);
uint32_t capGetVideoFormatSize(HWND window);
// ...and the format copied into a buffer of `size` bytes; returns the bytes
// copied.
uint32_t capGetAudioFormat(HWND window, WAVEFORMATEX* format, uint32_t size);
uint32_t capGetVideoFormat(HWND window, BITMAPINFO* format, uint32_t size);
// A format the device cannot deliver is refused (false, nothing changes).
bool capSetAudioFormat(HWND window, const WAVEFORMATEX* format, uint32_t size);
bool capSetVideoFormat(HWND window, const BITMAPINFO* format, uint32_t size);

bool capDlgVideoSource(HWND window);
bool capDlgVideoFormat(HWND window);
bool capDlgVideoDisplay(HWND window);

// The capture library is ours: loading it always succeeds.
bool capLoadLibrary();
void capFreeLibrary();
