#pragma once
// Turns frames of the capture formats into pictures for the capture
// window's preview. User-interface thread only.

#include <QImage>
#include <cstdint>
#include <vector>

#include "platform/riff.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace capture {

class PreviewImage {
public:
    PreviewImage() = default;
    ~PreviewImage();
    PreviewImage(const PreviewImage&) = delete;
    PreviewImage& operator=(const PreviewImage&) = delete;

    // RGB24 (bottom-up), YUY2, UYVY and MJPG; false when the frame cannot
    // be shown (short, or a JPEG that does not decode).
    bool convert(const BITMAPINFOHEADER& format, const uint8_t* data, uint32_t bytes, QImage& out);

private:
    bool decodeJpeg(const uint8_t* data, uint32_t bytes, QImage& out);
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> padded_; // the decoder reads a little past a packet's end
};

} // namespace capture
