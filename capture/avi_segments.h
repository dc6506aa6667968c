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

#include <cstdint>
#include <string>

#include "avi/header_image.h"
#include "avi/index_chunk.h"
#include "capture/segment_name.h"
#include "platform/kernel/kernel.h"
#include "platform/riff.h"
#include "state/capture_state.h"

// Microseconds per frame as the file declares it (dwScale / dwRate of the
// video stream): what every reader times the frames by.
double FileFramePeriodUs();

// The plain records of the plan live in state/capture_state.h, which may
// not include avi/: they must match the file layout.
static_assert(SegmentCapacity == SegmentNumberCount, "a slot for every segment number");
static_assert(HeaderImageRoom == AviHeaderSize, "the header image has room for the whole header");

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

// Builds app->capture.aviHeader from captureVideoFormat, the compressor, waveFormat,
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
