#pragma once
// Small hand-built AVI files for the play-file reader: the layout the
// reader expects (RIFF, hdrl with a 56-byte avih, stream lists, one chunk
// before movi, the movi chunks, idx1), each part open to damage.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/riff.h"

struct VideoStream {
    int32_t width = 32, height = 24;
    uint16_t bits = 24;
    uint32_t compression = BI_RGB;
    uint32_t handler = 0;
    uint32_t rate = 25, scale = 1;
    uint32_t strhSize = 56;
    uint32_t formatSize = 40; // the strf chunk's size
    uint32_t biSize = 40;
    uint32_t clrUsed = 0;
    RECT16 rect16{-1, 2, 32, 24};
};

struct AudioStream {
    uint16_t channels = 1, bits = 16;
    uint32_t rate = 8000;
    uint32_t handler = 0;
    uint32_t formatSize = 16;
};

struct Chunk {
    std::string tag;
    std::string data;
};

struct AviLayout {
    std::vector<VideoStream> video{VideoStream{}};
    std::vector<AudioStream> audio;
    std::vector<Chunk> hdrlExtra;                                // chunks in hdrl before the stream lists
    std::vector<Chunk> between{{"JUNK", std::string(16, '\0')}}; // between hdrl and movi
    // When not 0, the JUNK between hdrl and movi is sized so that the first
    // movi chunk's data starts here.
    uint32_t firstDataAt = 0;
    uint32_t suggestedBufferSize = 0;
    std::vector<Chunk> movi{{"00db", std::string(32 * 24 * 3, 'v')}};
    bool idx1 = true;
};

// A stream's strl list: its strh record, then `format` as its strf chunk,
// cut or zero-filled to `formatSize`.
template <class Header>
void PutStreamList(RiffWriter& f, const Header& header, const void* format, size_t size, uint32_t formatSize)
{
    const uint32_t strl = f.beginList(FourCC("LIST"), FourCC("strl"));
    f.chunk(FourCC("strh"), &header, sizeof header);
    std::string bytes(std::max<size_t>(formatSize, size), '\0');
    std::memcpy(bytes.data(), format, size);
    f.chunk(FourCC("strf"), bytes.data(), formatSize);
    f.end(strl);
}

inline uint32_t TagOf(const std::string& tag)
{
    auto at = [&](size_t i) { return i < tag.size() ? tag[i] : '\0'; };
    return MakeFourCC(at(0), at(1), at(2), at(3));
}

inline void PutChunk(RiffWriter& f, const Chunk& c)
{
    f.chunk(TagOf(c.tag), c.data.data(), static_cast<uint32_t>(c.data.size()));
}

inline void PutChunks(RiffWriter& f, const std::vector<Chunk>& chunks)
{
    for (const Chunk& c : chunks)
        PutChunk(f, c);
}

inline AVIStreamHeader VideoStreamHeader(const VideoStream& v)
{
    AVIStreamHeader h{};
    h.fccType = FourCC("vids");
    h.fccHandler = v.handler;
    h.dwScale = v.scale;
    h.dwRate = v.rate;
    h.rcFrame = v.rect16;
    return h;
}

inline BITMAPINFOHEADER VideoFormat(const VideoStream& v)
{
    BITMAPINFOHEADER bih{};
    bih.biSize = v.biSize;
    bih.biWidth = v.width;
    bih.biHeight = v.height;
    bih.biPlanes = 1;
    bih.biBitCount = v.bits;
    bih.biCompression = v.compression;
    bih.biSizeImage = 12345; // recomputed by the reader
    bih.biClrUsed = v.clrUsed;
    return bih;
}

inline AVIStreamHeader AudioStreamHeader(const AudioStream& a)
{
    AVIStreamHeader h{};
    h.fccType = FourCC("auds");
    h.fccHandler = a.handler;
    h.dwScale = a.channels * a.bits / 8;
    h.dwRate = a.rate * h.dwScale;
    h.dwSampleSize = h.dwScale;
    return h;
}

