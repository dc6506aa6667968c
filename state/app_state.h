#pragma once
// The one process-wide record every subsystem works on, in parts by owner,
// and its flag words.
//
// Each part is its own header, which says who owns it and what guards it:
//   app->capture   state/capture_state.h   one capture's run-time state
//   app->play      state/playback_state.h  one playback's run-time state
//   app->layout    state/layout_state.h    main window layout, status line, VU meter
//   app->settings  state/settings_state.h  what the settings file holds
//   app->device    state/device_state.h    the capture devices
// What stays in AppState itself is shared between the subsystems and the
// threads: the windows, the flag words, the threads, semaphores and locks,
// and the reader's hand-over flag. The buffer pools and queues are not
// here: the capture's are in capture/io_buffers.h, the player's in
// player/player_buffers.h, both guarded by stateLock as those say.
//
// Threads: the UI thread owns the windows and the threads. stateFlags may
// be changed by any thread (FlagWord: one atomic read-modify-write per
// change). stateLock is the lock the UI thread, the writer thread and the
// reader thread take around the pools and queues.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"
#include "state/capture_state.h"
#include "state/device_state.h"
#include "state/layout_state.h"
#include "state/playback_state.h"
#include "state/settings_state.h"

// ---------------------------------------------------------------- StateFlags

enum : uint32_t {
    SF_END_OF_DATA = 0x00000001,
    SF_OVERLAY = 0x00000004,
    SF_PLAYING = 0x00000008,
    SF_QUIT = 0x00000020,
    SF_CAPTURE_SET = 0x00000040,
    SF_AUDIO = 0x00000080,
    SF_SECTOR_ALIGN = 0x00000100,
    SF_RESUME = 0x00000800,
    SF_START_AT = 0x00001000,
    SF_MENU_READY = 0x00002000,
    SF_ERROR = 0x00004000,
    SF_WRITER_IDLE = 0x00008000,
    SF_NAMES_83 = 0x00010000,
    SF_UNEVEN_SPLIT = 0x00020000,
    SF_SIGNAL_FILL = 0x00080000,
    SF_SIGNAL_LOST = 0x00100000,
    SF_STATUS_TOP = 0x00200000,
    SF_VU_METER = 0x00800000,
    SF_PREVIEW = 0x01000000,
    SF_FORCE_KEY = 0x02000000,
};

// The run-time bits: a loaded CONFIG leaves them as they were.
inline constexpr uint32_t StateFlagsRuntimeMask = SF_END_OF_DATA | SF_PLAYING | SF_QUIT | SF_MENU_READY | SF_ERROR |
                                                  SF_WRITER_IDLE | SF_SIGNAL_FILL | SF_SIGNAL_LOST;
// CONFIG = StateFlags & StateFlagsSavedMask.
inline constexpr uint32_t StateFlagsSavedMask = ~StateFlagsRuntimeMask;
static_assert(StateFlagsRuntimeMask == 0x0018E029u && StateFlagsSavedMask == 0xFFE71FD6u,
              "the saved mask is the one settings files hold");

// ---------------------------------------------------------------- PlayerFlags

inline constexpr uint32_t PF_ZOOM = 0x0000000F;
inline constexpr uint32_t PF_ZOOM_FULL = 8;
// PCONFIG = PlayerFlags & PlayerFlagsSavedMask.
inline constexpr uint32_t PlayerFlagsSavedMask = 0x7FFFFFEFu;
inline constexpr uint32_t PF_PLAYBACK_TOP_BIT = 0x80000000u;

// An atomic flag word: every change of a bit is one read-modify-write of the
// whole word, so concurrent changes from several threads are never lost.
class FlagWord {
public:
    uint32_t Get() const { return word_.load(std::memory_order_acquire); }
    bool Test(uint32_t bits) const { return (Get() & bits) != 0; }
    void Set(uint32_t bits) { word_.fetch_or(bits, std::memory_order_acq_rel); }
    void Clear(uint32_t bits) { word_.fetch_and(~bits, std::memory_order_acq_rel); }
    void Assign(uint32_t value) { word_.store(value, std::memory_order_release); }
    // Replaces the bits of `mask` by those of `value`, atomically.
    void Replace(uint32_t mask, uint32_t value)
    {
        uint32_t old = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(old, (old & ~mask) | (value & mask), std::memory_order_acq_rel)) {}
    }

private:
    std::atomic<uint32_t> word_{0};
};

// ---------------------------------------------------------------- AppState

struct AppState {
    // Windows and modules.
    HWND mainWindow = nullptr;
    HWND captureWindow = nullptr;
    HWND playerWindow = nullptr;
    bool captureLibrary = false;

    // Threads and synchronisation.
    CriticalSection stateLock;
    bool stateLockReady = false;
    Semaphore* writerWake = nullptr;
    Semaphore* readerWake = nullptr;
    // Released by the reader at the end of a pass asked for with
    // SF_SIGNAL_FILL; waited for by the engine (WaitFillDone).
    Semaphore* fillDone = nullptr;
    Semaphore* threadExit = nullptr;
    HTHREAD writerThread = nullptr;
    HTHREAD readerThread = nullptr;

    // Flag words.
    FlagWord stateFlags;
    uint32_t playerFlags = 0;

    // The parts.
    CaptureState capture;
    PlaybackState play;
    LayoutState layout;
    SettingsState settings;
    DeviceState device;

    // The reader runs passes only while the play files are open for
    // playing: wake-ups still pending when they close are taken and
    // ignored. Changed under readerPassLock, which a pass holds throughout.
    std::atomic<bool> playFilesOpen{false};
    std::mutex readerPassLock;

    // Start-up failure: the index buffer or a semaphore could not be made.
    bool startupFailed = false;
    // The main window was closed, or a signal asked the program to end,
    // while a command ran: it ends that command and then closes.
    std::atomic<bool> closeRequested{false};
};

inline constexpr const char* InitialCapturePath = "c:\\capture.avi";

extern AppState* app;

// Bytes of one sample of every channel of the capture's sound; 1 before a
// sound format is known.
inline uint32_t WaveBlockAlign()
{
    const WAVEFORMATEX* w = app->settings.waveFormat;
    return w && w->nBlockAlign ? w->nBlockAlign : 1;
}

// Puts `app` into the initial state of a fresh process (tests call it to
// start over). Owned memory of a previous state must have been released.
void ResetAppState();

// Copies at most size-1 characters and terminates: fixed fields never overrun.
void CopyField(char* field, size_t size, const char* text);
template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    CopyField(field, N, text);
}

// True when `path` fits a path field whole (PathLength bytes, its NUL
// included).
bool PathFits(const char* path);
// A path too long for a path field is refused, not cut: the user is told,
// with the path, and true is returned. False (and nothing shown) when it fits.
bool RefuseLongPath(HWND owner, const char* path);
// A path with a CR or LF in it would break the settings file, one line per
// setting, into lines that read back as something else. True (the user was
// told) when `path` holds one.
bool RefuseLineBreakInPath(HWND owner, const char* path);
