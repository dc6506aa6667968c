// The decompress half of the compression manager: decoders opened lazily for
// the format of the frames, conversion into the caller's buffer, and the
// draw protocol of decompressors that paint into a window themselves.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/codec/vfw_instance.h"

namespace {

// Copies the header with whatever follows it, extradata or colour table, so all biSize bytes must
// be readable.
std::vector<uint8_t> blockOf(const BITMAPINFOHEADER* f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return std::vector<uint8_t>(p, p + std::max<uint32_t>(f->biSize, sizeof(BITMAPINFOHEADER)));
}

// Right and bottom are exclusive: (10, 20, 320, 240) gives {10, 20, 330, 260}, and subtracting
// gives the size back.
RECT rectOf(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// Takes the picture from the decompressor instead of from the caller, so a new frame and a redraw
// share this path. False when there is no picture yet or painting fails.
bool paintLast(CodecInstance* inst)
{
    codec::Picture p;
    if (!inst->decompressor->lastPicture(&p))
        return false;
    const RECT& d = inst->destination;
    RECT s = inst->source;
    // An empty source rectangle means the whole picture, at the size it was decoded to.
    if (s.right <= s.left || s.bottom <= s.top)
        s = rectOf(0, 0, p.width, p.height);
    return inst->painter.paint(inst->window, d.left, d.top, d.right - d.left, d.bottom - d.top, p, s.left, s.top,
                               s.right - s.left, s.bottom - s.top);
}

// Pictures larger than this are decoded ahead while drawing: at 1080p and
// below one decodes and converts well within a frame time on two cores.
constexpr int64_t AheadArea = 1920 * 1088;

// Draws a picture made ahead, of the destination's size.
void paintPixels(CodecInstance* inst, const uint32_t* pixels)
{
    const RECT& d = inst->destination;
    const int w = d.right - d.left, h = d.bottom - d.top;
    int stride = 0;
    if (uint32_t* direct = BackingPixels(inst->window, d.left, d.top, w, h, &stride)) {
        // Row by row, since the window's stride is in bytes and may be wider than the w words of a
        // row in `pixels`.
        for (int y = 0; y < h; ++y)
            std::memcpy(reinterpret_cast<uint8_t*>(direct) + static_cast<ptrdiff_t>(y) * stride,
                        pixels + static_cast<ptrdiff_t>(y) * w, static_cast<size_t>(w) * 4);
        PixelsPainted(inst->window, d.left, d.top, w, h);
        return;
    }
    DrawPixels(inst->window, d.left, d.top, w, h, pixels, w * 4);
}

// The oldest frame given ahead and not yet drawn: drawn, or dropped.
intptr_t drawAhead(CodecInstance* inst, bool hurry)
{
    codec::DrawAhead& a = *inst->ahead;
    // A dropped frame is released without asking for its pixels.
    if (hurry) {
        a.release();
        return ICERR_OK;
    }
    const uint32_t* pixels = nullptr;
    const codec::DrawAhead::Next next = a.next(&pixels);
    if (next == codec::DrawAhead::Next::Picture)
        paintPixels(inst, pixels);
    // Released whatever next answered, so a frame that failed does not stay at the head and block
    // those behind it. The pixels must be painted before this.
    a.release();
    // Only a failed decode is an error; a frame that merely gave no picture counts as drawn.
    return next == codec::DrawAhead::Next::Failed ? ICERR_ERROR : ICERR_OK;
}

// The oldest frame given ahead drawn, and kept to be drawn when it is due.
intptr_t showFirst(CodecInstance* inst)
{
    // Unlike drawAhead this does not release the frame, so the next ICDRAW_UPDATE finds the same
    // one. It is also stricter: anything but a picture is an error, because the caller needs to
    // know whether something was shown.
    const uint32_t* pixels = nullptr;
    const codec::DrawAhead::Next next = inst->ahead->next(&pixels);
    if (next == codec::DrawAhead::Next::Picture)
        paintPixels(inst, pixels);
    return next == codec::DrawAhead::Next::Picture ? ICERR_OK : ICERR_ERROR;
}

intptr_t drawMessage(CodecInstance* inst, const ICDRAW* d)
{
    // With a DrawAhead the frames pass through its queue and the decompressor is not called
    // directly from here; without one each frame is decoded and painted in this call.
    if (inst->ahead) {
        const bool hurry = (d->dwFlags & ICDRAW_HURRYUP) != 0;
        // Both flags together must be tested before ICDRAW_UPDATE alone, or the frame would be
        // drawn and released instead of kept.
        if ((d->dwFlags & (ICDRAW_UPDATE | ICDRAW_PREROLL)) == (ICDRAW_UPDATE | ICDRAW_PREROLL))
            return showFirst(inst);
        if (d->dwFlags & ICDRAW_UPDATE)
            return drawAhead(inst, hurry);
        // Null data is queued with size 0, whatever cbData says.
        if (!inst->ahead->queue(d->lpData, d->lpData ? d->cbData : 0))
            return ICERR_ERROR;
        // Without ICDRAW_PREROLL the oldest queued frame is drawn, which is the one just given
        // only when the queue was empty before.
        return d->dwFlags & ICDRAW_PREROLL ? ICERR_OK : drawAhead(inst, hurry);
    }
    if (d->cbData == 0) {
        paintLast(inst);
        return ICERR_OK;
    }
    codec::Picture picture;
    // Negative is a failure, 0 means no new picture came out, positive means there is one. Frames
    // that are not to be shown are decoded as well, since later ones may build on them.
    const int got = inst->decompressor->decode(d->lpData, d->cbData, &picture);
    // Data the decoder cannot decode is refused: the caller must not
    // take a stream that shows nothing for one that played.
    if (got < 0)
        return ICERR_ERROR;
    if (got > 0 && !(d->dwFlags & (ICDRAW_HURRYUP | ICDRAW_PREROLL | ICDRAW_UPDATE)))
        paintLast(inst);
    return ICERR_OK;
}

} // namespace

namespace vfw_detail {

// Opens (or keeps) the instance's decoder for frames of `format`.
bool prepareDecoder(CodecInstance* inst, const BITMAPINFOHEADER* format)
{
    if (!format || format->biSize < sizeof(BITMAPINFOHEADER))
        return false;
    std::vector<uint8_t> block = blockOf(format);
    if (inst->decompressor && block == inst->decoderFormat)
        return true;
    // Must go before the decompressor is replaced, as DrawAhead holds a plain pointer to it.
    inst->ahead.reset(); // it decodes with the decompressor replaced here
    const codec::Backend* b = codec::DecoderBackend(format->biCompression);
    if (!b)
        return false;
    auto d = b->openDecompressor(*format);
    if (!d)
        return false;
    // The members change only after opening has succeeded, so a format that cannot be opened
    // leaves the previous decompressor, its format and its backend matching one another.
    inst->decompressor = std::move(d);
    inst->decoderFormat = std::move(block);
    inst->backend = b;
    return true;
}

// Formats a decompressor writes: uncompressed, as large as the input.
bool acceptableOutput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    // Without an output format the question is about the input alone.
    if (!out)
        return true;
    // Decompression does not scale. Heights are compared without sign, so a 480-row input may be
    // written bottom-up (480) or top-down (-480).
    return codec::IsUncompressed(*out) && out->biWidth == in->biWidth &&
           std::llabs(static_cast<int64_t>(out->biHeight)) == std::llabs(static_cast<int64_t>(in->biHeight));
}

intptr_t decompressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2)
{
    // These readings hold only for messages that pass two formats. ICM_DECOMPRESS and the draw
    // messages cast param1 to their own records, so neither pointer may be dereferenced before the
    // switch.
    const auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
    const auto* out = reinterpret_cast<const BITMAPINFOHEADER*>(p2);
    // Plain decompression takes the decompressor back from drawing ahead.
    if (message >= ICM_DECOMPRESS_GET_FORMAT && message <= ICM_DECOMPRESS_END)
        inst->ahead.reset();
    switch (message) {
    case ICM_DECOMPRESS_QUERY:
        // Only asks whether a backend exists and opens nothing, so ICM_DECOMPRESS_BEGIN can still
        // refuse a format accepted here.
        if (!in || in->biSize < sizeof(BITMAPINFOHEADER) || !codec::DecoderBackend(in->biCompression))
            return ICERR_BADFORMAT;
        return acceptableOutput(in, out) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_GET_FORMAT: {
        if (!in || !codec::DecoderBackend(in->biCompression))
            return ICERR_BADFORMAT;
        if (!p2)
            return sizeof(BITMAPINFOHEADER);
        BITMAPINFOHEADER f{};
        f.biSize = sizeof f;
        f.biWidth = in->biWidth;
        // Positive, so the format offered is bottom-up even when the input states a negative
        // height.
        f.biHeight = static_cast<int32_t>(std::llabs(static_cast<int64_t>(in->biHeight)));
        f.biPlanes = 1;
        f.biBitCount = 24;
        f.biCompression = BI_RGB;
        // Computed last because FrameBytes reads the fields set above: 640x480 gives rows of 1920
        // bytes and 921600 in all.
        f.biSizeImage = codec::FrameBytes(f);
        std::memcpy(reinterpret_cast<void*>(p2), &f, sizeof f);
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_BEGIN:
        // The output is checked before the decoder is touched, so an unsuitable one does not cost
        // the instance its current decompressor.
        if (!in || !out || !acceptableOutput(in, out) || !prepareDecoder(inst, in))
            return ICERR_BADFORMAT;
        // Keeps the header alone; ICM_DECOMPRESS goes by the formats in its own record.
        inst->outputFormat = *out;
        return ICERR_OK;
    case ICM_DECOMPRESS: {
        const auto* d = reinterpret_cast<const ICDECOMPRESS*>(p1);
        // Prepares the decoder itself, so a frame may arrive without ICM_DECOMPRESS_BEGIN before
        // it.
        if (!d || !d->lpbiInput || !d->lpbiOutput || !prepareDecoder(inst, d->lpbiInput) ||
            !acceptableOutput(d->lpbiInput, d->lpbiOutput))
            return ICERR_BADFORMAT;
        codec::Picture picture;
        const int got = inst->decompressor->decode(d->lpInput, d->lpbiInput->biSizeImage, &picture);
        if (got < 0)
            return ICERR_ERROR;
        // The output buffer is left as it was in both cases.
        if (got == 0 || (d->dwFlags & ICDECOMPRESS_HURRYUP))
            return ICERR_OK;
        codec::Picture target;
        // The target of an 8-bit output points into this array, so it has to live until the
        // conversion is done.
        uint32_t palette[256];
        if (!d->lpOutput || !codec::DescribeFrame(*d->lpbiOutput, d->lpOutput, &target, palette))
            return ICERR_BADPARAM;
        return inst->converter.convert(picture, target) ? ICERR_OK : ICERR_ERROR;
    }
    case ICM_DECOMPRESS_END: return ICERR_OK;
    case ICM_DRAW_BEGIN: {
        const auto* b = reinterpret_cast<const ICDRAWBEGIN*>(p1);
        // Runs for ICDRAW_QUERY too: the answer comes from really opening a decoder, which can
        // replace the one in use.
        if (!b || !b->lpbi || !prepareDecoder(inst, b->lpbi))
            return ICERR_BADFORMAT;
        if (!b->hwnd)
            return ICERR_BADPARAM;
        // A query ends here, before the window, the rectangles and the drawing flag are changed.
        if (b->dwFlags & ICDRAW_QUERY)
            return ICERR_OK;
        const int w = b->lpbi->biWidth;
        const int h = static_cast<int>(std::llabs(static_cast<int64_t>(b->lpbi->biHeight)));
        inst->window = b->hwnd;
        // A width or height of zero or less stands for the frame's own, so -1 for both draws a
        // 640x480 frame at 640x480.
        inst->destination = rectOf(b->xDst, b->yDst, b->dxDst > 0 ? b->dxDst : w, b->dyDst > 0 ? b->dyDst : h);
        inst->source = rectOf(b->xSrc, b->ySrc, b->dxSrc > 0 ? b->dxSrc : w, b->dySrc > 0 ? b->dySrc : h);
        inst->drawing = true;
        // A DrawAhead is built for one destination size and source rectangle, so each accepted
        // begin drops the old one, even when the decompressor stays.
        inst->ahead.reset();
        const RECT& dst = inst->destination;
        // The limit is 2088960 pixels: 1920x1080 without delay is decoded as it is drawn,
        // 2560x1440 (3686400) ahead. A delay asks for the queue at any size.
        if (inst->decompressor->delay() > 0 || int64_t{w} * h > AheadArea)
            inst->ahead = std::make_unique<codec::DrawAhead>(inst->decompressor.get(), dst.right - dst.left,
                                                             dst.bottom - dst.top, inst->source);
        return ICERR_OK;
    }
    case ICM_DRAW: {
        const auto* d = reinterpret_cast<const ICDRAW*>(p1);
        // The drawing flag is set only after a decoder was prepared and the window stored, which
        // is why drawMessage uses both without checking.
        if (!inst->drawing || !d)
            return ICERR_ERROR;
        return drawMessage(inst, d);
    }
    case ICM_DRAW_RENDERBUFFER:
        if (inst->ahead)
            inst->ahead->drain();
        return ICERR_OK;
    case ICM_DRAW_START:
        // The frames given ahead are decoded before the clock runs: a slow
        // decoder starts with its lead in hand.
        if (inst->ahead)
            inst->ahead->settle();
        return ICERR_OK;
    case ICM_DRAW_STOP: return ICERR_OK;
    case ICM_DRAW_FLUSH:
        // This calls DrawAhead's own reset and keeps the object for the frames that follow;
        // ahead.reset() elsewhere destroys it.
        if (inst->ahead)
            inst->ahead->reset();
        else if (inst->decompressor)
            inst->decompressor->flush();
        return ICERR_OK;
    case ICM_DRAW_END:
        inst->drawing = false;
        // Ends decoding ahead but keeps the decompressor.
        inst->ahead.reset();
        return ICERR_OK;
    case ICM_DRAW_WINDOW:
        if (p1)
            inst->screen = *reinterpret_cast<const RECT*>(p1);
        return ICERR_OK;
    case ICM_GETBUFFERSWANTED:
        // Needs a prepared decoder, and counts the frames decoded ahead only after ICM_DRAW_BEGIN
        // has set that up; before, the answer is the decoder's delay alone.
        if (!p1 || !inst->decompressor)
            return ICERR_UNSUPPORTED;
        *reinterpret_cast<uint32_t*>(p1) = static_cast<uint32_t>(inst->ahead ? inst->ahead->wanted()
                                                                             : inst->decompressor->delay());
        return ICERR_OK;
    default: return ICERR_UNSUPPORTED;
    }
}

} // namespace vfw_detail
