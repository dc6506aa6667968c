#pragma once
// Small hand-built AVI files for the play-file reader: the layout the
// reader expects (RIFF, hdrl with a 56-byte avih, stream lists, one chunk
// before movi, the movi chunks, idx1), each part open to damage.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/riff.h"

class Bytes {
public:
    std::string b;

    size_t size() const { return b.size(); }
    Bytes& u8(uint8_t v) { return b.push_back(static_cast<char>(v)), *this; }
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& tag(const char* t) { return raw(t, 4); }
    Bytes& raw(const void* p, size_t n) { return b.append(static_cast<const char*>(p), n), *this; }
    Bytes& zeros(size_t n) { return b.append(n, '\0'), *this; }
    void patch32(size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

    // A chunk or list: begin returns where its size goes, end fills it in
    // and pads to even.
    size_t begin(const char* tag4, const char* listType = nullptr)
    {
        tag(tag4);
        const size_t at = size();
        u32(0);
        if (listType)
            tag(listType);
        return at;
    }
    void end(size_t at)
    {
        patch32(at, static_cast<uint32_t>(size() - at - 4));
        if (size() & 1)
            u8(0);
    }
    void chunk(const char* tag4, const std::string& data)
    {
        const size_t at = begin(tag4);
        b += data;
        end(at);
    }
};

struct VideoStream {
    int32_t width = 32, height = 24;
    uint16_t bits = 24;
    uint32_t compression = BI_RGB;
    uint32_t handler = 0;
    uint32_t rate = 25, scale = 1;
    uint32_t strhSize = 56;
    uint32_t formatSize = 40;           // the strf chunk's size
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
    std::vector<Chunk> hdrlExtra;   // chunks in hdrl before the stream lists
    std::vector<Chunk> between{{"JUNK", std::string(16, '\0')}}; // between hdrl and movi
    // When not 0, the JUNK between hdrl and movi is sized so that the first
    // movi chunk's data starts here.
    uint32_t firstDataAt = 0;
    uint32_t suggestedBufferSize = 0;
    std::vector<Chunk> movi{{"00db", std::string(32 * 24 * 3, 'v')}};
    bool idx1 = true;
};

inline std::string BuildAvi(const AviLayout& s)
{
    Bytes f;
    const size_t riff = f.begin("RIFF", "AVI ");
    const size_t hdrl = f.begin("LIST", "hdrl");
    const size_t avih = f.begin("avih");
    MainAVIHeader mh{};
    mh.dwMicroSecPerFrame = 40000;
    mh.dwStreams = static_cast<uint32_t>(s.video.size() + s.audio.size());
    mh.dwSuggestedBufferSize = s.suggestedBufferSize;
    mh.dwWidth = s.video.empty() ? 0 : s.video[0].width;
    mh.dwHeight = s.video.empty() ? 0 : s.video[0].height;
    f.raw(&mh, sizeof mh);
    f.end(avih);
    for (const Chunk& c : s.hdrlExtra)
        f.chunk(c.tag.c_str(), c.data);
    for (const VideoStream& v : s.video) {
        const size_t strl = f.begin("LIST", "strl");
        const size_t strh = f.begin("strh");
        AVIStreamHeader h{};
        h.fccType = FourCC("vids");
        h.fccHandler = v.handler;
        h.dwScale = v.scale;
        h.dwRate = v.rate;
        h.rcFrame = v.rect16;
        f.raw(&h, sizeof h);
        if (v.strhSize == 64) {
            // the 32-bit rectangle form: the 16-bit one rewritten
            f.b.resize(f.size() - 8);
            const RECT r{v.rect16.left, v.rect16.top, v.rect16.right, v.rect16.bottom};
            f.raw(&r, sizeof r);
        }
        f.end(strh);
        const size_t strf = f.begin("strf");
        BITMAPINFOHEADER bih{};
        bih.biSize = v.biSize;
        bih.biWidth = v.width;
        bih.biHeight = v.height;
        bih.biPlanes = 1;
        bih.biBitCount = v.bits;
        bih.biCompression = v.compression;
        bih.biSizeImage = 12345; // recomputed by the reader
        bih.biClrUsed = v.clrUsed;
        std::string format(std::max<uint32_t>(v.formatSize, 40), '\0');
        std::memcpy(format.data(), &bih, sizeof bih);
        format.resize(v.formatSize);
        f.b += format;
        f.end(strf);
        f.end(strl);
    }
    for (const AudioStream& a : s.audio) {
        const size_t strl = f.begin("LIST", "strl");
        const size_t strh = f.begin("strh");
        AVIStreamHeader h{};
        h.fccType = FourCC("auds");
        h.fccHandler = a.handler;
        h.dwScale = a.channels * a.bits / 8;
        h.dwRate = a.rate * h.dwScale;
        h.dwSampleSize = h.dwScale;
        f.raw(&h, sizeof h);
        f.end(strh);
        const size_t strf = f.begin("strf");
        WAVEFORMATEX w{};
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = a.channels;
        w.nSamplesPerSec = a.rate;
        w.nBlockAlign = static_cast<uint16_t>(a.channels * a.bits / 8);
        w.nAvgBytesPerSec = a.rate * w.nBlockAlign;
        w.wBitsPerSample = a.bits;
        w.cbSize = 0x7777; // the reader always stores 0
        std::string format(std::max<uint32_t>(a.formatSize, 18), '\0');
        std::memcpy(format.data(), &w, sizeof w);
        format.resize(a.formatSize);
        f.b += format;
        f.end(strf);
        f.end(strl);
    }
    f.end(hdrl);
    std::vector<Chunk> between = s.between;
    if (s.firstDataAt) {
        // JUNK header, filler, then "LIST" size "movi" and the first chunk's header.
        const size_t filler = s.firstDataAt - f.size() - 8 - 12 - 8;
        between = {{"JUNK", std::string(filler, '\0')}};
    }
    for (const Chunk& c : between)
        f.chunk(c.tag.c_str(), c.data);
    const size_t movi = f.begin("LIST", "movi");
    std::vector<std::pair<std::string, uint32_t>> index;
    for (const Chunk& c : s.movi) {
        index.push_back({c.tag, static_cast<uint32_t>(f.size() - movi - 4 - 4)});
        f.chunk(c.tag.c_str(), c.data);
    }
    f.end(movi);
    if (s.idx1) {
        const size_t idx = f.begin("idx1");
        for (const auto& [tag, offset] : index) {
            f.tag(tag.c_str()).u32(AVIIF_KEYFRAME).u32(offset).u32(0);
        }
        f.end(idx);
    }
    f.end(riff);
    return f.b;
}
