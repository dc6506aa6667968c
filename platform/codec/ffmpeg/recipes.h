#pragma once
// What each compressor over libavcodec is: its description for the
// chooser, the encoder, how quality maps onto it, and the pixel format and
// settings the options pick.

#include <cstdint>
#include <vector>

#include "platform/codec/codec_backend.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;

namespace codec {

enum class QualityKind { None, QScale, Crf };

struct Recipe {
    CompressorDescription description;
    const char* encoder; // libavcodec encoder name
    QualityKind quality;
    // The pixel format the encoder is fed for this input and these options.
    AVPixelFormat (*pixelFormat)(const BITMAPINFOHEADER& in, const OptionValues& o);
    // Codec-specific settings, before the encoder is opened.
    void (*configure)(AVCodecContext* c, const OptionValues& o);
    // Set instead of pixelFormat by codecs that have one FOURCC per format.
    AVPixelFormat fixedFormat = AV_PIX_FMT_NONE;
    // The encoder ignores a frame's picture type and makes a key frame
    // only where its key frame distance falls (FFV1): a distance of one for
    // that frame asks for one.
    bool keyByDistance = false;

    AVPixelFormat formatFor(const BITMAPINFOHEADER& in, const OptionValues& o) const
    {
        return pixelFormat ? pixelFormat(in, o) : fixedFormat;
    }
};

// The recipes whose encoder this libavcodec has, in the chooser's order.
const std::vector<Recipe>& FfmpegRecipes();
// The recipe of a FOURCC (any case), or nullptr.
const Recipe* FindFfmpegRecipe(uint32_t fcc);

} // namespace codec
