#pragma once
// Records that go into files: packed, little-endian (the only byte order
// this program runs on), with their sizes checked at compile time.

#include <cstdint>
#include <cstring>

constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr uint32_t FourCC(const char (&s)[5]) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "file records are written as they lie in memory");

#pragma pack(push, 1)

struct RECT {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(RECT) == 16);

struct RECT16 {
    int16_t left, top, right, bottom;
};
static_assert(sizeof(RECT16) == 8);

inline constexpr uint32_t BI_RGB = 0;

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight; // positive: bottom-up rows
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

// A header followed by whatever the format carries (colour table, codec
// extradata); always reached through a block of its full size.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18);

// 'avih'
struct MainAVIHeader {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};
static_assert(sizeof(MainAVIHeader) == 56);

inline constexpr uint32_t AVIF_HASINDEX = 0x00000010;
inline constexpr uint32_t AVIF_MUSTUSEINDEX = 0x00000020;
inline constexpr uint32_t AVIF_ISINTERLEAVED = 0x00000100;
inline constexpr uint32_t AVIF_TRUSTCKTYPE = 0x00000800;
inline constexpr uint32_t AVIF_WASCAPTUREFILE = 0x00010000;

// 'strh': files hold it with a 16-bit frame rectangle (56 bytes), the
// player keeps it with a 32-bit one (64 bytes).
template <class Rect>
struct AVIStreamHeaderOf {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    Rect rcFrame;
};
using AVIStreamHeader = AVIStreamHeaderOf<RECT16>;
using AVIStreamHeader32 = AVIStreamHeaderOf<RECT>;
static_assert(sizeof(AVIStreamHeader) == 56);
static_assert(sizeof(AVIStreamHeader32) == 64);

inline constexpr uint32_t AVIIF_KEYFRAME = 0x00000010;

struct AVIINDEXENTRY {
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;
    uint32_t dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

struct ChunkHeader {
    uint32_t ckid;
    uint32_t cksize;
};
static_assert(sizeof(ChunkHeader) == 8);

#pragma pack(pop)

// A chunk's payload takes an even number of bytes in its file.
inline constexpr uint64_t PadToEven(uint64_t n) { return n + (n & 1); }
// The bytes a chunk of `size` payload bytes takes, its header included.
inline constexpr uint64_t ChunkSpan(uint64_t size) { return 8 + PadToEven(size); }

inline void StoreLE32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
// Fields read from a file's bytes, wherever they stand (no alignment).
inline uint32_t LoadLE32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
inline uint16_t LoadLE16(const uint8_t* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
inline bool TagIs(const uint8_t* at, const char (&tag)[5]) { return std::memcmp(at, tag, 4) == 0; }

inline uint8_t* PutChunkHeader(uint8_t* at, uint32_t ckid, uint32_t size)
{
    StoreLE32(at, ckid);
    StoreLE32(at + 4, size);
    return at + 8;
}

// Writes RIFF chunks into a block of memory. begin() puts the tag and room
// for the size; end() fills the size in from the bytes written since and
// adds the pad byte an odd payload needs, so that lists nest without any
// size summed by hand. A chunk that is never ended keeps size 0, for the
// caller to patch once it is known. Nothing is written past the block: the
// writer then stops and reports overflowed().
class RiffWriter {
public:
    RiffWriter(uint8_t* base, uint32_t capacity, uint32_t at = 0) : base_(base), capacity_(capacity), at_(at)
    {
        overflowed_ = at > capacity;
    }

    uint32_t tell() const { return at_; }
    bool overflowed() const { return overflowed_; }

    // Starts a chunk (a list with `listType`); returns where it starts.
    uint32_t begin(uint32_t ckid) { return header(ckid); }
    uint32_t beginList(uint32_t ckid, uint32_t listType)
    {
        const uint32_t start = header(ckid);
        put32(listType);
        return start;
    }
    void end(uint32_t start)
    {
        if (overflowed_)
            return;
        const uint32_t size = at_ - start - 8;
        StoreLE32(base_ + start + 4, size);
        if (size & 1)
            zeros(1);
    }

    void put(const void* bytes, uint32_t count)
    {
        if (reserve(count))
            std::memcpy(base_ + at_ - count, bytes, count);
    }
    void put32(uint32_t value) { put(&value, 4); }
    void zeros(uint32_t count)
    {
        if (reserve(count))
            std::memset(base_ + at_ - count, 0, count);
    }
    // The next `count` bytes, for the caller to fill (or already filled);
    // nullptr when they do not fit.
    uint8_t* claim(uint32_t count) { return reserve(count) ? base_ + at_ - count : nullptr; }

    void chunk(uint32_t ckid, const void* bytes, uint32_t count)
    {
        const uint32_t start = begin(ckid);
        put(bytes, count);
        end(start);
    }
    // A JUNK chunk of `total` bytes, its header included (at least 8).
    void junk(uint32_t total)
    {
        const uint32_t start = begin(FourCC("JUNK"));
        zeros(total - 8);
        end(start);
    }

private:
    uint32_t header(uint32_t ckid)
    {
        const uint32_t start = at_;
        if (reserve(8))
            PutChunkHeader(base_ + start, ckid, 0);
        return start;
    }
    bool reserve(uint32_t count)
    {
        if (overflowed_ || count > capacity_ - at_) {
            overflowed_ = true;
            return false;
        }
        at_ += count;
        return true;
    }

    uint8_t* base_;
    uint32_t capacity_;
    uint32_t at_;
    bool overflowed_ = false;
};
