/*
 * Converts one captured frame into a 32-bit QImage, choosing the path by the compression code. RGB
 * and packed YUV are unpacked here pixel by pixel, while JPEG goes through libavcodec and then
 * libswscale. The output image is reused when its size and format already fit. The decoder, its
 * frame and packet, and the scaler are made when the first JPEG needs them and kept until the
 * destructor, so calls on one object share state and must not overlap.
 */
#include "platform/capture/preview_image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/capture/capture_driver.h"

namespace capture {

namespace {

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range to full-range RGB.
inline QRgb yuvToRgb(int y, int u, int v)
{
    // The factors are scaled by 256, and the 128 added before the shift rounds the result. White,
    // y = 235 with u = v = 128, gives 298 * 219 + 128 = 65390, and shifted right by 8 that is 255;
    // y = 16 gives 0. Values outside the studio range can leave 0..255, hence the clamp.
    const int c = 298 * (y - 16);
    const int d = u - 128, e = v - 128;
    return qRgb(clamp255((c + 409 * e + 128) >> 8), clamp255((c - 100 * d - 208 * e + 128) >> 8),
                clamp255((c + 516 * d + 128) >> 8));
}

} // namespace

PreviewImage::~PreviewImage()
{
    // These calls accept null pointers, so an object that never met a JPEG can be destroyed as
    // well.
    avcodec_free_context(&decoder_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
}

bool PreviewImage::convert(const BITMAPINFOHEADER& f, const uint8_t* data, uint32_t bytes, QImage& out)
{
    const int w = f.biWidth, h = f.biHeight < 0 ? -f.biHeight : f.biHeight;
    if (!data || w <= 0 || h <= 0)
        return false;
    // JPEG leaves before the image is sized, because its size is taken from the decoded frame and
    // not from the header.
    if (f.biCompression == FCC_MJPG)
        return decodeJpeg(data, bytes, out);
    if (out.width() != w || out.height() != h || out.format() != QImage::Format_RGB32)
        out = QImage(w, h, QImage::Format_RGB32);

    if (f.biCompression == BI_RGB && f.biBitCount == 24) {
        // Rows of a DIB are padded to a multiple of four bytes: 3 pixels take 12 bytes, not 9.
        const uint32_t stride = DibRowBytes(w, 24);
        if (bytes < stride * static_cast<uint32_t>(h))
            return false;
        for (int y = 0; y < h; ++y) {
            // With a positive height the bottom row comes first in memory, so for h = 240 the top
            // line is read from row 239. The bytes of a pixel are blue, green, red.
            const uint8_t* s = data + static_cast<size_t>(f.biHeight > 0 ? h - 1 - y : y) * stride;
            auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x, s += 3)
                d[x] = qRgb(s[2], s[1], s[0]);
        }
        return true;
    }
    if (f.biCompression == FCC_YUY2 || f.biCompression == FCC_UYVY) {
        if (bytes < static_cast<uint32_t>(w) * 2 * static_cast<uint32_t>(h))
            return false;
        const bool yuy2 = f.biCompression == FCC_YUY2;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = data + static_cast<size_t>(y) * w * 2;
            auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x + 1 < w; x += 2, s += 4) {
                // Four bytes hold two pixels that share one u and one v: YUY2 stores y0 u y1 v,
                // UYVY stores u y0 v y1.
                const int y0 = yuy2 ? s[0] : s[1], u = yuy2 ? s[1] : s[0];
                const int y1 = yuy2 ? s[2] : s[3], v = yuy2 ? s[3] : s[2];
                d[x] = yuvToRgb(y0, u, v);
                d[x + 1] = yuvToRgb(y1, u, v);
            }
        }
        return true;
    }
    return false;
}

bool PreviewImage::decodeJpeg(const uint8_t* data, uint32_t bytes, QImage& out)
{
    if (!decoder_) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec || !(decoder_ = avcodec_alloc_context3(codec)) || avcodec_open2(decoder_, codec, nullptr) < 0) {
            // This also sets decoder_ back to null, so the next frame tries the setup again from
            // the start.
            avcodec_free_context(&decoder_);
            return false;
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_)
            return false;
    }
    // The pointers are checked again because, after a failed allocation, decoder_ is already set
    // and the block above is skipped. The size limit keeps the padded length within an int.
    if (!frame_ || !packet_ || bytes > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    // The frame sits in a buffer of exactly its size: copy it into one with
    // the zeroed tail the decoder may read.
    padded_.resize(bytes + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(padded_.data(), data, bytes);
    std::memset(padded_.data() + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(bytes);
    if (avcodec_send_packet(decoder_, packet_) < 0)
        return false;
    if (avcodec_receive_frame(decoder_, frame_) < 0)
        return false;
    const int w = frame_->width, h = frame_->height;
    if (out.width() != w || out.height() != h || out.format() != QImage::Format_RGB32)
        out = QImage(w, h, QImage::Format_RGB32);
    // The cached context is kept while size and pixel format stay the same and is replaced when
    // they change. Source and target have the same size, so just the pixel format is converted.
    scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_)
        return false;
    uint8_t* planes[1] = {out.bits()};
    int strides[1] = {static_cast<int>(out.bytesPerLine())};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides);
    av_frame_unref(frame_);
    return true;
}

} // namespace capture
