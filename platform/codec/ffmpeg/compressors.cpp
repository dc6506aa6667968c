// Compressors over libavcodec's encoders. Every recipe fixes what AVI needs:
// one packet per frame (no B-frames, slice threads only, since frame
// threads hold frames back), headers in the stream or in the output
// format's extradata, and the FOURCC AVI readers know the codec by.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/codec/ffmpeg/ffmpeg_backend.h"
#include "platform/codec/ffmpeg/recipes.h"
#include "platform/codec/picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace codec {

namespace {

std::atomic<uint64_t> encodersOpened{0};

// ------------------------------------------------------------------ quality

// Quality 0..10000 to a quantiser 31..1, even steps of the logarithm, since
// what the eye sees follows the ratio of quantisers rather than their gap.
double qscaleFor(int32_t quality)
{
    const double q = std::clamp(quality, 0, 10000) / 10000.0;
    return std::pow(31.0, 1.0 - q);
}

// Quality 0..10000 to x264's constant rate factor 51..10 (lower than 10
// only costs bits; 0 would need a lossless profile few players decode).
double crfFor(int32_t quality) { return 51.0 - std::clamp(quality, 0, 10000) * 0.0041; }

// ------------------------------------------------------------------ encoder

struct ContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

ContextPtr openEncoder(const Recipe& r, const BITMAPINFOHEADER& in, const OptionValues& o, int32_t quality,
                       int32_t keyInterval)
{
    if (!IsUncompressed(in))
        return nullptr;
    const AVCodec* codec = avcodec_find_encoder_by_name(r.encoder);
    if (!codec)
        return nullptr;
    ContextPtr c(avcodec_alloc_context3(codec));
    if (!c)
        return nullptr;
    c->width = in.biWidth;
    c->height = static_cast<int>(std::llabs(static_cast<int64_t>(in.biHeight)));
    c->pix_fmt = r.formatFor(in, o);
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    // Without a key frame rate only the first frame need be a key frame;
    // the MPEG-style encoders still insist on one every 600 frames.
    c->gop_size = keyInterval > 0 ? keyInterval : r.quality == QualityKind::QScale ? 600 : (1 << 30);
    c->keyint_min = 1;
    c->max_b_frames = 0;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = CodecThreads();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c->pix_fmt);
    // Sizes these encoders cannot take: the huffyuv ones read past a row
    // narrower than 4 pixels; x264 wants whole chroma blocks, and leaks
    // when it refuses them itself.
    const bool huffyuv = !std::strcmp(r.encoder, "huffyuv") || !std::strcmp(r.encoder, "ffvhuff");
    if (huffyuv && c->width < 4)
        return nullptr;
    if (!std::strcmp(r.encoder, "libx264") &&
        ((c->width & ((1 << d->log2_chroma_w) - 1)) || (c->height & ((1 << d->log2_chroma_h) - 1))))
        return nullptr;
    if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) {
        c->colorspace = AVCOL_SPC_SMPTE170M; // what capture devices and our conversions use
        if (c->color_range == AVCOL_RANGE_UNSPECIFIED)
            c->color_range = AVCOL_RANGE_MPEG;
    }
    r.configure(c.get(), o);
    switch (r.quality) {
    case QualityKind::QScale:
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = static_cast<int>(std::lround(qscaleFor(quality) * FF_QP2LAMBDA));
        c->qmin = 1;
        c->qmax = 31;
        break;
    case QualityKind::Crf: av_opt_set_double(c->priv_data, "crf", crfFor(quality), 0); break;
    case QualityKind::None: break;
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return nullptr;
    encodersOpened.fetch_add(1, std::memory_order_relaxed);
    return c;
}

class FfmpegCompressor final : public Compressor {
public:
    explicit FfmpegCompressor(const Recipe& r) : recipe_(r) {}
    ~FfmpegCompressor() override { end(); }

