// Compressors fed hostile input formats: a capture format comes from the
// device or from a settings file, and whatever it claims, each compressor
// answers its queries, refuses it or compresses frames of it, never reading
// past a frame or a format block, never crashing. An output format the
// caller holds from before (a settings file's VIDEOCOMP) may be damaged
// too: a sequence starts only with one that matches.
//
// Input: a compressor selector; the input format (compression code
// selector, width and height as signed 16-bit, bit count, biSizeImage as
// given or computed, extra bytes after the header / 4, colours used); the
// key frame rate and quality; option changes (count, then for each an
// option index and a value, put into the compressor's state with its
// checksum); patches to the output format (count, then offset and byte);
// then frame bytes, used over and over for up to three frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/kernel.h"

namespace {

const uint32_t codes[] = {
    0 /* BI_RGB */, FourCC("YUY2"), FourCC("UYVY"), FourCC("YVYU"), FourCC("Y800"),       FourCC("I420"),
    FourCC("YV12"), FourCC("NV12"), FourCC("MJPG"), 1 /* RLE8 */,   3 /* BI_BITFIELDS */, FourCC("HFYU"),
};
constexpr uint32_t FrameLimit = 8u << 20;

// Sets option values in the compressor's own state record (see
// codec_state.h) and hands it back; a value out of range is refused there.
void changeOptions(HIC h, Reader& in)
{
    const int changes = static_cast<int>(in.take(1) % 4);
    if (changes == 0)
        return;
    const intptr_t n = ICSendMessage(h, ICM_GETSTATE, 0, 0);
    if (n < 16)
        return;
    std::vector<uint8_t> state(static_cast<size_t>(n));
    ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(state.data()), n);
    std::vector<size_t> values; // offsets of the option values
    for (size_t at = 12; at + 4 < state.size() - 4;) {
        const size_t k = state[at];
        if (at + 1 + k + 4 > state.size() - 4)
            break;
        values.push_back(at + 1 + k);
        at += 1 + k + 4;
    }
    if (values.empty())
        return;
    for (int i = 0; i < changes; ++i) {
        const size_t at = values[in.take(1) % values.size()];
        const uint32_t v = in.take(1) & 0x80 ? in.take(4) : in.take(1); // mostly small
        std::memcpy(state.data() + at, &v, 4);
    }
    const uint32_t sum = Crc32(state.data(), state.size() - 4);
    std::memcpy(state.data() + state.size() - 4, &sum, 4);
    ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(state.data()), n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<ICINFO> compressors = [] {
        std::vector<ICINFO> list;
        ICINFO info;
        for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i)
            list.push_back(info);
        return list;
    }();
    if (compressors.empty())
        return 0;

    Reader in{data, size};
    const ICINFO& info = compressors[in.take(1) % compressors.size()];
    const uint32_t code = codes[in.take(1) % std::size(codes)];
    const auto width = static_cast<int16_t>(in.take(2));
    const auto height = static_cast<int16_t>(in.take(2));
    const auto bits = static_cast<uint16_t>(in.take(1));
    const uint32_t givenSize = in.take(1) & 1 ? in.take(4) : 0;
    const size_t extra = (in.take(1) % 64) * 4;
    const uint32_t colours = in.take(1);
    const int32_t keyEvery = static_cast<int32_t>(in.take(1) % 8);
    const auto quality = static_cast<int32_t>(static_cast<int16_t>(in.take(2)));

    // The format block holds exactly what it promises: biSize bytes and,
    // at 8 bits, the colour table.
    const size_t table = code == 0 && bits <= 8 ? (colours && colours <= 256u ? colours : 256u) * 4 : 0;
    std::vector<uint8_t> block = FormatBlock(code, width, height, bits, extra, table, colours);
    auto* format = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
    format->biSizeImage = givenSize ? givenSize : codec::FrameBytes(*format);
    for (size_t i = sizeof(BITMAPINFOHEADER); i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(in.take(1));
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(block.data());
    const intptr_t input = reinterpret_cast<intptr_t>(block.data());

    HIC h = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
    if (!h)
        return 0;
    changeOptions(h, in);

    // The queries, as the chooser and the capture set-up ask them.
    ICSendMessage(h, ICM_COMPRESS_QUERY, input, 0);
    std::vector<uint8_t> out;
    const intptr_t outSize = ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, input, 0);
    if (outSize >= static_cast<intptr_t>(sizeof(BITMAPINFOHEADER)) && outSize <= (1 << 20)) {
        out.resize(static_cast<size_t>(outSize));
        if (ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, input, reinterpret_cast<intptr_t>(out.data())) != ICERR_OK)
            out.clear();
    }
    if (!out.empty()) {
        ICSendMessage(h, ICM_COMPRESS_QUERY, input, reinterpret_cast<intptr_t>(out.data()));
        ICSendMessage(h, ICM_COMPRESS_GET_SIZE, input, reinterpret_cast<intptr_t>(out.data()));
    }

    COMPVARS vars;
    vars.cbSize = sizeof vars;
    vars.dwFlags = ICMF_COMPVARS_VALID;
    vars.hic = h;
    vars.fccType = ICTYPE_VIDEO;
    vars.fccHandler = info.fccHandler;
    vars.lKey = keyEvery;
    vars.lQ = quality;
    // An output format held from before, perhaps damaged, in a block of
    // exactly its size.
    for (int patches = static_cast<int>(in.take(1) % 4); patches > 0 && !out.empty(); --patches) {
        const size_t at = in.take(2) % out.size();
        out[at] = static_cast<uint8_t>(in.take(1));
    }
    if (!out.empty() && (in.take(1) & 1)) {
        vars.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(out.size()));
        if (vars.lpbiOut)
            std::memcpy(vars.lpbiOut, out.data(), out.size());
    }

    const uint32_t frameBytes = codec::FrameBytes(*format);
    if (ICSeqCompressFrameStart(&vars, bmi)) {
        // Compressors take uncompressed frames only, whose size is known.
        if (frameBytes == 0)
            std::abort();
        // A frame is as large as its format says, not one byte more.
        if (frameBytes <= FrameLimit) {
            std::vector<uint8_t> frame(frameBytes);
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = in.left ? in.p[i % in.left] : static_cast<uint8_t>(i);
            for (int n = 0; n < 3; ++n) {
                int key = 0;
                int32_t got = 0;
                ICSeqCompressFrame(&vars, n == 2 ? ICCOMPRESS_KEYFRAME : 0, frame.data(), &key, &got);
                if (got < 0)
                    std::abort();
                frame[n % frame.size()] ^= 0xFF;
            }
        }
        ICSeqCompressFrameEnd(&vars);
    }
    ICCompressorFree(&vars); // closes the compressor and frees the output format
    return 0;
}
