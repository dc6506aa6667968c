// The compression manager: handles over the codec backends, their option
// values and state bytes, sequence compression, and the draw protocol of
// decompressors that draw into a window themselves.
#include "platform/codec/vfw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/codec/codec_backend.h"
#include "platform/codec/codec_dialogs.h"
#include "platform/codec/codec_state.h"
#include "platform/codec/picture.h"
#include "platform/kernel/kernel.h"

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
};

namespace {

std::mutex handlesMutex;
std::set<const CodecInstance*>& handles()
{
    static std::set<const CodecInstance*> live;
    return live;
}

bool isLive(HIC hic)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    return hic && handles().count(hic);
}

HIC adopt(std::unique_ptr<CodecInstance> instance)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    handles().insert(instance.get());
    return instance.release();
}

bool isDecompressMode(uint32_t mode)
{
    return mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS || mode == ICMODE_DRAW;
}

std::vector<uint8_t> blockOf(const BITMAPINFOHEADER* f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return std::vector<uint8_t>(p, p + std::max<uint32_t>(f->biSize, sizeof(BITMAPINFOHEADER)));
}

const codec::CompressorDescription* findCompressor(uint32_t fcc, const codec::Backend** backend)
{
    for (const codec::Backend* b : codec::Backends())
        for (const codec::CompressorDescription& d : b->compressors())
            if (codec::SameFourCC(d.fccHandler, fcc)) {
                *backend = b;
                return &d;
            }
    return nullptr;
}

std::unique_ptr<CodecInstance> openCompressor(uint32_t fcc)
{
    const codec::Backend* backend = nullptr;
    const codec::CompressorDescription* d = findCompressor(fcc, &backend);
    if (!d)
        return nullptr;
    auto inst = std::make_unique<CodecInstance>();
    inst->compressor = backend->openCompressor(d->fccHandler);
    if (!inst->compressor)
        return nullptr;
    inst->fccHandler = d->fccHandler;
    inst->mode = ICMODE_COMPRESS;
    inst->backend = backend;
    inst->description = d;
    inst->options = codec::DefaultOptions(*d);
    return inst;
}

// Opens (or keeps) the instance's decoder for frames of `format`.
bool prepareDecoder(CodecInstance* inst, const BITMAPINFOHEADER* format)
{
    if (!format || format->biSize < sizeof(BITMAPINFOHEADER))
        return false;
    std::vector<uint8_t> block = blockOf(format);
    if (inst->decompressor && block == inst->decoderFormat)
        return true;
    const codec::Backend* b = codec::DecoderBackend(format->biCompression);
    if (!b)
        return false;
    auto d = b->openDecompressor(*format);
    if (!d)
        return false;
    inst->decompressor = std::move(d);
    inst->decoderFormat = std::move(block);
    inst->backend = b;
    return true;
}

// Formats a decompressor writes: uncompressed, as large as the input.
bool acceptableOutput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    if (!out)
        return true;
    return codec::IsUncompressed(*out) && out->biWidth == in->biWidth &&
           std::llabs(static_cast<int64_t>(out->biHeight)) == std::llabs(static_cast<int64_t>(in->biHeight));
}

bool sameOutputFormat(const std::vector<uint8_t>& expected, const BITMAPINFO* given)
{
    const BITMAPINFOHEADER& g = given->bmiHeader;
    if (g.biSize != expected.size())
        return false;
    BITMAPINFOHEADER e;
    std::memcpy(&e, expected.data(), sizeof e);
    return g.biWidth == e.biWidth && g.biHeight == e.biHeight && g.biCompression == e.biCompression &&
           g.biBitCount == e.biBitCount &&
           std::memcmp(reinterpret_cast<const uint8_t*>(given) + sizeof e, expected.data() + sizeof e,
                       expected.size() - sizeof e) == 0;
}

void copyText(char* dst, size_t size, const std::string& text)
{
    std::strncpy(dst, text.c_str(), size - 1);
    dst[size - 1] = '\0';
}

void fillInfo(const codec::CompressorDescription& d, const codec::Backend& b, ICINFO* info)
{
    *info = ICINFO{};
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = d.fccHandler;
    info->dwFlags = (d.defaultQuality >= 0 ? uint32_t{VIDCF_QUALITY} : 0u) |
                    (d.temporal ? uint32_t{VIDCF_TEMPORAL} : 0u) | (d.lossless ? uint32_t{VIDCF_LOSSLESS} : 0u);
    info->dwVersion = 1;
    info->dwVersionICM = 0x0104;
    copyText(info->szName, sizeof info->szName, d.name);
    copyText(info->szDescription, sizeof info->szDescription, d.description);
    copyText(info->szDriver, sizeof info->szDriver, b.name);
}

