#pragma once
// What the compression manager's files share: the instance behind a handle,
// the table of live handles, and the compress and decompress halves of
// ICSendMessage. Not for use outside platform/codec.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/codec_backend.h"
#include "platform/codec/draw_ahead.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"

struct CodecInstance {
    uint32_t fccHandler = 0;
    uint32_t mode = 0;
    const codec::Backend* backend = nullptr;

    // Compress mode.
    const codec::CompressorDescription* description = nullptr;
    std::unique_ptr<codec::Compressor> compressor;
    codec::OptionValues options;
    bool sequenceRunning = false;

    // Decompress and draw modes.
    std::unique_ptr<codec::Decompressor> decompressor;
    std::vector<uint8_t> decoderFormat; // the format the decompressor was opened for
    BITMAPINFOHEADER outputFormat{};    // of ICM_DECOMPRESS_BEGIN
    codec::Converter converter;
    bool drawing = false;
    HWND window = nullptr;
    RECT destination{};
    RECT source{};
    RECT screen{};
    codec::WindowPainter painter;
    // Decoding ahead while drawing; uses `decompressor`, so it is declared
    // after it and goes first.
    std::unique_ptr<codec::DrawAhead> ahead;
};

namespace vfw_detail {

// A handle counts only between ICOpen and ICClose; anything else is refused.
bool isLive(HIC hic);
HIC adopt(std::unique_ptr<CodecInstance> instance);

// Compress side (vfw_compress.cpp).
std::unique_ptr<CodecInstance> openCompressor(uint32_t fcc);
intptr_t compressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2);

// Decompress and draw side (vfw_decompress.cpp).
bool prepareDecoder(CodecInstance* inst, const BITMAPINFOHEADER* format);
bool acceptableOutput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
intptr_t decompressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2);

} // namespace vfw_detail