inline WAVEFORMATEX AudioFormat(const AudioStream& a)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = a.channels;
    w.nSamplesPerSec = a.rate;
    w.nBlockAlign = static_cast<uint16_t>(a.channels * a.bits / 8);
    w.nAvgBytesPerSec = a.rate * w.nBlockAlign;
    w.wBitsPerSample = a.bits;
    w.cbSize = 0x7777; // the reader always stores 0
    return w;
}

// Room for everything the layout holds, headers, pads and index included.
inline size_t BuildRoom(const AviLayout& s)
{
    size_t room = 4096;
    for (const VideoStream& v : s.video)
        room += 256 + v.formatSize;
    for (const AudioStream& a : s.audio)
        room += 256 + a.formatSize;
    for (const auto* list : {&s.hdrlExtra, &s.between, &s.movi})
        for (const Chunk& c : *list)
            room += 32 + c.data.size();
    return room + s.firstDataAt;
}

inline std::string BuildAvi(const AviLayout& s)
{
    std::string out(BuildRoom(s), '\0');
    RiffWriter f(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size()));
    const uint32_t riff = f.beginList(FourCC("RIFF"), FourCC("AVI "));
    const uint32_t hdrl = f.beginList(FourCC("LIST"), FourCC("hdrl"));
    MainAVIHeader mh{};
    mh.dwMicroSecPerFrame = 40000;
    mh.dwStreams = static_cast<uint32_t>(s.video.size() + s.audio.size());
    mh.dwSuggestedBufferSize = s.suggestedBufferSize;
    mh.dwWidth = s.video.empty() ? 0 : s.video[0].width;
    mh.dwHeight = s.video.empty() ? 0 : s.video[0].height;
    f.chunk(FourCC("avih"), &mh, sizeof mh);
    PutChunks(f, s.hdrlExtra);
    for (const VideoStream& v : s.video) {
        const AVIStreamHeader h = VideoStreamHeader(v);
        const BITMAPINFOHEADER format = VideoFormat(v);
        if (v.strhSize == 64) {
            // the 32-bit rectangle form
            AVIStreamHeader32 wide{};
            std::memcpy(&wide, &h, offsetof(AVIStreamHeader, rcFrame));
            wide.rcFrame = RECT{v.rect16.left, v.rect16.top, v.rect16.right, v.rect16.bottom};
            PutStreamList(f, wide, &format, sizeof format, v.formatSize);
        } else {
            PutStreamList(f, h, &format, sizeof format, v.formatSize);
        }
    }
    for (const AudioStream& a : s.audio) {
        const WAVEFORMATEX format = AudioFormat(a);
        PutStreamList(f, AudioStreamHeader(a), &format, sizeof format, a.formatSize);
    }
    f.end(hdrl);
    if (s.firstDataAt) {
        // JUNK header, filler, then "LIST" size "movi" and the first chunk's header.
        const uint32_t filler = s.firstDataAt - f.tell() - 8 - 12 - 8;
        PutChunk(f, {"JUNK", std::string(filler, '\0')});
    } else {
        PutChunks(f, s.between);
    }
    const uint32_t movi = f.beginList(FourCC("LIST"), FourCC("movi"));
    struct Entry {
        std::string tag;
        uint32_t offset, size;
    };
    std::vector<Entry> index;
    for (const Chunk& c : s.movi) {
        index.push_back({c.tag, f.tell() - (movi + 12), static_cast<uint32_t>(c.data.size())}); // from after "movi"
        PutChunk(f, c);
    }
    f.end(movi);
    if (s.idx1) {
        const uint32_t idx = f.begin(FourCC("idx1"));
        for (const Entry& e : index) {
            f.put32(TagOf(e.tag));
            f.put32(AVIIF_KEYFRAME);
            f.put32(e.offset);
            f.put32(e.size);
        }
        f.end(idx);
    }
    f.end(riff);
    if (f.overflowed())
        return {};
    out.resize(f.tell());
    return out;
}
