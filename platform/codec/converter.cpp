// Converter: pictures converted and scaled with libswscale, in bands on
// several threads when the size stays.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/codec/display_convert.h"
#include "platform/codec/picture.h"
#include "platform/codec/range_tables.h"

namespace codec {

namespace {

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

bool fullRange(const Picture& p)
{
    return isFullRangeFormat(p.format) || (isYuv(p.format) && p.colorRange == AVCOL_RANGE_JPEG);
}

// Ranges and matrices as the pictures say, so limited-range capture
// formats and full-range JPEG frames keep their colours.
void setColours(SwsContext* context, const Picture& src, const Picture& dst)
{
    int *invTable = nullptr, *table = nullptr, srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(context, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0)
        return;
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

// Where the luma rows [firstRow, firstRow + rows) of a picture's planes
// (and the chroma rows they take with them) lie in a buffer of their own.
struct PlaneRows {
    int bytes[4] = {}; // of a row; 0: no such plane
    int first[4] = {}, count[4] = {};
};

// Points `part` (a copy of `p`) at rows laid out in `buffer` like those of
// `p`, each plane's `align` bytes apart, with `padding` bytes behind the
// last: libswscale may read and write that far past a row. False when a
// plane has no row size.
bool layRows(const Picture& p, int firstRow, int rows, int align, size_t padding, std::vector<uint8_t>& buffer,
             Picture* part, PlaneRows* planes)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p.format));
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        if (!p.data[i] || (i > 0 && (d->flags & AV_PIX_FMT_FLAG_PAL)))
            continue;
        const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        const int shift = chroma ? d->log2_chroma_h : 0;
        const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(p.format), p.width, i);
        if (bytes <= 0)
            return false;
        planes->bytes[i] = bytes;
        part->linesize[i] = (bytes + align - 1) / align * align;
        planes->first[i] = firstRow >> shift;
        planes->count[i] = ((firstRow + rows + (1 << shift) - 1) >> shift) - planes->first[i];
        total += static_cast<size_t>(part->linesize[i]) * planes->count[i];
    }
    buffer.resize(total + padding);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (!planes->bytes[i])
            continue;
        part->data[i] = buffer.data() + at;
        at += static_cast<size_t>(part->linesize[i]) * planes->count[i];
    }
    return true;
}

// Rows [firstRow, firstRow + rows) of `src` copied into `buffer`, for
// `part` to read them (see layRows).
bool copyRows(const Picture& src, int firstRow, int rows, int align, size_t padding, std::vector<uint8_t>& buffer,
              Picture* part)
{
    PlaneRows planes;
    if (!layRows(src, firstRow, rows, align, padding, buffer, part, &planes))
        return false;
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < planes.count[i] && planes.bytes[i]; ++r)
            std::memcpy(part->data[i] + static_cast<ptrdiff_t>(r) * part->linesize[i],
                        src.data[i] + static_cast<ptrdiff_t>(planes.first[i] + r) * src.linesize[i], planes.bytes[i]);
    return true;
}

// libswscale's faster paths (those of pictures shown, 1:1 and stretched)
// write rows in whole vectors of pixels, past the end of a row that is not
// one: over what lies right of a picture drawn into a window, and past the
// memory of one that ends where its rows do. Such pictures are converted
// into rows with room first.
bool wholeVectorRows(const Picture& p)
{
    for (int i = 0; i < 4; ++i) {
        if (!p.data[i])
            continue;
        const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(p.format), p.width, i);
        if (rowBytes <= 0 || rowBytes % 64 != 0)
            return false;
    }
    return true;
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
    if (!forDisplay && sameSize && !(sx & 1) && !(sw & 1) && fullRange(src) != fullRange(dst)) {
        if (!tables_)
            tables_ = std::make_unique<RangeTables>();
        if (tables_->ready(src, dst, flags, setColours))
            return convertByTables(src, sx, sy, sw, sh, dst);
    }
    // One pass of our own where it takes the picture; on one thread only,
    // as the bands below would spread libswscale's over several.
    if (forDisplay && sameSize && threads_ == 1 && ConvertForDisplay(src, sx, sy, dst, fullRange(src)))
        return true;
    if (forDisplay && !wholeVectorRows(dst))
        return convertStaged(src, sx, sy, sw, sh, dst, flags, forDisplay);
    return convertRect(src, sx, sy, sw, sh, dst, flags, forDisplay);
}

bool Converter::convertRect(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                            bool forDisplay)
{
    if (sw == dst.width && sh == dst.height)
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
        if (!copyRows(src, 0, src.height, 1, Padding, copy_, &copy))
            return false;
        from = &copy;
    }

    const uint8_t* planes[4];
    offsetPlanes(*from, sx, sy, planes);
    return sws_scale(context, planes, from->linesize, 0, sh, dst.data, dst.linesize) > 0;
}

bool Converter::convertByTables(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst)
{
    constexpr int MinBandRows = 64;
    const int count = std::clamp(std::min(threads_, sh / MinBandRows), 1, threads_);
    auto convertBand = [&](int k) {
        const int from = sh * k / count, to = sh * (k + 1) / count;
        tables_->convertRows(src, sx, sy, sw, from, to - from, dst);
    };
    if (count == 1) {
        convertBand(0);
        return true;
    }
    if (!bands_)
        bands_ = std::make_unique<Bands>();
    if (!bands_->pool || bands_->pool->workers() < count - 1)
        bands_->pool = std::make_unique<WorkerPool>(std::max(count - 1, threads_ - 1));
    bands_->pool->run(count, convertBand);
    return true;
}

bool Converter::convertStaged(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                              bool forDisplay)
{
    Picture staged = dst;
    PlaneRows planes;
    if (!layRows(dst, 0, dst.height, 64, Padding, staged_, &staged, &planes) ||
        !convertRect(src, sx, sy, sw, sh, staged, flags, forDisplay))
        return false;
    for (int i = 0; i < 4; ++i)
        for (int r = 0; r < planes.count[i] && planes.bytes[i]; ++r)
            std::memcpy(dst.data[i] + static_cast<ptrdiff_t>(r) * dst.linesize[i],
                        staged.data[i] + static_cast<ptrdiff_t>(r) * staged.linesize[i], planes.bytes[i]);
    return true;
}

bool Converter::convertBands(const Picture& src, int sx, int sy, int sw, int sh, const Picture& dst, int flags,
                             bool viaPlanar)
{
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
            if (!copyRows(src, sy + b.y, b.rows, 64, Padding, b.copy, &part))
                return;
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

} // namespace codec