    std::vector<uint8_t> outputFormat(const BITMAPINFOHEADER& in, const OptionValues& o) override
    {
        ContextPtr c = openEncoder(recipe_, in, o, quality(-1), 0);
        if (!c)
            return {};
        const uint32_t extra = c->extradata && c->extradata_size > 0 ? static_cast<uint32_t>(c->extradata_size) : 0;
        std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + extra);
        BITMAPINFOHEADER h{};
        h.biSize = static_cast<uint32_t>(block.size());
        h.biWidth = c->width;
        h.biHeight = c->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<uint16_t>(c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24);
        h.biCompression = recipe_.description.fccHandler;
        h.biSizeImage = static_cast<uint32_t>((static_cast<uint64_t>(c->width) * c->height * h.biBitCount + 7) / 8);
        std::memcpy(block.data(), &h, sizeof h);
        if (extra)
            std::memcpy(block.data() + sizeof h, c->extradata, extra);
        return block;
    }

    uint32_t maxFrameSize(const BITMAPINFOHEADER& in, const OptionValues& o) override
    {
        if (!IsUncompressed(in))
            return 0;
        return boundFor(in, recipe_.formatFor(in, o));
    }

    bool begin(const BITMAPINFOHEADER& in, const OptionValues& o, int32_t q, int32_t keyInterval) override
    {
        end();
        context_ = openEncoder(recipe_, in, o, quality(q), keyInterval);
        if (!context_)
            return false;
        input_ = in;
        keepColours(in);
        options_ = o;
        quality_ = quality(q);
        keyInterval_ = keyInterval;
        bound_ = boundFor(in, context_->pix_fmt);
        packet_ = av_packet_alloc();
        if (!packet_) {
            end();
            return false;
        }
        for (AVFrame*& f : frames_)
            if (!(f = av_frame_alloc()) || !allocate(f)) {
                end();
                return false;
            }
        converter_.setThreads(CodecThreads());
        frameNumber_ = 0;
        return true;
    }

    bool compress(const void* bits, bool forceKey, const uint8_t** data, uint32_t* size, bool* key) override
    {
        if (!context_)
            return false;
        Picture src;
        uint32_t palette[256];
        if (!DescribeFrame(*reinterpret_cast<const BITMAPINFOHEADER*>(inputBlock_.data()), bits, &src, palette))
            return false;
        // Encoders may hold on to the frames they were given (MPEG-style
        // ones keep the last picture): the next frame goes into one they
        // have let go, or into a new buffer, never into a copy of the old
        // picture made only to be overwritten.
        AVFrame* frame = nullptr;
        for (AVFrame* f : frames_)
            if (av_frame_is_writable(f)) {
                frame = f;
                break;
            }
        if (!frame) {
            frame = frames_[0];
            av_frame_unref(frame);
            if (!allocate(frame))
                return false;
        }
        Picture dst;
        dst.format = frame->format;
        dst.width = frame->width;
        dst.height = frame->height;
        for (int i = 0; i < 4; ++i) {
            dst.data[i] = frame->data[i];
            dst.linesize[i] = frame->linesize[i];
        }
        dst.colorRange = context_->color_range;
        dst.colorSpace = context_->colorspace;
        if (!converter_.convert(src, dst))
            return false;
        frame->pts = frameNumber_++;
        markKey(frame, forceKey);
        frame->quality = context_->global_quality;
        frame->color_range = context_->color_range;
        frame->colorspace = context_->colorspace;
        // The encoder's key frame distance is read frame by frame: one for
        // this frame makes it a key frame, and the schedule goes on after.
        const int distance = context_->gop_size;
        if (forceKey && recipe_.keyByDistance)
            context_->gop_size = 1;
        const bool encoded = encode(frame);
        context_->gop_size = distance;
        if (!encoded)
            return false;
        if (forceKey && !(packet_->flags & AV_PKT_FLAG_KEY)) {
            // An encoder with no way to be asked for a key frame: a fresh
            // one starts with one. None of ours comes here (their test asks
            // each for one); it costs a new encoder, once a segment.
            if (!restart() || !encode(frame))
                return false;
        }
        if (static_cast<uint32_t>(packet_->size) > bound_)
            return false;
        *data = packet_->data;
        *size = static_cast<uint32_t>(packet_->size);
        *key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        return true;
    }

    void end() override
    {
        context_.reset();
        for (AVFrame*& f : frames_)
            av_frame_free(&f);
        av_packet_free(&packet_);
    }

