#pragma once
// The one process-wide record every subsystem works on, its flag words and
// the records several subsystems share.
//
// Threads: the user-interface thread owns everything except what is named
// under stateLock, which the WriterThread and ReaderThread also touch, and
// StateFlags, whose bits any thread may change with an atomic
// read-modify-write. The buffer pools and queues are not here: the
// capture's are in capture/io_buffers.h, the player's in
// player/player_buffers.h, both guarded by stateLock as those say.

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "capture/avi_segments.h"
#include "platform/audio/wave_out.h"
#include "platform/capture/capture.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/kernel.h"
#include "platform/riff.h"
#include "platform/ui/ui.h"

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

// ---------------------------------------------------------------- shared records

inline constexpr int DeviceSlotCount = 10;
inline constexpr int DescriptionLength = 128;
inline constexpr int DriverNameRoom = 80; // the library's room, terminator included

struct CaptureDevice {
    int32_t driverIndex = -1; // the library's driver number 0..9, -1 = empty slot
    char description[DescriptionLength] = {};
};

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

inline constexpr int PlayListCapacity = 100;

struct PlayFileEntry {
    char path[PathLength];
    HANDLE file;
    MainAVIHeader mainHeader;
    AVIStreamHeader32 videoHeader;
    uint8_t videoFormat[1068]; // BITMAPINFOHEADER and room for 257 colour entries
    AVIStreamHeader32 audioHeader;
    WAVEFORMATEX audioFormat;
    ChunkHeader chunkHeader;
    uint32_t streamFlags;
    double frameTime;
    uint32_t blockSize;
    uint8_t* firstBlock;
    uint32_t firstBlockOffset;
    // Valid bytes in firstBlock: less than blockSize when the file ends
    // inside that block, so the reader never takes the rest for chunks.
    uint32_t firstBlockFill;
    // The largest chunk of the file that a block must hold, from the sizes
    // found in it and bounded by its formats.
    uint32_t chunkBytes;
    // Where the movi list ends, the file's size, and where the chunk whose
    // header is chunkHeader begins (the reader moves it on).
    uint64_t moviEnd;
    uint64_t fileSize;
    uint64_t chunkPos;
    // The movi list was never sized: the recording stopped without closing
    // the file, which ends wherever its last whole chunk ends.
    uint8_t cut;
    // Bytes of sound the file's index lists, or NoIndexedSound without an
    // index: once the reader has read that much, no more sound comes from
    // this file.
    uint64_t indexedSound;
};
#pragma pack(pop)
static_assert(sizeof(PlayFileEntry) == PathLength + sizeof(HANDLE) + 56 + 64 + 1068 + 64 + 18 + 8 + 4 + 8 + 4 +
                                           sizeof(uint8_t*) + 4 + 4 + 4 + 3 * 8 + 1 + 8);
inline constexpr uint64_t NoIndexedSound = ~uint64_t{0};
// What ended first in the file of AppState::shortPlayFile.
enum ShortPlayKind : int32_t { SHORT_SOUND = 1, NO_SOUND = 2, SHORT_PICTURE = 3 };
// The last record of the play list, where the player dialog validates a
// chosen file before it takes a place.
inline constexpr int ScratchEntry = PlayListCapacity;

// ---------------------------------------------------------------- AppState

// Where the disc and play-list dialogs store what they edit, relative to
// the selected row.
enum class EditMode : int32_t { Modify = 0, InsertBefore = 1, AppendAfter = 2 };

struct AppState {
    // Windows, modules and entry points.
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

    // Paths and switches.
    char defaultSettingsPath[PathLength] = {};
    char settingsPath[PathLength] = {};
    bool freeSpaceUnchecked = false;
    char defaultCapturePath[PathLength] = {};
    char lastPlayPath[PathLength] = {};

    // Capture settings.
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
    CAPTUREPARMS captureParms{};

