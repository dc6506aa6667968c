// The codec backends the compression manager asks, in order.
#include <cctype>

#include "platform/codec/codec_backend.h"
#include "platform/codec/ffmpeg/ffmpeg_backend.h"

namespace codec {

const std::vector<const Backend*>& Backends()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. List order matters: DecoderBackend takes the first match.
    static const std::vector<const Backend*> list = {&FfmpegBackend};
    return list;
}

const Backend* DecoderBackend(uint32_t compression)
{
    for (const Backend* b : Backends())
        if (b->canDecompress(compression))
            return b;
    return nullptr;
}

std::unique_ptr<Decompressor> OpenDecoder(const BITMAPINFOHEADER& format)
{
    // If the matching backend returns null, no later one is tried.
    const Backend* b = DecoderBackend(format.biCompression);
    return b ? b->openDecompressor(format) : nullptr;
}

// Compares byte by byte, ignoring case, so "xvid" equals "XVID".
bool SameFourCC(uint32_t a, uint32_t b)
{
    for (int i = 0; i < 4; ++i) {
        const int x = std::toupper(static_cast<int>((a >> (8 * i)) & 0xFF));
        const int y = std::toupper(static_cast<int>((b >> (8 * i)) & 0xFF));
        if (x != y)
            return false;
    }
    return true;
}

} // namespace codec
