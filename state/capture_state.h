#pragma once
// The run-time state of one capture: the segment plan and its files'
// figures, the index of every chunk, the counters, the stream clocks and
// the interleave and segment-switch bookkeeping. app->capture.
//
// Threads and locks:
// - The UI thread owns it. The capture's callbacks run there too (the
//   capture library calls them from its sequence loop, one at a time), so
//   the clocks, counters and switch bookkeeping need no lock.
// - The writer thread finishes segments while a capture runs
//   (capture/segment_finish.h): for a segment whose last buffer it was
//   handed (under stateLock, with the writerQueue) it reads the segment's
//   slot of segmentTable and its records in indexBuffer, the aviHeader and
//   its header offsets, indexRecords, currentSegment and
//   lastPlannedSegment, and writes that slot back. The UI thread no longer changes a slot
//   once it has handed over its last buffer, and sets up the plan again
//   only when the writer is idle (SF_WRITER_IDLE): the hand-over under
//   stateLock orders the two, which is why these fields need no lock of
//   their own.
// - indexRecordsDone is the writer's count of the records of finished
//   segments (atomic): the UI thread reads it to know how much of the ring
//   is free again.
//
// These are plain records: the file layout they follow is avi/'s, and
// capture/avi_segments.h asserts that the sizes here match it.

#include <atomic>
#include <cstdint>

#include "platform/capture/capture.h"
#include "platform/kernel/kernel.h"

// Two-digit segment numbers allow 00..99 (avi/segment_name.h); the table
// has one more slot that always holds the end marker.
inline constexpr int SegmentCapacity = 100;
// The header image every segment file begins with (avi/header_image.h's
// AviHeaderSize).
inline constexpr uint32_t HeaderImageRoom = 2048;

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
inline constexpr uint32_t IndexBufferBytes = 20995200;
static_assert(IndexBufferBytes == IndexRecordCapacity * sizeof(IndexRecord));

// Where the record numbered `n` of the capture (counted from 0 over all
// segments) lies in the ring.
inline constexpr uint64_t IndexRecordPlace(uint64_t n) { return n % IndexRecordCapacity * 9; }

// A segment ends before its records fill half the index, so the segment
// being finished and the one being filled always fit together.
inline constexpr uint64_t SegmentRecordLimit = IndexRecordCapacity / 2;

struct CaptureState {
    // The capture window's parameters for this run.
    CAPTUREPARMS captureParms{};

    // The index ring: IndexBufferBytes of IndexRecords.
    uint8_t* indexBuffer = nullptr;
    // Where the next record goes in the ring, in bytes; after finishing,
    // the read position.
    uint32_t indexLength = 0;
    // Records appended in this capture (UI thread), and those of the
    // segments finished, whose room is free again (the writer thread while
    // capturing, the UI thread once it is idle).
    uint64_t indexRecords = 0;
    std::atomic<uint64_t> indexRecordsDone{0};

    // The segment being filled (-1 before the capture's first) and the last
    // one of the plan.
    int32_t currentSegment = 0;
    int32_t lastPlannedSegment = 0;
    // Frames taken and empty frames inserted for frames the device lost.
    uint32_t frameCount = 0;
    uint32_t dropCount = 0;
    double framePeriod = 0; // microseconds per frame

    // The clocks, counters and interleave state. Times are microseconds of
    // stream time.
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
    // Frames that arrived before the first sound and were let go.
    uint32_t framesBeforeSound = 0;
    // The device's next frames left out: at a restart, because the video
    // clock stood that far ahead of the sound; or frames the drift
    // correction removes after the newest queued one was written.
    uint32_t restartSkipFrames = 0;

    // Segment files: the plan of one recording and the header image they
    // share. The image is written unbuffered, hence its alignment.
    SegmentSlot segmentTable[SegmentCapacity + 1]; // the last slot is always the end marker
    alignas(4096) uint8_t aviHeader[HeaderImageRoom] = {};
    uint32_t videoHeaderOffset = 0;
    uint32_t audioHeaderOffset = 0;
    bool aviHeaderReady = false; // BuildAviHeader succeeded for this capture
};
