// The sizes a play file's chunks actually have, and the bounds one chunk of
// its streams can reach. Every size comes from the file and is bounded by
// the file and the bytes read before it is used.
#include "player/play_file_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "avi/index_chunk.h"
#include "platform/codec/picture.h"
#include "platform/riff.h"

namespace {

constexpr int ScanChunkLimit = 60;
// A run of JUNK headers counts towards no limit of its own; this bounds the
// scan of a file made of nothing else.
constexpr int ScanHeaderLimit = 4096;
// Index entries read at a time.
constexpr uint32_t IndexBatch = 4096;
// Sound a single chunk may hold.
constexpr uint64_t SoundChunkSeconds = 4;

// "##d?" is a video frame, "##wb" sound.
bool isVideo(const uint8_t* tag) { return tag[2] == 'd'; }
bool isSound(const uint8_t* tag) { return tag[2] == 'w' && tag[3] == 'b'; }

void count(const uint8_t* tag, uint64_t size, FoundSizes* found)
{
    if (isVideo(tag))
        found->video = std::max(found->video, size);
    else if (isSound(tag))
        found->audio = std::max(found->audio, size);
}

} // namespace

int64_t ReadAt(HANDLE file, uint64_t pos, void* buffer, uint32_t n)
{
    if (pos > static_cast<uint64_t>(INT64_MAX) || SetFilePointer(file, static_cast<int64_t>(pos), FILE_BEGIN) < 0)
        return -1;
    uint32_t got = 0;
    if (!ReadFile(file, buffer, n, &got))
        return -1;
    return got;
}

void ScanFirstChunks(HANDLE file, uint64_t first, uint64_t limit, bool enterLists, FoundSizes* found,
                     uint64_t* anyChunk)
{
    uint8_t head[12];
    uint64_t at = first;
    for (int chunks = 0, headers = 0; chunks < ScanChunkLimit && headers < ScanHeaderLimit; ++headers) {
        if (at + 8 > limit || !ReadExactly(file, at, head, 8) || TagIs(head, "idx1"))
            break;
        const uint64_t size = LoadLE32(head + 4);
        if (TagIs(head, "JUNK")) {
            at += ChunkSpan(size);
            continue;
        }
        ++chunks;
        if (anyChunk)
            *anyChunk = std::max(*anyChunk, PadToEven(size));
        if (enterLists && TagIs(head, "LIST")) {
            at += 12; // its sub-chunks follow as chunks of their own
            continue;
        }
        count(head, size, found);
        at += ChunkSpan(size);
    }
}

bool ReadIndexSizes(HANDLE file, uint64_t at, uint64_t fileSize, FoundSizes* found)
{
    uint8_t head[8];
    if (at + 8 > fileSize || !ReadExactly(file, at, head, 8) || !TagIs(head, "idx1"))
        return false;
    // Entries the file holds, whatever the chunk's size says.
    const uint64_t entries = std::min<uint64_t>(LoadLE32(head + 4), fileSize - at - 8) / IndexEntryBytes;
    if (entries == 0)
        return false;
    FoundSizes sizes;
    static uint8_t batch[IndexBatch * IndexEntryBytes];
    for (uint64_t done = 0; done < entries;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(entries - done, IndexBatch));
        if (!ReadExactly(file, at + 8 + done * IndexEntryBytes, batch, n * IndexEntryBytes))
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t size = LoadLE32(batch + i * IndexEntryBytes + 12);
            count(batch + i * IndexEntryBytes, size, &sizes);
            if (isSound(batch + i * IndexEntryBytes))
                sizes.soundBytes += size;
        }
        done += n;
    }
    found->video = std::max(found->video, sizes.video);
    found->audio = std::max(found->audio, sizes.audio);
    found->soundBytes = sizes.soundBytes;
    return true;
}

uint64_t FrameBound(const BITMAPINFOHEADER& format)
{
    if (const uint32_t raw = codec::FrameBytes(format))
        return raw;
    const uint64_t pixels = static_cast<uint64_t>(std::max<int32_t>(format.biWidth, 0)) *
                            static_cast<uint64_t>(std::llabs(static_cast<int64_t>(format.biHeight)));
    const uint64_t bits = std::clamp<uint64_t>(format.biBitCount, 32, 64);
    return 2 * (pixels * bits / 8) + 65536;
}

uint64_t SoundChunkBound(const WAVEFORMATEX& format)
{
    return SoundChunkSeconds * format.nSamplesPerSec * format.nBlockAlign;
}

bool PlayableSound(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels == 0 || f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000)
        return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
        return false;
    const uint32_t align = static_cast<uint32_t>(f.nChannels) * (f.wBitsPerSample / 8);
    return f.nBlockAlign == align && f.nAvgBytesPerSec == static_cast<uint64_t>(f.nSamplesPerSec) * align;
}
