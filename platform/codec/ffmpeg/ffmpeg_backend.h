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

// FFmpeg's libraries report only errors (not their progress and
// statistics) on standard error.
void QuietLibraries();

} // namespace codec