intptr_t compressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2)
{
    const auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
    switch (message) {
    case ICM_GETSTATE: {
        const std::vector<uint8_t> state = codec::SaveState(*inst->description, inst->options);
        if (p1 == 0)
            return static_cast<intptr_t>(state.size());
        if (p2 < static_cast<intptr_t>(state.size()))
            return ICERR_BADSIZE;
        std::memcpy(reinterpret_cast<void*>(p1), state.data(), state.size());
        return static_cast<intptr_t>(state.size());
    }
    case ICM_SETSTATE:
        if (p1 == 0) {
            inst->options = codec::DefaultOptions(*inst->description);
            return 0;
        }
        if (p2 <= 0 ||
            !codec::LoadState(*inst->description, reinterpret_cast<const uint8_t*>(p1), static_cast<size_t>(p2),
                              &inst->options))
            return 0;
        return p2;
    case ICM_CONFIGURE:
        if (inst->description->options.empty())
            return ICERR_UNSUPPORTED;
        if (p1 == -1)
            return ICERR_OK;
        return ConfigureCompressorOptions(reinterpret_cast<HWND>(p1), *inst->description, &inst->options)
                   ? ICERR_OK
                   : ICERR_ABORT;
    case ICM_GETDEFAULTQUALITY:
        if (inst->description->defaultQuality < 0)
            return ICERR_UNSUPPORTED;
        if (p1)
            *reinterpret_cast<int32_t*>(p1) = inst->description->defaultQuality;
        return ICERR_OK;
    case ICM_COMPRESS_QUERY: {
        if (!in)
            return ICERR_BADPARAM;
        const std::vector<uint8_t> f = inst->compressor->outputFormat(*in, inst->options);
        if (f.empty())
            return ICERR_BADFORMAT;
        if (p2 && !sameOutputFormat(f, reinterpret_cast<const BITMAPINFO*>(p2)))
            return ICERR_BADFORMAT;
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_FORMAT: {
        if (!in)
            return ICERR_BADPARAM;
        const std::vector<uint8_t> f = inst->compressor->outputFormat(*in, inst->options);
        if (f.empty())
            return ICERR_BADFORMAT;
        if (p2 == 0)
            return static_cast<intptr_t>(f.size());
        std::memcpy(reinterpret_cast<void*>(p2), f.data(), f.size());
        return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
        if (!in)
            return 0;
        return static_cast<intptr_t>(inst->compressor->maxFrameSize(*in, inst->options));
    default: return ICERR_UNSUPPORTED;
    }
}

RECT rectOf(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

bool paintLast(CodecInstance* inst)
{
    codec::Picture p;
    if (!inst->decompressor->lastPicture(&p))
        return false;
    const RECT& d = inst->destination;
    RECT s = inst->source;
    if (s.right <= s.left || s.bottom <= s.top)
        s = rectOf(0, 0, p.width, p.height);
    return inst->painter.paint(inst->window, d.left, d.top, d.right - d.left, d.bottom - d.top, p, s.left, s.top,
                               s.right - s.left, s.bottom - s.top);
}

intptr_t decompressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2)
{
    const auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
    const auto* out = reinterpret_cast<const BITMAPINFOHEADER*>(p2);
    switch (message) {
    case ICM_DECOMPRESS_QUERY:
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
        f.biHeight = static_cast<int32_t>(std::llabs(static_cast<int64_t>(in->biHeight)));
        f.biPlanes = 1;
        f.biBitCount = 24;
        f.biCompression = BI_RGB;
        f.biSizeImage = codec::FrameBytes(f);
        std::memcpy(reinterpret_cast<void*>(p2), &f, sizeof f);
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_BEGIN:
        if (!in || !out || !acceptableOutput(in, out) || !prepareDecoder(inst, in))
            return ICERR_BADFORMAT;
        inst->outputFormat = *out;
        return ICERR_OK;
    case ICM_DECOMPRESS: {
        const auto* d = reinterpret_cast<const ICDECOMPRESS*>(p1);
        if (!d || !d->lpbiInput || !d->lpbiOutput || !prepareDecoder(inst, d->lpbiInput) ||
            !acceptableOutput(d->lpbiInput, d->lpbiOutput))
            return ICERR_BADFORMAT;
        codec::Picture picture;
        const int got = inst->decompressor->decode(d->lpInput, d->lpbiInput->biSizeImage, &picture);
        if (got < 0)
            return ICERR_ERROR;
        if (got == 0 || (d->dwFlags & ICDECOMPRESS_HURRYUP))
            return ICERR_OK;
        codec::Picture target;
        uint32_t palette[256];
        if (!d->lpOutput || !codec::DescribeFrame(*d->lpbiOutput, d->lpOutput, &target, palette))
            return ICERR_BADPARAM;
        return inst->converter.convert(picture, target) ? ICERR_OK : ICERR_ERROR;
    }
    case ICM_DECOMPRESS_END: return ICERR_OK;
    case ICM_DRAW_BEGIN: {
        const auto* b = reinterpret_cast<const ICDRAWBEGIN*>(p1);
        if (!b || !b->lpbi || !prepareDecoder(inst, b->lpbi))
            return ICERR_BADFORMAT;
        if (!b->hwnd)
            return ICERR_BADPARAM;
        if (b->dwFlags & ICDRAW_QUERY)
            return ICERR_OK;
        const int w = b->lpbi->biWidth;
        const int h = static_cast<int>(std::llabs(static_cast<int64_t>(b->lpbi->biHeight)));
        inst->window = b->hwnd;
        inst->destination = rectOf(b->xDst, b->yDst, b->dxDst > 0 ? b->dxDst : w, b->dyDst > 0 ? b->dyDst : h);
        inst->source = rectOf(b->xSrc, b->ySrc, b->dxSrc > 0 ? b->dxSrc : w, b->dySrc > 0 ? b->dySrc : h);
        inst->drawing = true;
        return ICERR_OK;
    }
    case ICM_DRAW: {
        const auto* d = reinterpret_cast<const ICDRAW*>(p1);
        if (!inst->drawing || !d)
            return ICERR_ERROR;
        if (d->cbData == 0) {
            paintLast(inst);
            return ICERR_OK;
        }
        codec::Picture picture;
        // A damaged frame leaves the last picture on screen; the stream goes on.
        if (inst->decompressor->decode(d->lpData, d->cbData, &picture) > 0 &&
            !(d->dwFlags & (ICDRAW_HURRYUP | ICDRAW_PREROLL)))
            paintLast(inst);
        return ICERR_OK;
    }
    case ICM_DRAW_START:
    case ICM_DRAW_STOP: return ICERR_OK;
    case ICM_DRAW_FLUSH:
        if (inst->decompressor)
            inst->decompressor->flush();
        return ICERR_OK;
    case ICM_DRAW_END:
        inst->drawing = false;
        return ICERR_OK;
    case ICM_DRAW_WINDOW:
        if (p1)
            inst->screen = *reinterpret_cast<const RECT*>(p1);
        return ICERR_OK;
    case ICM_GETBUFFERSWANTED:
        if (!p1 || !inst->decompressor)
            return ICERR_UNSUPPORTED;
        *reinterpret_cast<uint32_t*>(p1) = static_cast<uint32_t>(inst->decompressor->delay());
        return ICERR_OK;
    default: return ICERR_UNSUPPORTED;
    }
}

} // namespace

bool ICInfo(uint32_t fccType, uint32_t index, ICINFO* info)
{
    if (!info || !codec::SameFourCC(fccType, ICTYPE_VIDEO))
        return false;
    for (const codec::Backend* b : codec::Backends()) {
        const auto& list = b->compressors();
        if (index < list.size()) {
            fillInfo(list[index], *b, info);
            return true;
        }
        index -= static_cast<uint32_t>(list.size());
    }
    return false;
}

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode)
{
    if (!codec::SameFourCC(fccType, ICTYPE_VIDEO))
        return nullptr;
    if (mode == ICMODE_COMPRESS || mode == ICMODE_QUERY) {
        auto inst = openCompressor(fccHandler);
        return inst ? adopt(std::move(inst)) : nullptr;
    }
    if (isDecompressMode(mode)) {
        const codec::Backend* b = codec::DecoderBackend(fccHandler);
        if (!b)
            return nullptr;
        auto inst = std::make_unique<CodecInstance>();
        inst->fccHandler = fccHandler;
        inst->mode = mode;
        inst->backend = b;
        return adopt(std::move(inst));
    }
    return nullptr;
}