    DiscEntry discs[MaxDiscs + 1] = {}; // the last one is the ScratchDisc
    int32_t discCount = 0;
    int32_t selectedDisc = 0;
    EditMode editMode = EditMode::Modify;

    // Player settings.
    int32_t audioOffsetFrames = 0;
    PlayFileEntry playList[PlayListCapacity + 1] = {}; // the last one is the ScratchEntry
    int32_t playFileCount = 0;
    int32_t playIndex = 0;
    // The place of the first file of this playback that ended cut off, or -1.
    std::atomic<int32_t> cutPlayFile{-1};
    // The place of the first file of this playback whose sound and picture
    // did not end together (the reader played silence, or held the last
    // picture, for the difference), or -1; shortPlayKind says which ended
    // first (ShortPlayKind), and is set before the place.
    std::atomic<int32_t> shortPlayFile{-1};
    std::atomic<int32_t> shortPlayKind{0};

    // Device and layout.
    CaptureDevice devices[DeviceSlotCount];
    int32_t deviceCount = 0;
    int32_t currentDevice = -1;
    CAPDRIVERCAPS driverCaps{};
    CAPSTATUS captureStatus{};
    int32_t windowLeft = 0, windowTop = 0;
    // The SF_STATUS_TOP and SF_VU_METER bits of the last capture layout.
    uint32_t layoutStripFlags = 0;
    int32_t borderWidth = 0, borderHeight = 0, captionHeight = 0, menuHeight = 0;

    // Status line and VU meter.
    char statusText[200] = {};
    int32_t statusTextLength = -1;
    // What the status line showed before the countdown of a scheduled start.
    char textBeforeCountdown[200] = {};
    int32_t vuLevelLeft = 0, vuLevelRight = 0;
    int32_t vuPeakLeft = 0, vuPeakRight = 0;
    uint32_t vuPeakTime = 0;

    // Capture run-time state.
    uint8_t* indexBuffer = nullptr; // IndexBufferBytes of IndexRecords, a ring
    // Where the next record goes in the ring, in bytes; after finishing,
    // the read position.
    uint32_t indexLength = 0;
    // Records appended in this capture (the capture thread), and those of
    // the segments finished, whose room is free again (the writer thread
    // while capturing, the user-interface thread once it is idle).
    uint64_t indexRecords = 0;
    std::atomic<uint64_t> indexRecordsDone{0};
    int32_t currentSegment = 0;
    int32_t lastPlannedSegment = 0;
    uint32_t frameCount = 0;
    uint32_t dropCount = 0;
    double framePeriod = 0; // microseconds per frame

    // The capture engine's clocks, counters and interleave state (capture
    // thread only). Times are microseconds of stream time.
    double videoClock = 0;
    double audioClock = 0;
    uint32_t consecutiveDrops = 0;    // empty frames inserted since the video last kept up
    uint32_t audioSamplesPending = 0; // queued samples not yet written
    uint32_t framesPerCycle = 0;      // the lock cycle of whole frames and samples
    uint32_t samplesPerCycle = 0;
    uint32_t cycleFrames = 0; // written in the current cycle
    uint32_t cycleSamples = 0;
    double lastVideoWriteTime = 0;
    double lastAudioWriteTime = 0;
    double cycleStartTime = 0; // lastVideoWriteTime at the last cycle end
    double samplesPerMs = 0;
    double microsecondsPerSample = 0;
    // Where segments end (capture/segment_plan.cpp): the numbers, counted
    // over the whole capture, of the queued frames that open the next
    // segments, in order; the frame number last judged; the frames written.
    static constexpr int MaxPlannedSwitches = 16;
    uint32_t switchFrames[MaxPlannedSwitches] = {};
    int32_t plannedSwitches = 0;
    uint32_t judgedFrame = 0;
    uint64_t judgedBytes = 0; // the size of its segment before it, at most
    bool judgedOpens = false; // it opens a segment (or the capture)
    uint32_t largestFrameSeen = 0;
    uint32_t framesWritten = 0;
    // The largest lock cycle written so far and the current segment's size
    // at the last cycle end (less than its header where a cycle began in
    // the segment before).
    uint64_t largestCycleBytes = 0;
    int64_t cycleStartBytes = 0;
    uint32_t segmentReserve = 0; // the most one frame and its sound take in a segment
    uint32_t largestVideoChunk = 0;
    uint32_t audioChunkSize = 0;
    uint32_t sectorSize = 0;
    // The next compressed frame starts a segment: it must be a key frame,
    // so that every segment file also decodes standing alone.
    bool keyFrameDue = false;
    // Frames that arrived before the first sound and were let go, and the
    // video clock's value when the first sound was accepted.
    uint32_t framesBeforeSound = 0;
    // The device's next frames left out: at a restart, because the video
    // clock stood that far ahead of the sound; or frames the drift
    // correction removes after the newest queued one was written.
    uint32_t restartSkipFrames = 0;

