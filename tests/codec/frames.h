#pragma once
// Test frames for the codec tests, built here rather than with the code
// under test: colour bars with fine grey detail, a ramp and a moving
// square, as a bottom-up RGB24 DIB, and YUY2 / UYVY made from it with the
// BT.601 studio-range formulas. Also a plain reader for decoded pictures
// (libavcodec directly, not our decompressors), pixel comparisons and a
// minimal AVI writer for ffprobe.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "platform/riff.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace frames {

enum class Layout { Rgb24, Yuy2, Uyvy };

inline const char* LayoutName(Layout l) { return l == Layout::Rgb24 ? "RGB24" : l == Layout::Yuy2 ? "YUY2" : "UYVY"; }

struct Rgb {
    uint8_t r, g, b;
};

// 75% colour bars, left to right.
inline const Rgb Bars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};

// Pixel (x, y) of frame `n`, y counted from the top.
inline Rgb PixelAt(int x, int y, int w, int h, int n)
{
    if (y < h * 2 / 3) {
        Rgb c = Bars[std::min(7, x * 8 / w)];
        // Fine grey detail on the bars: the same offset on R, G and B.
        const int d = ((x / 2 + y / 2) % 2) ? 6 : -6;
        auto add = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(int(v) + d, 0, 255)); };
        return {add(c.r), add(c.g), add(c.b)};
    }
    // Lower third: a grey ramp with a checker, and a white square moving by
    // 8 pixels a frame.
    const int sx = (n * 8) % (w - 16);
    if (x >= sx && x < sx + 16 && y >= h * 2 / 3 + 8 && y < h * 2 / 3 + 24)
        return {235, 235, 235};
    uint8_t v = static_cast<uint8_t>(16 + x * 219 / w);
    if (((x / 4) + (y / 4)) % 2)
        v = static_cast<uint8_t>(std::min(255, v + 24));
    return {v, v, v};
}

