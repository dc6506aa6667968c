/*
 * Measures how far the beeps in the sound lie from the white flash frames in the picture of an AVI
 * series. MeasureSync() walks the files once: sound chunks go to BeepFinder, which turns sample
 * counts into onset times, and video chunks to RawLooker or DecodedLooker, which mark each frame
 * as flash or not. Frame and sample counts run on across file borders, so the series has one time
 * line. Flash onsets are found and paired with beeps only after the walk and the decoder's flush,
 * since decoded frames can arrive late.
 */
#include "sync_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "avi_series.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');

// A flash frame is white all over; the pattern's top rows are colour bars,
// of which only the first is white. Looking at the other six bars tells a
// flash from a picture whatever the codec did to the colours.
constexpr int BarSamples = 6;
// Serves both scales in use: white comes to 16 + 219 = 235 from lumaOf() and to 255 in the
// scaler's full-range grey.
constexpr int FlashLuma = 200;

struct Point {
    int x, y; // from the top left
};

std::vector<Point> barPoints(int width, int height)
{
    std::vector<Point> points;
    // Seven bars share the width, so the middle of bar i lies at (2i + 1) / 14 of it; bar 0, the
    // white one, is left out. A 160 by 120 frame is sampled at x = 34 for bar 1 and x = 148 for
    // bar 6, in row 20.
    for (int i = 1; i <= BarSamples; ++i)
        points.push_back({width * (2 * i + 1) / 14, height / 6});
    return points;
}

int lumaOf(int r, int g, int b) { return 16 + ((66 * r + 129 * g + 25 * b + 128) >> 8); }

// Looks at uncompressed frames in place.
class RawLooker {
public:
    bool configure(const BITMAPINFOHEADER& h, std::string& error)
    {
        width_ = h.biWidth;
        height_ = std::abs(h.biHeight);
        // A positive height in the header means the bottom row is stored first; isFlash() turns
        // the row number over for that case.
        bottomUp_ = h.biHeight > 0;
        compression_ = h.biCompression;
        if (compression_ == 0 && (h.biBitCount == 24 || h.biBitCount == 32)) {
            pixelBytes_ = h.biBitCount / 8;
            // RGB rows are padded to a multiple of 4 bytes: 161 pixels of 24 bits take 483 bytes
            // and are stored as 484.
            rowBytes_ = (static_cast<uint64_t>(width_) * h.biBitCount + 31) / 32 * 4;
        } else if (compression_ == YUY2 || compression_ == UYVY) {
            // These packed YUV frames are read with unpadded rows from the top down, whatever the
            // sign of the height.
            pixelBytes_ = 2;
            rowBytes_ = static_cast<uint64_t>(width_) * 2;
            bottomUp_ = false;
        } else {
            error = "uncompressed frames of this format cannot be looked at";
            return false;
        }
        imageBytes_ = rowBytes_ * static_cast<uint64_t>(height_);
        points_ = barPoints(width_, height_);
        return true;
    }
    uint64_t imageBytes() const { return imageBytes_; }

    bool isFlash(const uint8_t* frame) const
    {
        for (const Point& p : points_) {
            const uint64_t row = static_cast<uint64_t>(bottomUp_ ? height_ - 1 - p.y : p.y);
            const uint8_t* px = frame + row * rowBytes_ + static_cast<uint64_t>(p.x) * pixelBytes_;
            // Each YUY2 pixel has its luma in the first of its two bytes, each UYVY pixel in the
            // second; RGB pixels are stored blue, green, red.
            int y;
            if (compression_ == YUY2)
                y = px[0];
            else if (compression_ == UYVY)
                y = px[1];
            else
                y = lumaOf(px[2], px[1], px[0]);
            if (y < FlashLuma)
                return false;
        }
        return true;
    }

private:
    int width_ = 0, height_ = 0;
    bool bottomUp_ = false;
    uint32_t compression_ = 0;
    int pixelBytes_ = 0;
    uint64_t rowBytes_ = 0, imageBytes_ = 0;
    std::vector<Point> points_;
};

