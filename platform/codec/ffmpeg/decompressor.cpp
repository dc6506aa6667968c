// Decompressors over libavcodec's decoders, found through libavformat's
// RIFF tables, so AVI files of other writers play.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/codec/ffmpeg/ffmpeg_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace codec {

namespace {

// Extradata beyond this is no codec's configuration but a damaged header.
constexpr uint32_t MaxExtradata = 1 << 20;

AVCodecID codecFor(uint32_t compression)
{
    // Uncompressed RGB is drawn as it is; it has no decompressor.
    if (compression == BI_RGB || SameFourCC(compression, FourCC("DIB ")) || SameFourCC(compression, FourCC("RGB ")) ||
        SameFourCC(compression, FourCC("RAW ")))
        return AV_CODEC_ID_NONE;
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, compression);
}

// libavcodec 5.1's VP8 decoder (VP7 shares its code) can wait forever for
// its slice threads on a crafted first frame, and decoding runs on the
// user-interface thread: one thread cannot wait for another.
bool SliceThreadsCanHang(AVCodecID id) { return id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP7; }

// The colour space and range come from the bitstream unchecked (an MPEG-4
// stream can say 235), so they may be no value of their enum: read them as
// the integers they are.
template <typename Enum>
int AsInteger(const Enum& field)
{
    std::underlying_type_t<Enum> v;
    static_assert(sizeof v == sizeof field);
    std::memcpy(&v, &field, sizeof v);
    return static_cast<int>(v);
}

class FfmpegDecompressor final : public Decompressor {
public:
    ~FfmpegDecompressor() override
    {
        av_frame_free(&frame_);
        av_frame_free(&last_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
        av_buffer_pool_uninit(&pool_);
    }

    bool open(const BITMAPINFOHEADER& f)
    {
        const AVCodec* decoder = avcodec_find_decoder(codecFor(f.biCompression));
        if (!decoder || f.biWidth <= 0 || f.biHeight == 0 || f.biSize < sizeof(BITMAPINFOHEADER))
            return false;
        context_ = avcodec_alloc_context3(decoder);
        frame_ = av_frame_alloc();
        last_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!context_ || !frame_ || !last_ || !packet_)
            return false;
        context_->width = f.biWidth;
        context_->height = static_cast<int>(std::llabs(static_cast<int64_t>(f.biHeight)));
        context_->codec_tag = f.biCompression;
        context_->bits_per_coded_sample = f.biBitCount;
        const uint32_t extra = f.biSize - sizeof(BITMAPINFOHEADER);
        if (extra > MaxExtradata)
            return false;
        if (extra) {
            context_->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context_->extradata)
                return false;
            std::memcpy(context_->extradata, reinterpret_cast<const uint8_t*>(&f) + sizeof(BITMAPINFOHEADER), extra);
            context_->extradata_size = static_cast<int>(extra);
        }
        // Slice threads only: frame threads would hold pictures back. One
        // more than the CPUs, as libavcodec's own choice: on a machine
        // busy with other work a slice whose thread waits for a core no
        // longer holds the frame back while the other cores are idle.
        context_->thread_type = FF_THREAD_SLICE;
        context_->thread_count = CodecThreads() + 1;
        if (SliceThreadsCanHang(decoder->id))
            context_->thread_count = 1;
        return avcodec_open2(context_, decoder, nullptr) >= 0;
    }

    int delay() const override { return context_ ? std::max(context_->has_b_frames, 0) : 0; }

    int decode(const void* data, uint32_t size, Picture* picture) override
    {
        // An empty packet would tell the decoder the stream has ended.
        if (!data || size == 0)
            return 0;
        if (draining_)
            flush();
        // No packet is that large, and its size must stay an int with room
        // for the padding.
        if (size > static_cast<uint32_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
            return -1;
        // Decoders read a little past the end of their input. The copy
        // goes into a counted buffer of a pool: a packet without one is
        // copied again by libavcodec, into memory allocated per frame, and
        // a decoder that hands out pictures in the packet's own memory
        // (uncompressed frames) keeps its buffer while the pool gives
        // another.
        const size_t wanted = size_t{size} + AV_INPUT_BUFFER_PADDING_SIZE;
        if (!pool_ || poolSize_ < wanted) {
            av_buffer_pool_uninit(&pool_); // the buffers still out free themselves
            poolSize_ = wanted + wanted / 4;
            pool_ = av_buffer_pool_init(poolSize_, nullptr);
            if (!pool_)
                return -1;
        }
        av_packet_unref(packet_);
        packet_->buf = av_buffer_pool_get(pool_);
        if (!packet_->buf)
            return -1;
        packet_->data = packet_->buf->data;
        packet_->size = static_cast<int>(size);
        std::memcpy(packet_->data, data, size);
        std::memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const int sent = avcodec_send_packet(context_, packet_);
        av_packet_unref(packet_);
        bool got = false;
        while (avcodec_receive_frame(context_, frame_) >= 0) {
            av_frame_unref(last_);
            av_frame_move_ref(last_, frame_);
            got = true;
        }
        if (!got)
            return sent < 0 && sent != AVERROR(EAGAIN) ? -1 : 0;
        lastPicture(picture);
        return 1;
    }

    std::shared_ptr<void> holdLast(Picture* p) override
    {
        if (!last_ || !last_->data[0] || !p)
            return nullptr;
        AVFrame* kept = av_frame_clone(last_); // a reference, not a copy
        if (!kept)
            return nullptr;
        describe(kept, p);
        return std::shared_ptr<void>(kept, [](void* f) {
            auto* frame = static_cast<AVFrame*>(f);
            av_frame_free(&frame);
        });
    }

    bool lastPicture(Picture* p) const override
    {
        if (!last_ || !last_->data[0] || !p)
            return false;
        describe(last_, p);
        return true;
    }

    static void describe(const AVFrame* f, Picture* p)
    {
        *p = Picture{};
        p->format = f->format;
        p->width = f->width;
        p->height = f->height;
        for (int i = 0; i < 4; ++i) {
            p->data[i] = f->data[i];
            p->linesize[i] = f->linesize[i];
        }
        p->colorRange = AsInteger(f->color_range);
        p->colorSpace = AsInteger(f->colorspace);
        p->padded = true;
    }

    int drain(Picture* picture) override
    {
        if (!context_)
            return 0;
        if (!draining_) {
            draining_ = true;
            if (avcodec_send_packet(context_, nullptr) < 0)
                return 0;
        }
        if (avcodec_receive_frame(context_, frame_) < 0)
            return 0;
        av_frame_unref(last_);
        av_frame_move_ref(last_, frame_);
        return lastPicture(picture) ? 1 : 0;
    }

    void flush() override
    {
        if (context_)
            avcodec_flush_buffers(context_);
        draining_ = false;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* last_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVBufferPool* pool_ = nullptr;
    size_t poolSize_ = 0;
    bool draining_ = false; // the end of the data told, until a flush
};

} // namespace

bool FfmpegCanDecompress(uint32_t compression)
{
    const AVCodecID id = codecFor(compression);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

std::unique_ptr<Decompressor> OpenFfmpegDecompressor(const BITMAPINFOHEADER& format)
{
    QuietLibraries();
    auto d = std::make_unique<FfmpegDecompressor>();
    if (!d->open(format))
        return nullptr;
    return d;
}

} // namespace codec
