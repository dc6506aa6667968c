// Frames and formats from AVI files of other writers reach the decompressors
// and DrawDib unchecked: whatever the format claims and whatever the chunks
// hold, they are drawn, refused or skipped, never read past or crashed on.
//
// Input: a selector byte (the compression code), width and height (16 bits
// each, signed), bit count, extradata length / 4, colours used, the bytes
// after the header (extradata, colour table), then frames, each
// a 16-bit length and that many bytes (the last one may be cut short).
// Every buffer is allocated at exactly its size, so a sanitizer sees any
// read past it: the format block holds biSize bytes and, for 8-bit RGB,
// its colour table, which is all a format promises (a reader checks that
// much against the chunk it came from).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codec/vfw.h"
#include "platform/ui/native_window.h"

namespace {

constexpr size_t FormatField = 1068;

const uint32_t codes[] = {
    FourCC("MJPG"), FourCC("HFYU"), FourCC("FFVH"), FourCC("FFV1"), FourCC("ULRG"), FourCC("ULY2"), FourCC("ULY0"),
    FourCC("M8RG"), FourCC("M8Y2"), FourCC("XVID"), FourCC("H264"), FourCC("DIVX"), FourCC("MP42"), FourCC("cvid"),
    FourCC("MSVC"), 1 /* RLE8 */,   FourCC("YUY2"), FourCC("UYVY"), FourCC("I420"), FourCC("YV12"), FourCC("NV12"),
    FourCC("Y800"), 0 /* BI_RGB */, FourCC("dvsd"), FourCC("mpg2"), FourCC("WMV2"), FourCC("VP80"), FourCC("tscc"),
    FourCC("CRAM"), FourCC("8BPS"), FourCC("MJ2C"), FourCC("HEVC"), FourCC("VP70"), FourCC("VP90"),
};

HWND window()
{
    static Surface* surface = [] {
        OffscreenApplication();
        auto* s = new Surface;
        s->resize(96, 72);
        return s;
    }();
    return ToHandle(surface);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HWND target = window();
    Reader in{data, size};
    const uint8_t selector = static_cast<uint8_t>(in.take(1));
    const uint32_t code = codes[selector % (sizeof codes / sizeof codes[0])];
    const auto width = static_cast<int16_t>(in.take(2));
    const auto height = static_cast<int16_t>(in.take(2));
    const auto bits = static_cast<uint16_t>(in.take(1));
    const size_t extra = std::min<size_t>(in.take(1) * 4, FormatField - sizeof(BITMAPINFOHEADER));

    const uint32_t colours = in.take(1);
    size_t table = 0;
    if (code == 0 && bits == 8)
        table = (colours && colours < 256 ? colours : 256) * 4;
    std::vector<uint8_t> field = FormatBlock(code, width, height, bits, extra, table, colours);
    auto* format = reinterpret_cast<BITMAPINFOHEADER*>(field.data());
    // As the player recomputes it: a figure, not the size of any chunk.
    format->biSizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * bits / 8;
    for (size_t i = sizeof(BITMAPINFOHEADER); i < field.size() && in.left; ++i)
        field[i] = static_cast<uint8_t>(in.take(1));

    std::vector<std::vector<uint8_t>> frames;
    while (in.left && frames.size() < 8) {
        const size_t n = std::min<size_t>(in.take(2), in.left);
        frames.emplace_back(in.p, in.p + n);
        in.p += n;
        in.left -= n;
    }

    if (HIC h = ICLocate(ICTYPE_VIDEO, code, format, nullptr, ICMODE_DECOMPRESS)) {
        ICDRAWBEGIN begin;
        begin.dwFlags = ICDRAW_HDC;
        begin.hwnd = target;
        begin.dxDst = 96;
        begin.dyDst = 72;
        begin.lpbi = format;
        begin.dxSrc = width;
        begin.dySrc = height;
        begin.dwRate = 25;
        begin.dwScale = 1;
        if (ICSendMessage(h, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin) == ICERR_OK) {
            uint32_t wanted = 0;
            ICSendMessage(h, ICM_GETBUFFERSWANTED, reinterpret_cast<intptr_t>(&wanted), 0);
            ICSendMessage(h, ICM_DRAW_START, 0, 0);
            RECT screen{0, 0, 96, 72};
            ICSendMessage(h, ICM_DRAW_WINDOW, reinterpret_cast<intptr_t>(&screen), 0);
            for (const auto& f : frames) {
                ICDRAW draw;
                draw.lpFormat = format;
                draw.lpData = f.empty() ? nullptr : f.data();
                draw.cbData = static_cast<uint32_t>(f.size());
                ICSendMessage(h, ICM_DRAW, reinterpret_cast<intptr_t>(&draw), sizeof draw);
            }
            ICSendMessage(h, ICM_DRAW_FLUSH, 0, 0);
            ICSendMessage(h, ICM_DRAW_STOP, 0, 0);
            ICSendMessage(h, ICM_DRAW_END, 0, 0);
        }
        // Plain decompression into a frame of the format it proposes.
        BITMAPINFOHEADER out{};
        if (ICSendMessage(h, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<intptr_t>(format),
                          reinterpret_cast<intptr_t>(&out)) == ICERR_OK &&
            out.biSizeImage && out.biSizeImage <= (64u << 20) &&
            ICSendMessage(h, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(format),
                          reinterpret_cast<intptr_t>(&out)) == ICERR_OK) {
            std::vector<uint8_t> picture(out.biSizeImage);
            std::vector<uint8_t> input(field);
            auto* inputFormat = reinterpret_cast<BITMAPINFOHEADER*>(input.data());
            for (const auto& f : frames) {
                if (f.empty())
                    continue;
                inputFormat->biSizeImage = static_cast<uint32_t>(f.size());
                ICDECOMPRESS d;
                d.lpbiInput = inputFormat;
                d.lpInput = f.data();
                d.lpbiOutput = &out;
                d.lpOutput = picture.data();
                ICSendMessage(h, ICM_DECOMPRESS, reinterpret_cast<intptr_t>(&d), sizeof d);
            }
            ICSendMessage(h, ICM_DECOMPRESS_END, 0, 0);
        }
        ICClose(h);
    }

    // DrawDib, told the size of every frame.
    if (HDRAWDIB dd = DrawDibOpen()) {
        if (DrawDibBegin(dd, target, 96, 72, format, width, height, 0)) {
            for (const auto& f : frames)
                DrawDibDraw(dd, target, 0, 0, 96, 72, format, f.empty() ? nullptr : f.data(), 0, 0, width, height,
                            DDF_SAME_HDC | DDF_SAME_DRAW, static_cast<int64_t>(f.size()));
        }
        DrawDibClose(dd);
    }
    return 0;
}
