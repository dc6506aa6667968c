#pragma once
// The ffmpeg program's options for each of our compressors in its default
// state, for the benchmarks that set the two side by side.

#include <string>

namespace {

struct Codec {
    const char* fourcc;
    // The encoder settings of our default state and quality: the same
    // pixel format, predictor, quantiser (quality 7500) and key frame
    // distance (none asked for). Slice threads only, as ours: frame threads
    // would hold packets back.
    const char* ffmpegArgs;
};

const Codec codecs[] = {
    {"MJPG", "-c:v mjpeg -pix_fmt yuvj422p -q:v 2.3596 -qmin 1 -qmax 31 -huffman optimal -g 600"},
    {"HFYU", "-c:v huffyuv -pix_fmt yuv422p -pred median"},
    {"FFVH", "-c:v ffvhuff -pix_fmt yuv422p -pred median -context 0"},
    {"FFV1", "-c:v ffv1 -pix_fmt yuv422p -level 3 -slices 4 -slicecrc 1 -coder 1 -context 0 -g 1073741824"},
    {"ULRG", "-c:v utvideo -pix_fmt gbrp -pred median"},
    {"ULY2", "-c:v utvideo -pix_fmt yuv422p -pred median"},
    {"ULY0", "-c:v utvideo -pix_fmt yuv420p -pred median"},
    {"M8RG", "-c:v magicyuv -pix_fmt gbrp -pred median"},
    {"M8Y2", "-c:v magicyuv -pix_fmt yuv422p -pred median"},
    {"M8Y0", "-c:v magicyuv -pix_fmt yuv420p -pred median"},
    {"XVID", "-c:v mpeg4 -pix_fmt yuv420p -q:v 2.3596 -qmin 1 -qmax 31 -mbd rd -flags +mv4 -trellis 0 -g 600 "
             "-keyint_min 1 -bf 0"},
    {"H264", "-c:v libx264 -pix_fmt yuv420p -preset veryfast -tune zerolatency -crf 20.25 -forced-idr 1 "
             "-g 1073741824 -keyint_min 1 -bf 0"},
};

// The settings of the compressor with this FOURCC, or nullptr.
inline const char* FfmpegArgsOf(const char* fourcc)
{
    for (const Codec& c : codecs)
        if (std::string(c.fourcc) == fourcc)
            return c.ffmpegArgs;
    return nullptr;
}

} // namespace