// Decodes compressed frames with libavcodec, chosen by the FOURCC as any
// AVI reader would, and looks at their luma.
class DecodedLooker {
public:
    ~DecodedLooker()
    {
        avcodec_free_context(&context_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(scaler_);
    }

    bool configure(const AviStreams& s, std::string& error)
    {
        // As in the program: a decoder's or scaler's notes on every frame
        // (an MJPEG file's "deprecated pixel format") would bury the report.
        codec::QuietLibraries();
        const BITMAPINFOHEADER& h = s.bitmap();
        const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
        // The compression field of the bitmap header is tried first, and the stream header's
        // handler only when that names no known codec.
        AVCodecID id = av_codec_get_id(tags, h.biCompression);
        if (id == AV_CODEC_ID_NONE)
            id = av_codec_get_id(tags, s.videoHandler);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!codec) {
            error = "no decoder for the video format";
            return false;
        }
        context_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!context_ || !frame_ || !packet_) {
            error = "out of memory";
            return false;
        }
        context_->width = h.biWidth;
        context_->height = std::abs(h.biHeight);
        context_->codec_tag = h.biCompression;
        context_->bits_per_coded_sample = h.biBitCount;
        // What follows the bitmap header is the codec's setup data. parseHeaderList() refuses a
        // shorter strf, so the subtraction cannot wrap. The decoder wants zeroed padding after the
        // data, and the context frees the buffer with itself.
        const size_t extra = s.videoFormat.size() - sizeof(BITMAPINFOHEADER);
        if (extra > 0 && extra < (1u << 24)) {
            context_->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(context_->extradata, s.videoFormat.data() + sizeof(BITMAPINFOHEADER), extra);
            context_->extradata_size = static_cast<int>(extra);
        }
        context_->thread_count = 1;
        if (avcodec_open2(context_, codec, nullptr) < 0) {
            error = "the decoder does not open";
            return false;
        }
        return true;
    }

    // Frames come out in presentation order, tagged with the index they
    // were sent with.
    bool send(const uint8_t* data, uint32_t size, uint64_t index, std::vector<int8_t>& flash, std::string& error)
    {
        // The packet size is an int, and the padding is added on top.
        if (size > (1u << 30)) {
            error = "a frame too large to decode";
            return false;
        }
        // The decoder reads past the end of its input: give it padding.
        padded_.assign(data, data + size);
        padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded_.data();
        packet_->size = static_cast<int>(size);
        // The frame index travels as the timestamp, so receive() can find the right entry even
        // when the decoder delays or reorders frames.
        packet_->pts = static_cast<int64_t>(index);
        // receive() empties the decoder after each accepted packet, so a refusal here is not put
        // down to a full queue.
        if (avcodec_send_packet(context_, packet_) < 0) {
            // A damaged frame is a frame nobody sees: it flashes nothing.
            flash[index] = 0;
            return true;
        }
        return receive(flash);
    }

    bool finish(std::vector<int8_t>& flash)
    {
        // A null packet starts draining: the decoder gives out the frames it held back and takes
        // no further input.
        avcodec_send_packet(context_, nullptr);
        return receive(flash);
    }

private:
    bool receive(std::vector<int8_t>& flash)
    {
        while (avcodec_receive_frame(context_, frame_) == 0) {
            const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                                                : frame_->pts;
            // The entry must exist before its frame is sent, or the result is dropped here;
            // MeasureSync() appends it first.
            if (pts >= 0 && static_cast<uint64_t>(pts) < flash.size())
                flash[static_cast<size_t>(pts)] = look() ? 1 : 0;
            av_frame_unref(frame_);
        }
        return true;
    }

    bool look()
    {
        const int w = frame_->width, h = frame_->height;
        // The scaler is kept from frame to frame and replaced only when the size or pixel format
        // changes.
        scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                       AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
        if (!scaler_ || w <= 0 || h <= 0)
            return false;
        gray_.resize(static_cast<size_t>(w) * h + 64);
        uint8_t* planes[4] = {gray_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {w, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides);
        // Full-range grey: white is 255, the brightest bar (yellow) about 170.
        for (const Point& p : barPoints(w, h))
            if (gray_[static_cast<size_t>(p.y) * w + p.x] < FlashLuma)
                return false;
        return true;
    }

    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> padded_, gray_;
};

// Beep onsets: the first sample of a run of sound after at least 10 ms of
// silence. The beep's own first sample is its sine's zero crossing, so the
// onset is the silent sample just before the first one heard.
class BeepFinder {
public:
    // At 48000 Hz 10 ms are 480 samples; very low rates still need 2. quiet_ is initialised from
    // quietNeeded_, so quietNeeded_ must stay declared before it.
    explicit BeepFinder(const WAVEFORMATEX& f)
        : align_(f.nBlockAlign), eight_(f.wBitsPerSample == 8), rate_(f.nSamplesPerSec),
          quietNeeded_(std::max<uint32_t>(2, f.nSamplesPerSec / 100)), quiet_(quietNeeded_)
    {
    }

