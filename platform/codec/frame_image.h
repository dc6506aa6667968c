#pragma once
// Frames of a video format as a QImage at their own size: uncompressed
// frames read in place, compressed ones through their decompressor, both
// converted as DrawDib converts what it draws. What the capture window's
// preview shows. User-interface thread only.

#include <QImage>
#include <cstdint>
#include <memory>

#include "platform/codec/codec_backend.h"
#include "platform/codec/picture.h"

namespace codec {

class FrameImage {
public:
    FrameImage();
    ~FrameImage();
    FrameImage(const FrameImage&) = delete;
    FrameImage& operator=(const FrameImage&) = delete;

    // Any format IsUncompressed takes, and any a backend decodes (`format`
    // is a header without extradata or colour table). False when the frame
    // cannot be shown: shorter than its format, or a compressed frame that
    // does not decode or gives no new picture.
    bool convert(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes, QImage& out);

private:
    bool picture(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes, Picture* picture);

    std::unique_ptr<Decompressor> decoder_;
    BITMAPINFOHEADER decoderFormat_{}; // what decoder_ was opened for
    Converter converter_;
    uint32_t palette_[256] = {};
};

} // namespace codec
