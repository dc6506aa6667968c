#pragma once
// What the play-file reader learns about a file beyond its headers: the
// sizes of the chunks actually in it (from its idx1 index, or a first scan
// of the movi list), the most one chunk of its streams' formats can need,
// and whether its sound can be played at all. A header's suggested buffer
// size is taken only as a hint: a damaged or hostile one must not decide
// how much memory playback commits.
//
// Threads: user-interface thread only (called by the play-file reader).

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/riff.h"

// Reads up to n bytes at pos; the count read, or -1 when the seek or read
// fails.
int64_t ReadAt(HANDLE file, uint64_t pos, void* buffer, uint32_t n);
inline bool ReadExactly(HANDLE file, uint64_t pos, void* buffer, uint32_t n)
{
    return ReadAt(file, pos, buffer, n) == n;
}

// The largest video and sound chunks found.
struct FoundSizes {
    uint64_t video = 0;
    uint64_t audio = 0;
    // All the sound chunks' bytes together (from the index only).
    uint64_t soundBytes = 0;
};

// The first scan: the chunk headers from `first` on, up to the index, 60
// chunks that are not JUNK, or `limit`. With enterLists a list's chunks are
// looked at, as the reader meets them; without, a list counts as one chunk
// of its whole size. The largest chunk of any kind goes to *anyChunk when
// it is given, the video and sound chunks to *found.
void ScanFirstChunks(HANDLE file, uint64_t first, uint64_t limit, bool enterLists, FoundSizes* found,
                     uint64_t* anyChunk);

// The sizes the idx1 chunk at `at` lists for the video and sound chunks;
// false when there is no readable index there (the found sizes are then
// unchanged).
bool ReadIndexSizes(HANDLE file, uint64_t at, uint64_t fileSize, FoundSizes* found);

// The most one video frame of `format` can take: an uncompressed picture
// exactly, a compressed one twice the picture at 32 bits a pixel (or its
// own depth when deeper) and room for headers and tables, as the
// compressors bound their frames.
uint64_t FrameBound(const BITMAPINFOHEADER& format);
// The most one sound chunk can take: a few seconds of it (a recording
// interleaves at most every second).
uint64_t SoundChunkBound(const WAVEFORMATEX& format);

// A sound format the wave output plays: PCM of 8, 16, 24 or 32 bits, 1000
// to 384000 samples a second, at least one channel, and a block align and
// byte rate that agree with them.
bool PlayableSound(const WAVEFORMATEX& format);