    void feed(const uint8_t* data, uint32_t bytes, std::vector<double>& onsetsUs)
    {
        // Each chunk is taken to start on a block border; bytes left over at its end are ignored.
        // Only the first channel of a block is listened to.
        const uint32_t blocks = bytes / align_;
        for (uint32_t i = 0; i < blocks; ++i, ++sample_) {
            const uint8_t* b = data + static_cast<size_t>(i) * align_;
            int v;
            if (eight_) {
                v = b[0] - 128;
            } else {
                int16_t s;
                std::memcpy(&s, b, 2);
                v = s;
            }
            // Silence is exactly zero. A zero crossing within a beep adds to quiet_ too, but the
            // next sample heard sets it back to 0 long before it reaches 10 ms.
            if (v == 0) {
                ++quiet_;
                continue;
            }
            // If sample 48000 is the first one heard at 48000 Hz, the onset is sample 47999, or
            // about 999979 us. Sound in the very first sample has no silent one before it and
            // gives no onset.
            if (quiet_ >= quietNeeded_ && sample_ > 0)
                onsetsUs.push_back(static_cast<double>(sample_ - 1) * 1e6 / rate_);
            quiet_ = 0;
        }
    }
    uint64_t samples() const { return sample_; }

private:
    uint32_t align_;
    bool eight_;
    uint32_t rate_;
    uint32_t quietNeeded_;
    uint64_t quiet_; // silent samples just seen; the stream's start counts as silence
    uint64_t sample_ = 0;
};

} // namespace

uint32_t SyncReport::pairedMarks() const
{
    return static_cast<uint32_t>(std::count_if(marks.begin(), marks.end(), [](const SyncMark& m) { return m.paired; }));
}

std::string SyncReport::text(bool everyMark) const
{
    std::string out;
    char line[200];
    if (everyMark) {
        out += "mark     audio s      video s   offset ms\n";
        for (size_t i = 0; i < marks.size(); ++i) {
            const SyncMark& m = marks[i];
            if (m.paired)
                std::snprintf(line, sizeof line, "%4zu %12.6f %12.6f %+11.3f\n", i + 1, m.audioUs / 1e6,
                              m.videoUs / 1e6, m.offsetUs / 1000);
            else
                std::snprintf(line, sizeof line, "%4zu %12.6f   no flash\n", i + 1, m.audioUs / 1e6);
            out += line;
        }
    }
    std::snprintf(line, sizeof line,
                  "frames %llu (%llu empty), frame period %.3f us; sound %llu samples at %u Hz (%.6f s)\n",
                  static_cast<unsigned long long>(frames), static_cast<unsigned long long>(emptyFrames), framePeriodUs,
                  static_cast<unsigned long long>(samples), sampleRate,
                  sampleRate ? static_cast<double>(samples) / sampleRate : 0.0);
    out += line;
    std::snprintf(
        line, sizeof line,
        "marks %zu, with a flash %u, flashes without a beep %u; largest offset %.3f ms (%.2f frame periods)\n",
        marks.size(), pairedMarks(), unpairedFlashes, maxAbsOffsetUs / 1000,
        framePeriodUs > 0 ? maxAbsOffsetUs / framePeriodUs : 0.0);
    out += line;
    return out;
}

