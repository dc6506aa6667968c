#pragma once
// The 2048-byte header every segment file of a recording begins with: its
// layout, built once per capture and shared by the segment files, and the
// few fields finishing (or the repair of a file a crash cut short) patches
// into it per file. The header is exactly 2048 bytes so that the first
// chunk, and with sector alignment every write, starts on a sector
// boundary. The fixed offsets below are also what the play-file reader
// takes a file's header to begin with.
//
// Threads: plain functions over the caller's buffers; no state of its own.

#include <cstdint>

#include "avi/index_chunk.h"
#include "platform/riff.h"

inline constexpr uint32_t AviHeaderSize = 2048;
inline constexpr uint32_t MainHeaderOffset = 32;   // the avih record, behind RIFF, hdrl and avih headers
inline constexpr uint32_t VideoListOffset = 88;    // "LIST" size "strl" of the video stream, behind avih
inline constexpr uint32_t VideoHeaderOffset = 108; // the video strh record
inline constexpr uint32_t VideoFormatOffset = 180; // the video strf data, behind the 64-byte strh
inline constexpr uint32_t MoviListOffset = 2036;   // "LIST" size "movi"
inline constexpr uint32_t FirstChunkOffset = 2048;
// The JUNK chunk fills the header from the end of the header list up to movi.
inline constexpr uint32_t LastJunkStart = MoviListOffset - 8;

// The frame period stored as 2997/100 instead of its rounded microseconds.
inline constexpr uint32_t NtscFramePeriod = 33367;
// Microseconds per frame as a file of `framePeriod` declares it (dwScale /
// dwRate of the video stream): what every reader times the frames by.
double DeclaredFramePeriodUs(double framePeriod);

// What the header describes.
struct HeaderStreams {
    double framePeriod = 0; // microseconds
    uint32_t width = 0;     // of the captured frames
    uint32_t height = 0;
    uint32_t videoHandler = 0;         // the compressor's FOURCC, else the capture format's compression
    const void* videoFormat = nullptr; // the frames' format as stored
    uint32_t videoFormatSize = 0;
    const WAVEFORMATEX* wave = nullptr; // null without sound
    uint32_t waveFormatSize = 0;
};

// Where the stream headers lie in the image; 0 for a stream it lacks.
struct HeaderOffsets {
    uint32_t video = 0;
    uint32_t audio = 0;
};

// Lays the header image of `streams` into the AviHeaderSize bytes of
// `image`, with RIFF and movi sizes 0. False, the image cleared, when the
// formats do not fit into it.
bool LayHeaderImage(const HeaderStreams& streams, uint8_t* image, HeaderOffsets* offsets);

// What the movi list of a file holds, for its header and its index.
struct MoviContents {
    uint32_t video = 0; // chunks of each stream
    uint32_t audio = 0;
    uint64_t audioBytes = 0;         // payload only
    uint32_t end = FirstChunkOffset; // behind the last chunk kept (and its alignment chunk)

    void count(uint8_t kind, uint32_t size)
    {
        if (kind == INDEX_AUDIO) {
            audio += 1;
            audioBytes += size;
        } else {
            video += 1;
        }
    }
    uint64_t chunks() const { return static_cast<uint64_t>(video) + audio; }
};

// Patches the sizes and lengths of a file of `fileSize` bytes holding
// `movi` into a header image whose stream headers lie at `offsets`; the
// sound's length is counted in blocks of `blockAlign` bytes.
void PatchHeaderImage(uint8_t* image, const HeaderOffsets& offsets, const MoviContents& movi, uint32_t fileSize,
                      uint32_t blockAlign);
