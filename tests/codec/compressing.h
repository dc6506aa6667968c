/*
 * The caller opens the compressor handle and still owns it afterwards; both helpers only borrow
 * it. outputFormat() gives the header plus whatever codec data follows it, and compress() gives
 * packets matched by index with their key flags. Trouble during a sequence is a non-fatal test
 * failure and a shorter result, so a caller that indexes packets must check their count first.
 */
#pragma once
// Compressing test frames through the compression manager the way capture
// does: the output format asked for first, then a sequence over COMPVARS.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/codec/vfw.h"

namespace compressing {

constexpr int W = 320, H = 240, FrameCount = 8, KeyEvery = 4;

inline std::vector<uint8_t> outputFormat(HIC h, const BITMAPINFOHEADER& in)
{
    // A null output pointer asks for the size alone. Errors are negative, hence the signed
    // comparison below: against a plain sizeof, -1 would convert to a huge size and pass.
    const intptr_t n = ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in), 0);
    if (n < static_cast<intptr_t>(sizeof(BITMAPINFOHEADER)))
        return {};
    std::vector<uint8_t> f(static_cast<size_t>(n));
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(&in),
                            reinterpret_cast<intptr_t>(f.data())),
              ICERR_OK);
    return f;
}

struct Sequence {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<bool> keys;
};

// Compresses `inputs` with the compressor's sequence calls.
inline Sequence compress(HIC h, const BITMAPINFOHEADER& in, const std::vector<std::vector<uint8_t>>& inputs,
                         int32_t quality = ICQUALITY_DEFAULT, int32_t keyEvery = KeyEvery)
{
    Sequence s;
    COMPVARS cv{};
    cv.cbSize = 64;
    cv.dwFlags = ICMF_COMPVARS_VALID;
    cv.hic = h;
    cv.fccType = ICTYPE_VIDEO;
    cv.lKey = keyEvery;
    cv.lQ = quality;
    if (!ICSeqCompressFrameStart(&cv, reinterpret_cast<const BITMAPINFO*>(&in))) {
        ADD_FAILURE() << "sequence does not start";
        return s;
    }
    for (const auto& frame : inputs) {
        int key = -1;
        int32_t size = 0;
        void* data = ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size);
        if (!data) {
            ADD_FAILURE() << "frame " << s.packets.size() << " not compressed";
            break;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        // Copied so that the packet outlives the sequence's own buffer.
        s.packets.emplace_back(p, p + size);
        s.keys.push_back(key != 0);
    }
    ICSeqCompressFrameEnd(&cv);
    // Cleared first, or ICCompressorFree() would release the caller's handle too.
    cv.hic = nullptr;
    ICCompressorFree(&cv); // frees the output format it allocated
    return s;
}

} // namespace compressing
