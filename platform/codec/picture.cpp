#include "platform/codec/picture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace codec {

namespace {

struct YuvLayout {
    uint32_t fourcc;
    AVPixelFormat format;
    int bitCount;
    bool swapChroma; // YV12 keeps V before U
};

const YuvLayout yuvLayouts[] = {
    {FourCC("YUY2"), AV_PIX_FMT_YUYV422, 16, false}, {FourCC("YUYV"), AV_PIX_FMT_YUYV422, 16, false},
    {FourCC("UYVY"), AV_PIX_FMT_UYVY422, 16, false}, {FourCC("YVYU"), AV_PIX_FMT_YVYU422, 16, false},
    {FourCC("Y800"), AV_PIX_FMT_GRAY8, 8, false},    {FourCC("GREY"), AV_PIX_FMT_GRAY8, 8, false},
    {FourCC("I420"), AV_PIX_FMT_YUV420P, 12, false}, {FourCC("IYUV"), AV_PIX_FMT_YUV420P, 12, false},
    {FourCC("YV12"), AV_PIX_FMT_YUV420P, 12, true},  {FourCC("NV12"), AV_PIX_FMT_NV12, 12, false},
};

const YuvLayout* findYuv(uint32_t compression)
{
    for (const YuvLayout& l : yuvLayouts)
        if (SameFourCC(l.fourcc, compression))
            return &l;
    return nullptr;
}

AVPixelFormat rgbFormat(int bitCount)
{
    switch (bitCount) {
    case 8: return AV_PIX_FMT_PAL8;
    case 16: return AV_PIX_FMT_RGB555LE; // a 16-bit DIB without masks is 5-5-5
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
    }
}

// Sizes at which a frame is too large to be a picture of any device: keeps
// the size arithmetic below far from overflow.
constexpr int MaxDimension = 16384;

bool plausibleSize(const BITMAPINFOHEADER& f)
{
    const int64_t h = std::llabs(static_cast<int64_t>(f.biHeight));
    return f.biWidth > 0 && f.biWidth <= MaxDimension && h > 0 && h <= MaxDimension;
}

bool isFullRangeFormat(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

bool isYuv(int format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PAL) && d->nb_components >= 3;
}

// Plane pointers of `p` moved to the pixel (x, y); x and y already aligned
// to the chroma subsampling.
void offsetPlanes(const Picture& p, int x, int y, const uint8_t* out[4])
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p.format));
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, d);
    for (int i = 0; i < 4; ++i) {
        out[i] = p.data[i];
        if (!p.data[i] || (i > 0 && (d->flags & AV_PIX_FMT_FLAG_PAL)))
            continue;
        const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int px = chroma ? x >> d->log2_chroma_w : x;
        const int py = chroma ? y >> d->log2_chroma_h : y;
        int step = steps[i];
        if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && i == 0)
            step = av_get_bits_per_pixel(d) / 8; // packed: whole bytes per pixel
        out[i] = p.data[i] + static_cast<ptrdiff_t>(py) * p.linesize[i] + static_cast<ptrdiff_t>(px) * step;
    }
}

// Ranges and matrices as the pictures say, so limited-range capture
// formats and full-range JPEG frames keep their colours.
void setColours(SwsContext* context, const Picture& src, const Picture& dst)
{
    int *invTable = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0,
        saturation = 0;
    if (sws_getColorspaceDetails(context, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0)
        return;
    auto fullRange = [](const Picture& p) {
        return isFullRangeFormat(p.format) || (isYuv(p.format) && p.colorRange == AVCOL_RANGE_JPEG);
    };
    auto matrix = [](const Picture& p) {
        return sws_getCoefficients(p.colorSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    };
    sws_setColorspaceDetails(context, matrix(src), fullRange(src) ? 1 : 0, matrix(dst), fullRange(dst) ? 1 : 0,
                             brightness, contrast, saturation);
}

// libswscale has no direct path from packed 4:2:2 to RGB: its general one
// costs eight times what unpacking into planes and converting those by
// its direct planar path costs together (0.77 against 0.22 ms for a
// 720x576 frame), so pictures shown take the two steps. Only for display:
// the general path rounds a little better.
bool packedForDisplay(int srcFormat, int dstFormat)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(dstFormat));
    return (srcFormat == AV_PIX_FMT_YUYV422 || srcFormat == AV_PIX_FMT_UYVY422) && d &&
           (d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->comp[0].depth == 8;
}

// Threads that run the jobs of one call together with the calling thread.
class WorkerPool {
public:
    explicit WorkerPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            threads_.emplace_back([this] { loop(); });
    }
    ~WorkerPool()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    int workers() const { return static_cast<int>(threads_.size()); }

    // Runs job(0) .. job(count - 1) and returns once all have run.
    void run(int count, const std::function<void(int)>& job)
    {
        std::unique_lock lock(mutex_);
        job_ = &job;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        ++generation_;
        wake_.notify_all();
        work(lock);
        done_.wait(lock, [this] { return finished_ == count_; });
        job_ = nullptr;
    }

private:
    // Takes jobs until none is left; called with the lock held.
    void work(std::unique_lock<std::mutex>& lock)
    {
        while (job_ && next_ < count_) {
            const int n = next_++;
            const std::function<void(int)>& job = *job_;
            lock.unlock();
            job(n);
            lock.lock();
            if (++finished_ == count_)
                done_.notify_all();
        }
    }

    void loop()
    {
        std::unique_lock lock(mutex_);
        uint64_t seen = generation_;
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_)
                return;
            seen = generation_;
            work(lock);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0, next_ = 0, finished_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

} // namespace