    // Segment files: the plan of one recording and the header image they
    // share. The image is written unbuffered, hence its alignment.
    SegmentSlot segmentTable[SegmentCapacity + 1]; // the last slot is always the end marker
    alignas(4096) uint8_t aviHeader[AviHeaderSize] = {};
    uint32_t videoHeaderOffset = 0;
    uint32_t audioHeaderOffset = 0;
    bool aviHeaderReady = false; // BuildAviHeader succeeded for this capture

    // Playback run-time state.
    uint8_t* frameBuffer = nullptr;
    uint8_t* stagingBuffer = nullptr;
    // The other half of the staging buffer, being read into ahead of the
    // reader (player/read_ahead.h); the two change places as it drains.
    uint8_t* stagingSpare = nullptr;
    uint32_t stagingPos = 0;
    uint32_t stagingFill = 0;
    HIC drawCodec = nullptr;
    HDRAWDIB drawDib = nullptr;
    double clock = 0;
    double clockBase = 0; // the timer reading when play started
    double videoTime = 0; // the frame times of all frames taken so far
    double frameTime = 0; // of the file of the last frame taken
    double audioLead = 0; // the clock carried over from an audio offset's timer phase
    ICDRAW drawRecord{};  // sent with every frame to the drawCodec
    HWAVEOUT waveOut = nullptr;
    // The wave output's position, unwrapped: the device counts in 32 bits,
    // which at the widest sound (8 channels of 32 bits at 384 kHz) wrap
    // within six minutes, at 48 kHz 16-bit stereo within six hours and a
    // quarter. Counted since StartClock in the unit the device answers in.
    struct WavePosition {
        HWAVEOUT device = nullptr;
        uint32_t type = 0;  // the MMTIME type of the last reading
        uint32_t last = 0;  // its 32-bit count
        uint64_t count = 0; // the count since counting in this type began
        double baseUs = 0;  // the clock when it began
        double lastUs = 0;  // the clock of the last reading
    } wavePosition;
    int32_t playerX = 0, playerY = 0;
    int32_t playerWidth = 0, playerHeight = 0;
    // The largest chunk and audio fill the reader accepts (set by the
    // engine before the pools are allocated); every block has room for it
    // plus the pad byte and the next chunk's header.
    uint32_t maxChunkSize = 0;
    // Bytes of each read into stagingBuffer (set by AllocatePlayerBuffers).
    uint32_t stagingReadSize = 0;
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

    // Disc dialog: the path being edited (the Browse button's buffer).
    char discDialogPath[PathLength] = {};
};

inline constexpr uint32_t IndexBufferBytes = 20995200;
static_assert(IndexBufferBytes == IndexRecordCapacity * sizeof(IndexRecord));
inline constexpr const char* InitialCapturePath = "c:\\capture.avi";

extern AppState* app;

// Bytes of one sample of every channel of the capture's sound; 1 before a
// sound format is known.
inline uint32_t WaveBlockAlign()
{
    const WAVEFORMATEX* w = app->waveFormat;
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