bool MeasureSync(const std::vector<std::string>& paths, SyncReport& report, std::string& error)
{
    report = SyncReport{};
    std::vector<AviFile> files;
    if (!OpenAviSeries(paths, files, error))
        return false;
    const AviStreams& s = files.front().streams();
    // BeepFinder reads one or two bytes at the start of each block, so a block must hold at least
    // one sample.
    if (!s.hasAudio || s.audioFormat.wFormatTag != WAVE_FORMAT_PCM ||
        (s.audioFormat.wBitsPerSample != 8 && s.audioFormat.wBitsPerSample != 16) ||
        s.audioFormat.nBlockAlign < s.audioFormat.wBitsPerSample / 8) {
        error = paths.front() + ": the series has no 8- or 16-bit PCM sound to measure";
        return false;
    }
    report.sampleRate = s.audioFormat.nSamplesPerSec;
    report.framePeriodUs = s.framePeriodUs();

    const BITMAPINFOHEADER& h = s.bitmap();
    // Compression 0 is plain RGB. These formats are looked at in the mapping itself, and the
    // decoder is created only for the others.
    const bool raw = h.biCompression == 0 || h.biCompression == YUY2 || h.biCompression == UYVY;
    RawLooker rawLooker;
    std::unique_ptr<DecodedLooker> decoder;
    if (raw ? !rawLooker.configure(h, error) : !(decoder = std::make_unique<DecodedLooker>())->configure(s, error)) {
        error = paths.front() + ": " + error;
        return false;
    }

    // Per frame: 1 flash, 0 not, -1 empty or not (yet) decoded: shows the
    // frame before.
    std::vector<int8_t> flash;
    // One finder serves all files, so neither the sample count nor a run of silence is broken at a
    // file border.
    BeepFinder beeps(s.audioFormat);
    std::vector<double> beepUs;
    // walk() returns true when the visitor stops it, so the visitor's own failure is kept here and
    // looked at after each file.
    std::string walkError;
    for (size_t f = 0; f < files.size(); ++f) {
        const bool ok = files[f].walk(
            static_cast<int>(f),
            [&](const AviChunk& c) {
                if (!c.video) {
                    beeps.feed(c.data, c.size, beepUs);
                    return true;
                }
                // Every video chunk takes a place, empty ones included, because a frame's time is
                // worked out from its index.
                const uint64_t index = flash.size();
                flash.push_back(-1);
                if (c.size == 0) {
                    ++report.emptyFrames;
                    return true;
                }
                if (raw) {
                    if (c.size < rawLooker.imageBytes()) {
                        walkError = paths[f] + ", byte " + std::to_string(c.offset) + ": frame " +
                                    std::to_string(index) + " holds " + std::to_string(c.size) +
                                    " bytes, its format needs " + std::to_string(rawLooker.imageBytes());
                        return false;
                    }
                    flash[index] = rawLooker.isFlash(c.data) ? 1 : 0;
                    return true;
                }
                // This can also fill in entries of earlier frames, and may leave this one at -1
                // until later.
                return decoder->send(c.data, c.size, index, flash, walkError);
            },
            error);
        if (!ok) {
            return false;
        }
        if (!walkError.empty()) {
            error = walkError;
            return false;
        }
    }
    if (decoder)
        decoder->finish(flash);
    report.frames = flash.size();
    report.samples = beeps.samples();

    // Onsets of flashes: a flash shown after a picture that was not one.
    bool shown = false;
    for (size_t i = 0; i < flash.size(); ++i) {
        // A frame without a result keeps the state before it, so 0, 1, -1, 1, 0 is one flash that
        // starts at frame 1, which is 40000 us at 25 frames per second.
        const bool now = flash[i] < 0 ? shown : flash[i] == 1;
        if (now && !shown)
            report.flashesUs.push_back(static_cast<double>(i) * 1e6 * s.videoScale / s.videoRate);
        shown = now;
    }

    // A flash is paired only with the beep nearest to it: after a restart
    // a beep whose own flash was lost can lie within half a second of the
    // next sequence's first flash, which belongs to that sequence's beep.
    auto nearestBeepTo = [&](double flashUs) {
        // Beep times come in ascending order, so the nearest is either the first one not before
        // the flash or the one just ahead of that. With no beeps the distance stays infinite.
        auto it = std::lower_bound(beepUs.begin(), beepUs.end(), flashUs);
        double best = INFINITY;
        if (it != beepUs.end())
            best = std::fabs(*it - flashUs);
        if (it != beepUs.begin())
            best = std::min(best, std::fabs(*(it - 1) - flashUs));
        return best;
    };
    std::vector<bool> used(report.flashesUs.size(), false);
    for (double a : beepUs) {
        SyncMark m;
        m.audioUs = a;
        const auto& fl = report.flashesUs;
        auto it = std::lower_bound(fl.begin(), fl.end(), a);
        size_t best = fl.size();
        double bestDistance = 0;
        // The candidates are the flashes on either side of the beep, with end() in place of one
        // that does not exist. At equal distance the later flash wins, as it is tried first.
        for (auto c : {it, it == fl.begin() ? fl.end() : it - 1}) {
            if (c == fl.end())
                continue;
            const double d = std::fabs(*c - a);
            if (best == fl.size() || d < bestDistance) {
                best = static_cast<size_t>(c - fl.begin());
                bestDistance = d;
            }
        }
        // With a flash at 1000000 us and beeps at 700000 and 1010000, the first beep is 300000
        // away but the flash's nearest beep only 10000, so it stays unpaired and the second is
        // paired. Equality has to pass, since the beep being tested is itself among those
        // searched.
        if (best < fl.size() && bestDistance <= 500000 && bestDistance <= nearestBeepTo(fl[best])) {
            m.paired = true;
            m.videoUs = fl[best];
            // Positive when the beep comes after its flash: 1010000 - 1000000 is reported as +10
            // ms.
            m.offsetUs = a - fl[best];
            used[best] = true;
            report.maxAbsOffsetUs = std::max(report.maxAbsOffsetUs, std::fabs(m.offsetUs));
        }
        // Beeps without a flash are listed too, so there is one mark for each beep.
        report.marks.push_back(m);
    }
    report.unpairedFlashes = static_cast<uint32_t>(std::count(used.begin(), used.end(), false));
    return true;
}