bool IsUncompressed(const BITMAPINFOHEADER& f)
{
    if (!plausibleSize(f))
        return false;
    if (f.biCompression == BI_RGB)
        return rgbFormat(f.biBitCount) != AV_PIX_FMT_NONE;
    const YuvLayout* l = findYuv(f.biCompression);
    if (!l)
        return false;
    // Packed 4:2:2 and subsampled planar formats only exist at even widths.
    if (l->format != AV_PIX_FMT_GRAY8 && (f.biWidth & 1))
        return false;
    if ((l->format == AV_PIX_FMT_YUV420P || l->format == AV_PIX_FMT_NV12) && (f.biHeight & 1))
        return false;
    return true;
}

uint32_t FrameBytes(const BITMAPINFOHEADER& f)
{
    if (!IsUncompressed(f))
        return 0;
    const uint64_t w = static_cast<uint64_t>(f.biWidth);
    const uint64_t h = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(f.biHeight)));
    if (f.biCompression == BI_RGB)
        return static_cast<uint32_t>(((w * f.biBitCount + 31) / 32) * 4 * h);
    const YuvLayout* l = findYuv(f.biCompression);
    return static_cast<uint32_t>(w * h * static_cast<uint64_t>(l->bitCount) / 8);
}

bool DescribeFrame(const BITMAPINFOHEADER& f, const void* bits, Picture* p, uint32_t* palette)
{
    if (!bits || !IsUncompressed(f))
        return false;
    *p = Picture{};
    p->width = f.biWidth;
    p->height = static_cast<int>(std::llabs(static_cast<int64_t>(f.biHeight)));
    p->colorRange = AVCOL_RANGE_MPEG;
    auto* base = static_cast<uint8_t*>(const_cast<void*>(bits));
    if (f.biCompression == BI_RGB) {
        p->format = rgbFormat(f.biBitCount);
        p->colorRange = AVCOL_RANGE_JPEG;
        const int stride = static_cast<int>(((static_cast<uint32_t>(f.biWidth) * f.biBitCount + 31) / 32) * 4);
        if (f.biHeight > 0) { // bottom-up: the first row in memory is the last on screen
            p->data[0] = base + static_cast<ptrdiff_t>(stride) * (p->height - 1);
            p->linesize[0] = -stride;
        } else {
            p->data[0] = base;
            p->linesize[0] = stride;
        }
        if (p->format == AV_PIX_FMT_PAL8) {
            if (!palette)
                return false;
            // The colour table follows the header: biClrUsed entries, or all 256.
            const uint32_t count = f.biClrUsed && f.biClrUsed < 256 ? f.biClrUsed : 256;
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&f) + f.biSize);
            for (uint32_t i = 0; i < 256; ++i) {
                const RGBQUAD c = i < count ? table[i] : RGBQUAD{0, 0, 0, 0};
                palette[i] = 0xFF000000u | (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue;
            }
            p->data[1] = reinterpret_cast<uint8_t*>(palette);
            p->linesize[1] = 4;
        }
        return true;
    }
    const YuvLayout* l = findYuv(f.biCompression);
    p->format = l->format;
    const int w = p->width, h = p->height;
    switch (l->format) {
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_UYVY422:
    case AV_PIX_FMT_YVYU422:
        p->data[0] = base;
        p->linesize[0] = w * 2;
        break;
    case AV_PIX_FMT_GRAY8:
        p->data[0] = base;
        p->linesize[0] = w;
        break;
    case AV_PIX_FMT_NV12:
        p->data[0] = base;
        p->linesize[0] = w;
        p->data[1] = base + static_cast<ptrdiff_t>(w) * h;
        p->linesize[1] = w;
        break;
    default: { // I420, YV12
        uint8_t* u = base + static_cast<ptrdiff_t>(w) * h;
        uint8_t* v = u + static_cast<ptrdiff_t>(w / 2) * (h / 2);
        if (l->swapChroma)
            std::swap(u, v);
        p->data[0] = base;
        p->linesize[0] = w;
        p->data[1] = u;
        p->linesize[1] = w / 2;
        p->data[2] = v;
        p->linesize[2] = w / 2;
        break;
    }
    }
    return true;
}

