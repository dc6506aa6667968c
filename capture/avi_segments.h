#pragma once
// The segment files of a recording: their plan, their names, the 2048-byte
// AVI header shared by all of them, the in-memory index of every chunk, and
// the finishing of each file with its idx1 index and patched sizes.
//
// Threads: everything here runs on the user-interface thread. While a
// capture runs the open files are written only by the WriterThread, so
// FinaliseSegments must be called only once the writer is idle.
//
// This header is included by app/app_state.h and so must not include it.

#include <cstdint>
#include <string>

#include "capture/segment_name.h"
#include "platform/kernel/kernel.h"
#include "platform/riff.h"

// Two-digit segment numbers allow 00..99; the table has one more slot that
// always holds the end marker.
inline constexpr int SegmentCapacity = SegmentNumberCount;

inline constexpr uint32_t AviHeaderSize = 2048;
inline constexpr uint32_t MoviListOffset = 2036; // "LIST" size "movi"
inline constexpr uint32_t FirstChunkOffset = 2048;

// The frame period stored as 2997/100 instead of its rounded microseconds.
inline constexpr uint32_t NtscFramePeriod = 33367;
// Microseconds per frame as the file declares it (dwScale / dwRate of the
// video stream): what every reader times the frames by.
double FileFramePeriodUs();

struct SegmentSlot {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint32_t videoChunks = 0; // frames, empty drop chunks included
    uint32_t audioChunks = 0;
    uint32_t indexBytes = 0;  // the idx1 chunk to come: 8 + 16 per chunk
    uint32_t audioBytes = 0;  // payload only
    uint32_t filePos = 0;     // where the next chunk starts; the file size once finalised
    double lastFrameTime = 0; // microseconds, of the last video chunk
    int32_t disc = -1;        // DiscEntry holding this segment; -1 ends the plan
};

enum : uint8_t {
    INDEX_VIDEO = 0,
    INDEX_VIDEO_KEY = 1,
    INDEX_AUDIO = 2,
};

// The idx1 flags of a chunk of this kind. Every PCM chunk can be played
// from on its own, so it is a key frame as readers of sound expect (some
// warn of a sound track without one); a video chunk is one when its frame is.
inline constexpr uint32_t IndexEntryFlags(uint8_t kind) { return kind == INDEX_VIDEO ? 0 : AVIIF_KEYFRAME; }

#pragma pack(push, 1)
// One chunk of the recording, in append order across all segments. The
// index holds those of the segments not finished yet, in a ring: a
// finished segment's room takes the records of the segments after it.
struct IndexRecord {
    uint8_t kind;    // INDEX_VIDEO, INDEX_VIDEO_KEY or INDEX_AUDIO
    uint32_t offset; // of the chunk's 8-byte header in its segment file
    uint32_t size;   // payload, without the pad byte
};
#pragma pack(pop)
static_assert(sizeof(IndexRecord) == 9);

inline constexpr uint32_t IndexRecordCapacity = 2332800;

// Where the record numbered `n` of the capture (counted from 0 over all
// segments) lies in the ring.
inline constexpr uint64_t IndexRecordPlace(uint64_t n) { return n % IndexRecordCapacity * 9; }

// A segment ends before its records fill half the index, so the segment
// being finished and the one being filled always fit together.
inline constexpr uint64_t SegmentRecordLimit = IndexRecordCapacity / 2;

// Options of OpenSegmentFile.
enum : uint32_t {
    SEGMENT_READ = 0x01,
    SEGMENT_WRITE = 0x02,
    SEGMENT_CREATE = 0x04,     // replace an existing file; without it the file must exist
    SEGMENT_UNBUFFERED = 0x08, // without system caching, when SF_SECTOR_ALIGN is set
    SEGMENT_SEQUENTIAL = 0x10, // sequential-scan hint (else random access)
};

// Opens `name`, shared for reading and writing. 0 and the handle in *file;
// -1 on failure (-2 when the system reports that the file exists).
int OpenSegmentFile(const char* name, uint32_t options, HANDLE* file);

// Builds app->aviHeader from captureVideoFormat, the compressor, waveFormat,
// framePeriod and SF_AUDIO. Fails, with a message, when there is no video
// format (or no audio format with SF_AUDIO) or the formats do not fit into
// the 2048 bytes; CreateSegmentFiles then refuses to create files. Records
// where the stream headers lie (videoHeaderOffset, audioHeaderOffset) for
// finalisation to patch their lengths.
int BuildAviHeader();

// Creates segment files 0..lastPlannedSegment, each with the header image.
// On failure every file created by this call is closed and deleted and the
// user is told.
int CreateSegmentFiles();

// Completes segments 0..currentSegment not finished yet (segment_finish.h),
// closes them, deletes the planned files above them, and with a current
// segment shows the "capture finished" status line. The slots then tell
// what each file holds. With currentSegment -1 it closes and deletes every
// planned file. Shows no message: the outcomes say what became of each
// file, for the caller to tell.
void FinaliseSegments();
