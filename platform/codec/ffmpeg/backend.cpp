#include "platform/codec/ffmpeg/ffmpeg_backend.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace codec {

void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

const Backend FfmpegBackend = {
    "ffmpeg", FfmpegCompressors, OpenFfmpegCompressor, FfmpegCanDecompress, OpenFfmpegDecompressor,
};

} // namespace codec