inline uint8_t Clip(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

inline void ToYuv(const Rgb& c, double* y, double* u, double* v)
{
    *y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0;
    *u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0;
    *v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0;
}

inline BITMAPINFOHEADER Format(Layout l, int w, int h)
{
    BITMAPINFOHEADER f{};
    f.biSize = sizeof f;
    f.biWidth = w;
    f.biHeight = h;
    f.biPlanes = 1;
    if (l == Layout::Rgb24) {
        f.biBitCount = 24;
        f.biCompression = BI_RGB;
        // In 64 bits: a test's absurd size must not overflow here.
        f.biSizeImage = static_cast<uint32_t>(((int64_t{w} * 3 + 3) & ~int64_t{3}) * h);
    } else {
        f.biBitCount = 16;
        f.biCompression = l == Layout::Yuy2 ? FourCC("YUY2") : FourCC("UYVY");
        f.biSizeImage = static_cast<uint32_t>(int64_t{w} * 2 * h);
    }
    return f;
}

// Frame `n` in layout `l`: RGB24 bottom-up with 4-byte rows, YUV top-down.
inline std::vector<uint8_t> MakeFrame(Layout l, int w, int h, int n)
{
    const BITMAPINFOHEADER f = Format(l, w, h);
    std::vector<uint8_t> out(f.biSizeImage);
    if (l == Layout::Rgb24) {
        const int stride = (w * 3 + 3) & ~3;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = out.data() + static_cast<size_t>(h - 1 - y) * stride;
            for (int x = 0; x < w; ++x) {
                const Rgb c = PixelAt(x, y, w, h, n);
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
        return out;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out.data() + static_cast<size_t>(y) * w * 2;
        for (int x = 0; x < w; x += 2) {
            double y0, u0, v0, y1, u1, v1;
            ToYuv(PixelAt(x, y, w, h, n), &y0, &u0, &v0);
            ToYuv(PixelAt(x + 1, y, w, h, n), &y1, &u1, &v1);
            const uint8_t Y0 = Clip(y0), Y1 = Clip(y1), U = Clip((u0 + u1) / 2), V = Clip((v0 + v1) / 2);
            uint8_t* p = row + x * 2;
            if (l == Layout::Yuy2) {
                p[0] = Y0, p[1] = U, p[2] = Y1, p[3] = V;
            } else {
                p[0] = U, p[1] = Y0, p[2] = V, p[3] = Y1;
            }
        }
    }
    return out;
}

// Random bytes: the worst a compressor can be given.
inline std::vector<uint8_t> MakeNoise(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// ------------------------------------------------------------ decoding

// A decoder found the way AVI readers find it: by the FOURCC, with the
// format's extradata.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& format)
    {
        BITMAPINFOHEADER f;
        std::memcpy(&f, format.data(), sizeof f);
        const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
        const AVCodec* codec = avcodec_find_decoder(av_codec_get_id(tables, f.biCompression));
        if (!codec)
            return;
        c_ = avcodec_alloc_context3(codec);
        c_->width = f.biWidth;
        c_->height = std::abs(f.biHeight);
        c_->codec_tag = f.biCompression;
        c_->bits_per_coded_sample = f.biBitCount;
        const size_t extra = format.size() - sizeof f;
        if (extra) {
            c_->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(c_->extradata, format.data() + sizeof f, extra);
            c_->extradata_size = static_cast<int>(extra);
        }
        c_->thread_count = 1;
        if (avcodec_open2(c_, codec, nullptr) < 0)
            avcodec_free_context(&c_);
    }
    ~Reader()
    {
        for (AVFrame* f : frames)
            av_frame_free(&f);
        avcodec_free_context(&c_);
    }
    bool ok() const { return c_ != nullptr; }

    // Decoded frames so far go to `frames`.
    bool decode(const std::vector<uint8_t>& packet)
    {
        std::vector<uint8_t> padded(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), packet.data(), packet.size());
        AVPacket* p = av_packet_alloc();
        p->data = padded.data();
        p->size = static_cast<int>(packet.size());
        const int r = avcodec_send_packet(c_, p);
        av_packet_free(&p);
        receive();
        return r >= 0;
    }
    void finish()
    {
        avcodec_send_packet(c_, nullptr);
        receive();
    }

    std::vector<AVFrame*> frames;

private:
    void receive()
    {
        for (;;) {
            AVFrame* f = av_frame_alloc();
            if (avcodec_receive_frame(c_, f) < 0) {
                av_frame_free(&f);
                return;
            }
            frames.push_back(f);
        }
    }
    AVCodecContext* c_ = nullptr;
};

// ------------------------------------------------------------ comparison

inline bool IsRgbFormat(int f)
{
    return f == AV_PIX_FMT_GBRP || f == AV_PIX_FMT_BGR0 || f == AV_PIX_FMT_RGB24 || f == AV_PIX_FMT_BGRA ||
           f == AV_PIX_FMT_RGB32 || f == AV_PIX_FMT_0RGB32;
}

// One decoded pixel as R, G, B.
inline Rgb DecodedRgb(const AVFrame* f, int x, int y)
{
    const uint8_t* p;
    switch (f->format) {
    case AV_PIX_FMT_GBRP:
        return {f->data[2][y * f->linesize[2] + x], f->data[0][y * f->linesize[0] + x],
                f->data[1][y * f->linesize[1] + x]};
    case AV_PIX_FMT_RGB24: p = f->data[0] + y * f->linesize[0] + 3 * x; return {p[0], p[1], p[2]};
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA: p = f->data[0] + y * f->linesize[0] + 4 * x; return {p[2], p[1], p[0]};
    default: break;
    }
    // YUV: studio range unless the frame says full range.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    double Y = f->data[0][y * f->linesize[0] + x];
    const int cx = x >> d->log2_chroma_w, cy = y >> d->log2_chroma_h;
    double U = f->data[1][cy * f->linesize[1] + cx] - 128.0;
    double V = f->data[2][cy * f->linesize[2] + cx] - 128.0;
    if (full) {
        return {Clip(Y + 1.402 * V), Clip(Y - 0.344136 * U - 0.714136 * V), Clip(Y + 1.772 * U)};
    }
    Y = (Y - 16) * 255.0 / 219.0;
    U *= 255.0 / 224.0;
    V *= 255.0 / 224.0;
    return {Clip(Y + 1.402 * V), Clip(Y - 0.344136 * U - 0.714136 * V), Clip(Y + 1.772 * U)};
}

// One decoded pixel as studio-range Y, U, V (chroma of its 4:2:2 pair).
inline void DecodedYuv(const AVFrame* f, int x, int y, double* Y, double* U, double* V)
{
    if (IsRgbFormat(f->format)) {
        double y0, u0, v0, y1, u1, v1;
        ToYuv(DecodedRgb(f, x, y), &y0, &u0, &v0);
        ToYuv(DecodedRgb(f, x ^ 1, y), &y1, &u1, &v1);
        *Y = y0, *U = (u0 + u1) / 2, *V = (v0 + v1) / 2;
        return;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    const int cx = x >> d->log2_chroma_w, cy = y >> d->log2_chroma_h;
    *Y = f->data[0][y * f->linesize[0] + x];
    *U = f->data[1][cy * f->linesize[1] + cx];
    *V = f->data[2][cy * f->linesize[2] + cx];
    if (full) {
        *Y = 16 + *Y * 219.0 / 255.0;
        *U = 128 + (*U - 128) * 224.0 / 255.0;
        *V = 128 + (*V - 128) * 224.0 / 255.0;
    }
}

struct Comparison {
    double psnr = 0;    // over all components, in the input's space
    long differing = 0; // samples that are not identical (in the input's space)
    long lumaDiffering = 0;
};

// Compares decoded frame `f` with the input frame `in` of layout `l`, in the
// input's own space: R, G, B for RGB24; Y, U, V samples for YUY2 / UYVY.
inline Comparison Compare(const AVFrame* f, Layout l, const std::vector<uint8_t>& in, int w, int h)
{
    Comparison c;
    double squares = 0;
    long count = 0;
    auto sample = [&](double want, double got, bool luma) {
        const double d = want - std::round(got);
        squares += d * d;
        ++count;
        if (d != 0) {
            ++c.differing;
            if (luma)
                ++c.lumaDiffering;
        }
    };
    if (l == Layout::Rgb24) {
        const int stride = (w * 3 + 3) & ~3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = in.data() + static_cast<size_t>(h - 1 - y) * stride + 3 * x;
                const Rgb got = DecodedRgb(f, x, y);
                sample(p[2], got.r, false);
                sample(p[1], got.g, false);
                sample(p[0], got.b, false);
            }
    } else {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = in.data() + static_cast<size_t>(y) * w * 2 + (x & ~1) * 2;
                const double wantY = l == Layout::Yuy2 ? p[(x & 1) * 2] : p[1 + (x & 1) * 2];
                const double wantU = l == Layout::Yuy2 ? p[1] : p[0];
                const double wantV = l == Layout::Yuy2 ? p[3] : p[2];
                double Y, U, V;
                DecodedYuv(f, x, y, &Y, &U, &V);
                sample(wantY, Y, true);
                if (!(x & 1)) {
                    sample(wantU, U, false);
                    sample(wantV, V, false);
                }
            }
    }
    const double mse = squares / std::max(1L, count);
    c.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    return c;
}

