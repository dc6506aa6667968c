/*
 * Fills the backend table with the FFmpeg entry points, and supplies the log level and thread
 * count that compressors and decompressors share.
 */
#include "platform/codec/ffmpeg/ffmpeg_backend.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace codec {

void QuietLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

int CodecThreads()
{
    // More slices than that cost compression and buy little speed.
    constexpr int MaxThreads = 8;
    int cpus = 0;
    // A larger mask on machines with more CPUs than cpu_set_t holds.
    for (int size = CPU_SETSIZE; size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const bool got = sched_getaffinity(0, bytes, set) == 0;
        // The kernel answers EINVAL when the mask is smaller than its own, so only then is a
        // larger one tried: 1024 CPUs, 2048, up to 65536. CPU_FREE comes later because it may
        // change errno.
        const bool tooSmall = !got && errno == EINVAL;
        if (got)
            cpus = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (!tooSmall)
            break;
    }
    // hardware_concurrency may return 0, which the clamp turns into 1.
    if (cpus <= 0)
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, MaxThreads);
}

const Backend FfmpegBackend = {
    "ffmpeg", FfmpegCompressors, OpenFfmpegCompressor, FfmpegCanDecompress, OpenFfmpegDecompressor,
};

} // namespace codec