// Bands of rows converted each by a scaler of its own. Without scaling no
// output row depends on input rows of another band, so every band gives
// what one scaler over the whole picture gives, as long as bands start on
// rows where the chroma and the dither patterns start over.
struct Converter::Bands {
    struct Band {
        int y = 0, rows = 0;
        bool copied = false; // read through a padded copy
        Scaler scaler;
        std::vector<uint8_t> copy;
        // Packed 4:2:2 shown in RGB goes through planar 4:2:2 first (see
        // packedForDisplay).
        Scaler toPlanar;
        std::vector<uint8_t> planar;
        bool ok = false;
    };
    std::vector<std::unique_ptr<Band>> bands;
    std::unique_ptr<WorkerPool> pool;
};

Converter::Converter() = default;

Converter::~Converter() = default;

Converter::Scaler::~Scaler() { sws_freeContext(context); }

SwsContext* Converter::Scaler::get(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                                   int dstFormat, int flags)
{
    const int wanted[7] = {srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags};
    if (context && std::equal(wanted, wanted + 7, key))
        return context;
    sws_freeContext(context);
    context = sws_getContext(srcWidth, srcHeight, static_cast<AVPixelFormat>(srcFormat), dstWidth, dstHeight,
                             static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
    std::copy(wanted, wanted + 7, key);
    return context;
}

void Converter::setThreads(int threads) { threads_ = std::clamp(threads, 1, 64); }

bool Converter::convert(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, bool smooth,
                        bool forDisplay)
{
    const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src.format));
    if (!sd || dst.width <= 0 || dst.height <= 0)
        return false;
    // Keep the rectangle inside the picture and on whole chroma samples.
    sx = std::clamp(sx, 0, src.width);
    sy = std::clamp(sy, 0, src.height);
    sw = std::min(sw, src.width - sx);
    sh = std::min(sh, src.height - sy);
    if (!(sd->flags & AV_PIX_FMT_FLAG_RGB)) {
        sx &= ~((1 << sd->log2_chroma_w) - 1);
        sy &= ~((1 << sd->log2_chroma_h) - 1);
    }
    if (sw <= 0 || sh <= 0)
        return false;

    const bool sameSize = sw == dst.width && sh == dst.height;
    const int flags = (sameSize || !smooth ? SWS_POINT : SWS_BILINEAR) |
                      (forDisplay ? 0 : SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP);
    if (sameSize)
        return convertBands(src, sx, sy, sw, sh, dst, flags, forDisplay && packedForDisplay(src.format, dst.format));

    SwsContext* context = scaler_.get(sw, sh, src.format, dst.width, dst.height, dst.format, flags);
    if (!context)
        return false;
    setColours(context, src, dst);

    // libswscale's input readers fetch whole vectors and may read some
    // bytes past the end of a row, past the last one too. Decoded pictures
    // have padding there; a frame in the caller's memory may end exactly
    // where its memory does (a page-aligned frame buffer, a device's
    // buffer), so it is read through a padded copy.
    const Picture* from = &src;
    Picture copy;
    if (!src.padded) {
        copy = src;
        size_t total = 0;
        int rowBytes[4] = {}, rows[4] = {};
        for (int i = 0; i < 4; ++i) {
            if (!src.data[i] || (i > 0 && (sd->flags & AV_PIX_FMT_FLAG_PAL)))
                continue;
            const bool chroma = (i == 1 || i == 2) && !(sd->flags & AV_PIX_FMT_FLAG_RGB);
            const int shift = chroma ? sd->log2_chroma_h : 0;
            rowBytes[i] = av_image_get_linesize(static_cast<AVPixelFormat>(src.format), src.width, i);
            if (rowBytes[i] <= 0)
                return false;
            rows[i] = (src.height + (1 << shift) - 1) >> shift;
            total += static_cast<size_t>(rowBytes[i]) * rows[i];
        }
        copy_.resize(total + Padding);
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            if (!rowBytes[i])
                continue;
            copy.data[i] = copy_.data() + at;
            copy.linesize[i] = rowBytes[i];
            for (int r = 0; r < rows[i]; ++r, at += rowBytes[i])
                std::memcpy(copy_.data() + at, src.data[i] + static_cast<ptrdiff_t>(r) * src.linesize[i], rowBytes[i]);
        }
        from = &copy;
    }

    const uint8_t* planes[4];
    offsetPlanes(*from, sx, sy, planes);
    return sws_scale(context, planes, from->linesize, 0, sh, dst.data, dst.linesize) > 0;
}