// ------------------------------------------------------------ AVI

inline void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void PutFourCC(std::string& s, const char* f) { s.append(f, 4); }

// A chunk: its id, size, data and pad byte.
inline std::string Chunk(const char* id, const std::string& data)
{
    std::string s;
    PutFourCC(s, id);
    Put32(s, static_cast<uint32_t>(data.size()));
    s += data;
    if (data.size() & 1)
        s.push_back('\0');
    return s;
}
inline std::string List(const char* type, const std::string& body)
{
    return Chunk("LIST", std::string(type, 4) + body);
}

// One video stream of `packets` at 25 frames a second, described by the
// compressor's output `format`.
inline std::string MinimalAvi(const std::vector<uint8_t>& format, const std::vector<std::vector<uint8_t>>& packets,
                              const std::vector<bool>& keys)
{
    BITMAPINFOHEADER f;
    std::memcpy(&f, format.data(), sizeof f);
    uint32_t largest = 0;
    for (const auto& p : packets)
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(p.size()));

    MainAVIHeader avih{};
    avih.dwMicroSecPerFrame = 40000;
    avih.dwMaxBytesPerSec = largest * 25;
    avih.dwFlags = AVIF_HASINDEX;
    avih.dwTotalFrames = static_cast<uint32_t>(packets.size());
    avih.dwStreams = 1;
    avih.dwSuggestedBufferSize = largest + 8;
    avih.dwWidth = static_cast<uint32_t>(f.biWidth);
    avih.dwHeight = static_cast<uint32_t>(std::abs(f.biHeight));
    AVIStreamHeader strh{};
    strh.fccType = FourCC("vids");
    strh.fccHandler = f.biCompression;
    strh.dwScale = 1;
    strh.dwRate = 25;
    strh.dwLength = static_cast<uint32_t>(packets.size());
    strh.dwSuggestedBufferSize = largest;
    strh.dwQuality = 0xFFFFFFFFu;
    strh.rcFrame = RECT16{0, 0, static_cast<int16_t>(f.biWidth), static_cast<int16_t>(std::abs(f.biHeight))};

    const std::string strl = List("strl", Chunk("strh", std::string(reinterpret_cast<char*>(&strh), sizeof strh)) +
                                              Chunk("strf", std::string(format.begin(), format.end())));
    const std::string hdrl = List("hdrl",
                                  Chunk("avih", std::string(reinterpret_cast<char*>(&avih), sizeof avih)) + strl);
    std::string movi, idx1;
    uint32_t offset = 4; // from the 'movi' FOURCC
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::string c = Chunk("00dc", std::string(packets[i].begin(), packets[i].end()));
        PutFourCC(idx1, "00dc");
        Put32(idx1, keys[i] ? AVIIF_KEYFRAME : 0);
        Put32(idx1, offset);
        Put32(idx1, static_cast<uint32_t>(packets[i].size()));
        offset += static_cast<uint32_t>(c.size());
        movi += c;
    }
    const std::string body = "AVI " + hdrl + List("movi", movi) + Chunk("idx1", idx1);
    std::string riff;
    PutFourCC(riff, "RIFF");
    Put32(riff, static_cast<uint32_t>(body.size()));
    return riff + body;
}

} // namespace frames