private:
    bool allocate(AVFrame* f) const
    {
        f->format = context_->pix_fmt;
        f->width = context_->width;
        f->height = context_->height;
        return av_frame_get_buffer(f, 0) >= 0;
    }

    // A key frame asked for the way libavcodec's encoders read it.
    static void markKey(AVFrame* frame, bool key)
    {
        frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
#ifdef AV_FRAME_FLAG_KEY
        frame->flags = key ? frame->flags | AV_FRAME_FLAG_KEY : frame->flags & ~AV_FRAME_FLAG_KEY;
#else
        frame->key_frame = key ? 1 : 0;
#endif
    }

    bool encode(AVFrame* frame)
    {
        av_packet_unref(packet_);
        if (avcodec_send_frame(context_.get(), frame) < 0)
            return false;
        // One frame in, one packet out: an encoder that holds frames back
        // would put chunks out of step with the index.
        return avcodec_receive_packet(context_.get(), packet_) >= 0;
    }

    bool restart()
    {
        context_ = openEncoder(recipe_, input_, options_, quality_, keyInterval_);
        return context_ != nullptr;
    }

    int32_t quality(int32_t q) const { return q < 0 || q > 10000 ? recipe_.description.defaultQuality : q; }

    // Bytes a frame can take at worst: twice the picture as the encoder
    // sees it uncompressed (noise at the highest quality stays well below),
    // plus room for headers and tables.
    static uint32_t boundFor(const BITMAPINFOHEADER& in, AVPixelFormat format)
    {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        const uint64_t pixels = static_cast<uint64_t>(in.biWidth) * std::llabs(static_cast<int64_t>(in.biHeight));
        const uint64_t raw = pixels * static_cast<uint64_t>(av_get_bits_per_pixel(d)) / 8;
        const uint64_t bound = raw * 2 + 65536;
        return static_cast<uint32_t>(std::min<uint64_t>(bound, 0x7FFFFFFFu));
    }

    const Recipe& recipe_;
    ContextPtr context_;
    AVFrame* frames_[2] = {};
    AVPacket* packet_ = nullptr;
    // The frames' format with the colour table of an 8-bit one right after
    // the header, where DescribeFrame reads it: the caller's block is gone
    // by the time frames come.
    void keepColours(const BITMAPINFOHEADER& in)
    {
        const uint32_t count = in.biCompression == BI_RGB && in.biBitCount == 8
                                   ? (in.biClrUsed && in.biClrUsed < 256 ? in.biClrUsed : 256)
                                   : 0;
        BITMAPINFOHEADER h = in;
        h.biSize = sizeof h;
        inputBlock_.assign(sizeof h + count * 4, 0);
        std::memcpy(inputBlock_.data(), &h, sizeof h);
        std::memcpy(inputBlock_.data() + sizeof h, reinterpret_cast<const uint8_t*>(&in) + in.biSize, count * 4);
    }

    BITMAPINFOHEADER input_{};
    std::vector<uint8_t> inputBlock_;
    OptionValues options_;
    int32_t quality_ = 0;
    int32_t keyInterval_ = 0;
    uint32_t bound_ = 0;
    int64_t frameNumber_ = 0;
    Converter converter_;
};

} // namespace

uint64_t FfmpegEncodersOpened() { return encodersOpened.load(std::memory_order_relaxed); }

const std::vector<CompressorDescription>& FfmpegCompressors()
{
    QuietLibraries();
    static const std::vector<CompressorDescription> list = [] {
        std::vector<CompressorDescription> out;
        for (const Recipe& r : FfmpegRecipes())
            out.push_back(r.description);
        return out;
    }();
    return list;
}

std::unique_ptr<Compressor> OpenFfmpegCompressor(uint32_t fccHandler)
{
    QuietLibraries();
    const Recipe* r = FindFfmpegRecipe(fccHandler);
    if (!r)
        return nullptr;
    return std::make_unique<FfmpegCompressor>(*r);
}

} // namespace codec