bool Converter::convertBands(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                             bool viaPlanar)
{
    const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src.format));
    // Bands start on multiples of 16 rows: whole chroma rows of any
    // subsampling, and the 8-row period of ordered dither.
    constexpr int Align = 16;
    // Fewer rows than that per band cost more in calls than they save.
    constexpr int MinBandRows = 64;
    if (!bands_)
        bands_ = std::make_unique<Bands>();
    std::vector<std::unique_ptr<Bands::Band>>& bands = bands_->bands;

    // libswscale's input readers fetch whole vectors and may read some
    // bytes past the end of a row, past the last one in memory too.
    // Decoded pictures have padding there; a frame in the caller's memory
    // may end exactly where its memory does (a page-aligned frame buffer, a
    // device's buffer), so the rows that end it in memory (the last ones on
    // screen, the first ones of a bottom-up frame) are read through a
    // padded copy, the others in place.
    const bool bottomUp = src.linesize[0] < 0;
    int tailY = 0, tailRows = 0;
    if (!src.padded) {
        tailRows = sh < 2 * Align ? sh : bottomUp ? Align : Align + sh % Align;
        tailY = bottomUp ? 0 : sh - tailRows;
    }
    const int mainY = bottomUp ? tailRows : 0, mainRows = sh - tailRows;
    const int mainBands = mainRows == 0 ? 0 : std::clamp(std::min(threads_, mainRows / MinBandRows), 1, threads_);
    size_t count = static_cast<size_t>(mainBands) + (tailRows ? 1 : 0);
    while (bands.size() < count)
        bands.push_back(std::make_unique<Bands::Band>());
    for (int k = 0; k < mainBands; ++k) {
        const int from = mainY + (k == 0 ? 0 : mainRows * k / mainBands / Align * Align);
        const int to = k + 1 == mainBands ? mainY + mainRows : mainY + mainRows * (k + 1) / mainBands / Align * Align;
        bands[k]->y = from;
        bands[k]->rows = to - from;
        bands[k]->copied = false;
    }
    if (tailRows) {
        bands[mainBands]->y = tailY;
        bands[mainBands]->rows = tailRows;
        bands[mainBands]->copied = true;
    }

    // Scalers are made here, not in the workers: their set-up is not known
    // to be safe on several threads at once.
    for (size_t k = 0; k < count; ++k) {
        Bands::Band& b = *bands[k];
        b.ok = false;
        if (b.rows <= 0)
            continue;
        if (viaPlanar) {
            Picture planar = src;
            planar.format = AV_PIX_FMT_YUV422P;
            SwsContext* unpack = b.toPlanar.get(sw, b.rows, src.format, sw, b.rows, planar.format, flags);
            SwsContext* context = b.scaler.get(sw, b.rows, planar.format, sw, b.rows, dst.format, flags);
            if (!unpack || !context)
                return false;
            setColours(context, planar, dst);
            // Rows of the planes start on whole vectors, with room behind
            // the last for the readers that fetch whole vectors.
            const size_t lumaStride = (static_cast<size_t>(sw) + 63) / 64 * 64;
            const size_t chromaStride = (static_cast<size_t>(sw) / 2 + 63) / 64 * 64;
            b.planar.resize((lumaStride + 2 * chromaStride) * b.rows + Padding);
            continue;
        }
        SwsContext* context = b.scaler.get(sw, b.rows, src.format, sw, b.rows, dst.format, flags);
        if (!context)
            return false;
        setColours(context, src, dst);
    }

    auto convertBand = [&](int k) {
        Bands::Band& b = *bands[k];
        if (b.rows <= 0) {
            b.ok = true;
            return;
        }
        const uint8_t* in[4];
        int inStride[4];
        if (b.copied) {
            Picture part = src;
            part.height = b.rows;
            const int firstRow = sy + b.y;
            size_t total = 0;
            int rowBytes[4] = {}, stride[4] = {}, rows[4] = {}, first[4] = {};
            for (int i = 0; i < 4; ++i) {
                if (!src.data[i] || (i > 0 && (sd->flags & AV_PIX_FMT_FLAG_PAL)))
                    continue;
                const bool chroma = (i == 1 || i == 2) && !(sd->flags & AV_PIX_FMT_FLAG_RGB);
                const int shift = chroma ? sd->log2_chroma_h : 0;
                rowBytes[i] = av_image_get_linesize(static_cast<AVPixelFormat>(src.format), src.width, i);
                if (rowBytes[i] <= 0)
                    return;
                stride[i] = (rowBytes[i] + 63) / 64 * 64;
                first[i] = firstRow >> shift;
                rows[i] = ((firstRow + b.rows + (1 << shift) - 1) >> shift) - first[i];
                total += static_cast<size_t>(stride[i]) * rows[i];
            }
            b.copy.resize(total + Padding);
            size_t at = 0;
            for (int i = 0; i < 4; ++i) {
                if (!rowBytes[i])
                    continue;
                part.data[i] = b.copy.data() + at;
                part.linesize[i] = stride[i];
                for (int r = 0; r < rows[i]; ++r, at += stride[i])
                    std::memcpy(b.copy.data() + at,
                                src.data[i] + static_cast<ptrdiff_t>(first[i] + r) * src.linesize[i], rowBytes[i]);
            }
            offsetPlanes(part, sx, 0, in);
            std::copy(part.linesize, part.linesize + 4, inStride);
        } else {
            offsetPlanes(src, sx, sy + b.y, in);
            std::copy(src.linesize, src.linesize + 4, inStride);
        }
        const uint8_t* out[4];
        offsetPlanes(dst, 0, b.y, out);
        uint8_t* const outPlanes[4] = {const_cast<uint8_t*>(out[0]), const_cast<uint8_t*>(out[1]),
                                       const_cast<uint8_t*>(out[2]), const_cast<uint8_t*>(out[3])};
        if (viaPlanar) {
            const int lumaStride = (sw + 63) / 64 * 64, chromaStride = (sw / 2 + 63) / 64 * 64;
            uint8_t* planes[4] = {b.planar.data(), b.planar.data() + static_cast<size_t>(lumaStride) * b.rows,
                                  b.planar.data() + static_cast<size_t>(lumaStride + chromaStride) * b.rows, nullptr};
            const int strides[4] = {lumaStride, chromaStride, chromaStride, 0};
            b.ok = sws_scale(b.toPlanar.context, in, inStride, 0, b.rows, planes, strides) > 0 &&
                   sws_scale(b.scaler.context, planes, strides, 0, b.rows, outPlanes, dst.linesize) > 0;
            return;
        }
        b.ok = sws_scale(b.scaler.context, in, inStride, 0, b.rows, outPlanes, dst.linesize) > 0;
    };

    const int workers = std::min(threads_, static_cast<int>(count)) - 1;
    if (workers > 0 && (!bands_->pool || bands_->pool->workers() < workers))
        bands_->pool = std::make_unique<WorkerPool>(std::max(workers, threads_ - 1));
    if (workers > 0)
        bands_->pool->run(static_cast<int>(count), convertBand);
    else
        for (size_t k = 0; k < count; ++k)
            convertBand(static_cast<int>(k));
    for (size_t k = 0; k < count; ++k)
        if (!bands[k]->ok)
            return false;
    return true;
}

