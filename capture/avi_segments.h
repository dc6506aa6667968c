#pragma once
// The segment files of a recording: their plan, the header image shared by
// all of them (laid out by avi/header_image.h) and the in-memory index of
// every chunk. Finishing each file with its idx1 index and patched sizes is
// segment_finish.h's.
//
// Threads: the functions here run on the user-interface thread, before a
// capture. The segment table and the index are the user-interface
// thread's: the capture fills them there, chunk by chunk. The WriterThread
// reads them too, without a lock of its own, to finish a segment the
// capture has left (segment_finish.h says when that is safe), and while a
// capture runs the open files are written only by it.
//
// This header is included by app/app_state.h and so must not include it.

#include <cstdint>
#include <string>

#include "avi/header_image.h"
#include "avi/index_chunk.h"
#include "capture/segment_name.h"
#include "platform/kernel/kernel.h"
#include "platform/riff.h"

// Two-digit segment numbers allow 00..99; the table has one more slot that
// always holds the end marker.
inline constexpr int SegmentCapacity = SegmentNumberCount;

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
