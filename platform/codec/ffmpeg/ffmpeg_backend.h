#pragma once
// The codecs of FFmpeg's libavcodec, named by the FOURCCs of libavformat's
// RIFF tables: the encoders AVI readers know as compressors, and every
// decoder the tables reach as decompressors.

#include "platform/codec/codec_backend.h"

namespace codec {

extern const Backend FfmpegBackend;

// Parts of the backend (compressors.cpp, decompressor.cpp).
const std::vector<CompressorDescription>& FfmpegCompressors();
std::unique_ptr<Compressor> OpenFfmpegCompressor(uint32_t fccHandler);
bool FfmpegCanDecompress(uint32_t compression);
std::unique_ptr<Decompressor> OpenFfmpegDecompressor(const BITMAPINFOHEADER& format);

// Encoders opened so far in this process (a sequence opens one, and the
// format query one more): asking for a key frame must not add to it.
uint64_t FfmpegEncodersOpened();

// Threads for one encoder or decoder (and for the colour conversion before
// an encoder): the CPUs this thread may run on (its affinity, which taskset,
// cgroups and containers narrow), at most 8.
int CodecThreads();

// FFmpeg's libraries report only errors (not their progress and
// statistics) on standard error.
void QuietLibraries();

} // namespace codec
