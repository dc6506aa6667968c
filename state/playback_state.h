#pragma once
// The run-time state of one playback: the play list and its open files,
// the buffers the reader fills, the draw and sound devices, the clock, the
// player window's place and the player's own counters. app->play.
//
// Threads and locks:
// - The UI thread owns it: the playback loop and the player dialog run
//   there, and set everything up before the reader's first wake of a
//   playback (PrimeReader).
// - While a fill pass runs, the reader thread owns playIndex, the staging
//   fields and each PlayFileEntry's read position (chunkHeader, chunkPos);
//   a pass holds readerPassLock, which ClosePlayFiles takes before it
//   closes the files (player/reader_thread.h).
// - currentFile is set under stateLock by whoever takes a frame off the
//   video queue; cutPlayFile, shortPlayKind and shortPlayFile are set by
//   the reader (atomic: kind before place) and read by the summary.
// - The player's counters (frameCount, dropCount) are the playback's, not
//   the capture's: the status line shows whichever is running.

#include <atomic>
#include <cstdint>

#include "platform/audio/wave_out.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/kernel.h"
#include "platform/riff.h"
#include "state/settings_state.h"

inline constexpr int PlayListCapacity = 100;

#pragma pack(push, 1)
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
// What ended first in the file of PlaybackState::shortPlayFile.
enum ShortPlayKind : int32_t { SHORT_SOUND = 1, NO_SOUND = 2, SHORT_PICTURE = 3 };
// The last record of the play list, where the player dialog validates a
// chosen file before it takes a place.
inline constexpr int ScratchEntry = PlayListCapacity;

struct PlaybackState {
    // The play list; the last record is the ScratchEntry.
    PlayFileEntry playList[PlayListCapacity + 1] = {};
    int32_t playFileCount = 0;
    // The file the reader reads from.
    int32_t playIndex = 0;
    // How the play-list dialog stores its row.
    EditMode editMode = EditMode::Modify;
    // The place of the file of the frame last taken off the video queue:
    // the one the status line names.
    int32_t currentFile = 0;
    // Frames shown and frames dropped (late) in this playback.
    uint32_t frameCount = 0;
    uint32_t dropCount = 0;
    // The place of the first file of this playback that ended cut off, or -1.
    std::atomic<int32_t> cutPlayFile{-1};
    // The place of the first file of this playback whose sound and picture
    // did not end together (the reader played silence, or held the last
    // picture, for the difference), or -1; shortPlayKind says which ended
    // first (ShortPlayKind), and is set before the place.
    std::atomic<int32_t> shortPlayFile{-1};
    std::atomic<int32_t> shortPlayKind{0};

    // The reader's buffers.
    uint8_t* frameBuffer = nullptr;
    uint8_t* stagingBuffer = nullptr;
    // The other half of the staging buffer, being read into ahead of the
    // reader (player/read_ahead.h); the two change places as it drains.
    uint8_t* stagingSpare = nullptr;
    uint32_t stagingPos = 0;
    uint32_t stagingFill = 0;
    // The largest chunk and audio fill the reader accepts (set by the
    // engine before the pools are allocated); every block has room for it
    // plus the pad byte and the next chunk's header.
    uint32_t maxChunkSize = 0;
    // Bytes of each read into stagingBuffer (set by AllocatePlayerBuffers).
    uint32_t stagingReadSize = 0;

    // Drawing, sound and the clock.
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

    // The player window's place and size in the main window.
    int32_t playerX = 0, playerY = 0;
    int32_t playerWidth = 0, playerHeight = 0;
};