HIC ICLocate(uint32_t fccType, uint32_t fccHandler, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
             uint32_t mode)
{
    if (!codec::SameFourCC(fccType, ICTYPE_VIDEO) || !in || in->biSize < sizeof(BITMAPINFOHEADER))
        return nullptr;
    if (isDecompressMode(mode)) {
        if (!acceptableOutput(in, out))
            return nullptr;
        for (uint32_t fcc : {fccHandler, in->biCompression}) {
            if (fcc == 0)
                continue; // uncompressed RGB: drawn as it is
            HIC h = ICOpen(fccType, fcc, mode);
            if (!h)
                continue;
            if (prepareDecoder(h, in))
                return h;
            ICClose(h);
        }
        return nullptr;
    }
    if (mode != ICMODE_COMPRESS)
        return nullptr;
    auto accepts = [&](HIC h) {
        return ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(out)) ==
               ICERR_OK;
    };
    if (fccHandler) {
        if (HIC h = ICOpen(fccType, fccHandler, mode)) {
            if (accepts(h))
                return h;
            ICClose(h);
        }
    }
    ICINFO info;
    for (uint32_t i = 0; ICInfo(fccType, i, &info); ++i) {
        HIC h = ICOpen(fccType, info.fccHandler, mode);
        if (!h)
            continue;
        if (accepts(h))
            return h;
        ICClose(h);
    }
    return nullptr;
}