bool WindowPainter::paint(HWND window, int x, int y, int w, int h, const Picture& src, int sx, int sy, int sw,
                          int sh)
{
    if (!window || w <= 0 || h <= 0 || w > MaxDimension || h > MaxDimension)
        return false;
    Picture out;
    out.format = AV_PIX_FMT_BGRA; // 0xFFRRGGBB words on this little-endian machine
    out.width = w;
    out.height = h;
    // Straight into the window's image where the picture fits in it; a
    // picture partly outside goes through a buffer of its own, clipped.
    int stride = 0;
    if (uint32_t* direct = BackingPixels(window, x, y, w, h, &stride)) {
        out.data[0] = reinterpret_cast<uint8_t*>(direct);
        out.linesize[0] = stride;
        if (!converter_.convert(src, sx, sy, sw, sh, out, true, true))
            return false;
        PixelsPainted(window, x, y, w, h);
        return true;
    }
    pixels_.resize(static_cast<size_t>(w) * h);
    out.data[0] = reinterpret_cast<uint8_t*>(pixels_.data());
    out.linesize[0] = w * 4;
    if (!converter_.convert(src, sx, sy, sw, sh, out, true, true))
        return false;
    DrawPixels(window, x, y, w, h, pixels_.data(), w * 4);
    return true;
}

} // namespace codec
