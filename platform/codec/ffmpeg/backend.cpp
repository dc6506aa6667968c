#include "platform/codec/ffmpeg/ffmpeg_backend.h"

namespace codec {

const Backend FfmpegBackend = {
    "ffmpeg", FfmpegCompressors, OpenFfmpegCompressor, FfmpegCanDecompress, OpenFfmpegDecompressor,
};

} // namespace codec