intptr_t ICClose(HIC hic)
{
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        if (!hic || !handles().erase(hic))
            return ICERR_BADHANDLE;
    }
    delete hic;
    return ICERR_OK;
}

intptr_t ICSendMessage(HIC hic, uint32_t message, intptr_t p1, intptr_t p2)
{
    if (!isLive(hic))
        return ICERR_BADHANDLE;
    if (message == ICM_GETINFO) {
        auto* info = reinterpret_cast<ICINFO*>(p1);
        if (!info || p2 < static_cast<intptr_t>(sizeof(ICINFO)))
            return 0;
        if (hic->description) {
            fillInfo(*hic->description, *hic->backend, info);
        } else {
            *info = ICINFO{};
            info->dwSize = sizeof(ICINFO);
            info->fccType = ICTYPE_VIDEO;
            info->fccHandler = hic->fccHandler;
            copyText(info->szDriver, sizeof info->szDriver, hic->backend ? hic->backend->name : "");
        }
        return sizeof(ICINFO);
    }
    if (hic->compressor)
        return compressMessage(hic, message, p1, p2);
    return decompressMessage(hic, message, p1, p2);
}

// ---------------------------------------------------------------- sequences

void ICCompressorFree(COMPVARS* vars)
{
    if (!vars)
        return;
    if (vars->hic) {
        ICClose(vars->hic);
        vars->hic = nullptr;
    }
    for (void** block : {reinterpret_cast<void**>(&vars->lpbiIn), reinterpret_cast<void**>(&vars->lpbiOut),
                         &vars->lpBitsOut, &vars->lpBitsPrev, &vars->lpState}) {
        VirtualFree(*block);
        *block = nullptr;
    }
    vars->cbState = 0;
}

bool ICSeqCompressFrameStart(COMPVARS* vars, const BITMAPINFO* inputFormat)
{
    if (!vars || !inputFormat || !isLive(vars->hic) || !vars->hic->compressor)
        return false;
    CodecInstance* inst = vars->hic;
    const BITMAPINFOHEADER& in = inputFormat->bmiHeader;
    const std::vector<uint8_t> expected = inst->compressor->outputFormat(in, inst->options);
    if (expected.empty())
        return false;
    if (vars->lpbiOut) {
        // Headers were written with this format: frames must match it.
        if (!sameOutputFormat(expected, vars->lpbiOut))
            return false;
    } else {
        auto* block = static_cast<BITMAPINFO*>(VirtualAlloc(expected.size()));
        if (!block)
            return false;
        std::memcpy(block, expected.data(), expected.size());
        vars->lpbiOut = block;
    }
    if (!inst->compressor->begin(in, inst->options, vars->lQ, vars->lKey))
        return false;
    inst->sequenceRunning = true;
    vars->lFrame = 0;
    vars->lKeyCount = 0;
    return true;
}

void* ICSeqCompressFrame(COMPVARS* vars, uint32_t flags, const void* bits, int* key, int32_t* size)
{
    if (!vars || !bits || !isLive(vars->hic) || !vars->hic->sequenceRunning)
        return nullptr;
    const bool force =
        vars->lFrame == 0 || (flags & ICCOMPRESS_KEYFRAME) || (vars->lKey > 0 && vars->lKeyCount >= vars->lKey);
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    bool isKey = false;
    if (!vars->hic->compressor->compress(bits, force, &data, &bytes, &isKey))
        return nullptr;
    vars->lKeyCount = isKey ? 1 : vars->lKeyCount + 1;
    ++vars->lFrame;
    if (key)
        *key = isKey ? 1 : 0;
    if (size)
        *size = static_cast<int32_t>(bytes);
    return const_cast<uint8_t*>(data);
}

void ICSeqCompressFrameEnd(COMPVARS* vars)
{
    if (!vars || !isLive(vars->hic) || !vars->hic->compressor)
        return;
    vars->hic->compressor->end();
    vars->hic->sequenceRunning = false;
}
