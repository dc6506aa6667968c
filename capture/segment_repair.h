#pragma once
// Segment files a crash or a power loss left unfinished (zero sizes in the
// header, no idx1 index) are repaired in place at start-up: every whole
// chunk is kept, a partly written chunk at the end is cut off, and the
// index and the header sizes are written as finishing would have written
// them. Planned files that hold only the 2048-byte header are removed, as
// the normal end of a capture removes them. Files that are not understood
// are left as they are; finished files and files a running capture holds
// are not touched.
//
// Every size read from a file is checked against the file and the header
// before it is used.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// What the 2048-byte header of a segment says about its streams.
struct SegmentLayout {
    bool unfinished = false;     // RIFF size 0: never finished
    uint32_t audioHeader = 0;    // offset of the audio strh record; 0 without sound
    uint32_t blockAlign = 1;     // of the sound
    bool everyFrameIsKey = true; // uncompressed or intra-only frames
};

// Checks the header image of a segment file; false, with the reason, when
// it is not laid out as this program writes it.
bool ReadSegmentLayout(const uint8_t* header, SegmentLayout* layout, std::string* problem);

// One whole chunk found by the scan.
struct ScannedChunk {
    uint8_t kind;    // INDEX_VIDEO, INDEX_VIDEO_KEY or INDEX_AUDIO
    uint32_t offset; // of its header
    uint32_t size;
};

// Reads `bytes` at `offset` of the file; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, void* into, uint32_t bytes)>;

// Walks the movi chunks from offset 2048 of a file of `fileSize` bytes:
// every whole "00db" and "01wb" chunk goes to `found` (may be empty), JUNK
// is stepped over; the walk ends at the first chunk that does not fit in
// the file, an index, or anything else. Returns where the data of the last
// whole chunk (with its alignment chunk) ends.
uint32_t ScanSegmentChunks(const ReadAt& read, uint64_t fileSize, const SegmentLayout& layout,
                           const std::function<void(const ScannedChunk&)>& found);

// What was done to one file.
struct RepairResult {
    enum Kind { Untouched, Repaired, Removed, NotUnderstood, Failed } kind = Untouched;
    std::string problem;
    uint32_t frames = 0;
    uint32_t chunks = 0;
};
RepairResult RepairSegmentFile(const std::string& name);

// The start-up pass over the series of every disc of the list, with one
// message telling what was repaired and which files were not understood.
void RepairCrashedSegments(HWND owner);
