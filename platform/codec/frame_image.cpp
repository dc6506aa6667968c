/*
 * Turns a video frame into a 32-bit QImage of the same size. convert() has picture() point a
 * Picture at the pixels, either in the caller's buffer or as the decoder gives them, and then
 * converts that into the image. The decoder is kept between calls for as long as the format stays
 * the same.
 */
#include "platform/codec/frame_image.h"

#include <cstring>

namespace codec {

FrameImage::FrameImage() = default;

FrameImage::~FrameImage() = default;

bool FrameImage::picture(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes, Picture* picture)
{
    if (!data || format.biWidth <= 0 || format.biHeight == 0)
        return false;
    if (IsUncompressed(format)) {
        decoder_.reset();
        return bytes >= FrameBytes(format) && DescribeFrame(format, data, picture, palette_);
    }
    // Any changed header byte opens a new decoder; after a failed open decoder_ is null, so the
    // next frame tries again.
    if (!decoder_ || std::memcmp(&decoderFormat_, &format, sizeof format) != 0) {
        decoder_.reset();
        decoderFormat_ = format;
        // The header alone: whatever its biSize says, nothing follows it.
        BITMAPINFOHEADER header = format;
        header.biSize = sizeof header;
        if (!(decoder_ = OpenDecoder(header)))
            return false;
    }
    return decoder_->decode(data, bytes, picture) > 0;
}

bool FrameImage::convert(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes, QImage& out)
{
    Picture in;
    if (!picture(format, data, bytes, &in))
        return false;
    if (out.width() != in.width || out.height() != in.height || out.format() != QImage::Format_RGB32)
        out = QImage(in.width, in.height, QImage::Format_RGB32);
    const Picture to = ImagePicture(out.bits(), out.width(), out.height(), static_cast<int>(out.bytesPerLine()));
    return converter_.convert(in, 0, 0, in.width, in.height, to, true, true);
}

} // namespace codec
