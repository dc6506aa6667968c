// The compress half of the compression manager: opening a compressor by
// FOURCC, its option values, state bytes and output format, and sequence
// compression over COMPVARS.
#include <cstring>

#include "platform/codec/codec_dialogs.h"
#include "platform/codec/codec_state.h"
#include "platform/codec/vfw_instance.h"
#include "platform/kernel/kernel.h"

using namespace vfw_detail;

namespace {

// Opens compressors by FOURCC, answers their messages and runs a sequence of frames through them.
// An instance starts with its description's default options, which ICM_SETSTATE and ICM_CONFIGURE
// change. The output format is worked out from those options at each request, so state has to be
// set before a format is asked for or a sequence started. A sequence goes through
// ICSeqCompressFrameStart, ICSeqCompressFrame for each picture and ICSeqCompressFrameEnd, with its
// counters in COMPVARS and a running flag in the instance.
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

// Compares the fields that decide how packets are read, then every byte after the header. Other
// header fields, such as biSizeImage, may differ. `expected` must hold at least a whole header.
bool sameOutputFormat(const std::vector<uint8_t>& expected, const BITMAPINFO* given)
{
    const BITMAPINFOHEADER& g = given->bmiHeader;
    // biSize counts the extradata too, so this also makes the memcmp below stay within both
    // blocks: with 48 expected bytes, 8 are compared after the 40-byte header.
    if (g.biSize != expected.size())
        return false;
    BITMAPINFOHEADER e;
    std::memcpy(&e, expected.data(), sizeof e);
    return g.biWidth == e.biWidth && g.biHeight == e.biHeight && g.biCompression == e.biCompression &&
           g.biBitCount == e.biBitCount &&
           std::memcmp(reinterpret_cast<const uint8_t*>(given) + sizeof e, expected.data() + sizeof e,
                       expected.size() - sizeof e) == 0;
}

} // namespace

namespace vfw_detail {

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
    // The description's spelling of the FOURCC is kept, not the caller's, which may differ in
    // case.
    inst->fccHandler = d->fccHandler;
    inst->mode = ICMODE_COMPRESS;
    inst->backend = backend;
    // A pointer into the backend's list, not a copy: the list must outlive the instance and must
    // not move.
    inst->description = d;
    inst->options = codec::DefaultOptions(*d);
    return inst;
}

intptr_t compressMessage(CodecInstance* inst, uint32_t message, intptr_t p1, intptr_t p2)
{
    const auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
    switch (message) {
    case ICM_GETSTATE: {
        const std::vector<uint8_t> state = codec::SaveState(*inst->description, inst->options);
        // A null buffer only asks for the size. Callers ask first, allocate, then call again;
        // options changed in between can change the size.
        if (p1 == 0)
            return static_cast<intptr_t>(state.size());
        if (p2 < static_cast<intptr_t>(state.size()))
            return ICERR_BADSIZE;
        std::memcpy(reinterpret_cast<void*>(p1), state.data(), state.size());
        return static_cast<intptr_t>(state.size());
    }
    case ICM_SETSTATE:
        // A null state puts the default options back. The answer is 0 because no bytes were taken.
        if (p1 == 0) {
            inst->options = codec::DefaultOptions(*inst->description);
            return 0;
        }
        if (p2 <= 0 || !codec::LoadState(*inst->description, reinterpret_cast<const uint8_t*>(p1),
                                         static_cast<size_t>(p2), &inst->options))
            return 0;
        return p2;
    case ICM_CONFIGURE:
        if (inst->description->options.empty())
            return ICERR_UNSUPPORTED;
        // An owner of -1 only asks whether there is something to configure, and no dialog is
        // shown.
        if (p1 == -1)
            return ICERR_OK;
        return ConfigureCompressorOptions(reinterpret_cast<HWND>(p1), *inst->description, &inst->options) ? ICERR_OK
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
        // An empty format is how the backend says it does not take this input with the current
        // options.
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
        // The message has no room for a buffer size, so the caller must have allocated what the
        // size request returned, under the same options.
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

} // namespace vfw_detail

// ---------------------------------------------------------------- sequences

void ICCompressorFree(COMPVARS* vars)
{
    if (!vars)
        return;
    if (vars->hic) {
        // The result is ignored: a handle already closed elsewhere is refused by ICClose, and the
        // pointer is cleared all the same.
        ICClose(vars->hic);
        vars->hic = nullptr;
    }
    // The addresses of the pointers are listed, not their values, so that each can be set null in
    // the record once its block is freed.
    for (void** block : {reinterpret_cast<void**>(&vars->lpbiIn), reinterpret_cast<void**>(&vars->lpbiOut),
                         &vars->lpBitsOut, &vars->lpBitsPrev, &vars->lpState}) {
        VirtualFree(*block);
        *block = nullptr;
    }
    vars->cbState = 0;
}

bool ICSeqCompressFrameStart(COMPVARS* vars, const BITMAPINFO* inputFormat)
{
    // isLive has to come before the compressor is looked at, since the record may still hold a
    // closed handle.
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
        // Stored before begin runs: if begin fails, the block stays with the record, and a later
        // start checks its format against it.
        vars->lpbiOut = block;
    }
    if (!inst->compressor->begin(in, inst->options, vars->lQ, vars->lKey))
        return false;
    // Set only once begin has succeeded; ICSeqCompressFrame refuses to run without it.
    inst->sequenceRunning = true;
    vars->lFrame = 0;
    vars->lKeyCount = 0;
    return true;
}

void* ICSeqCompressFrame(COMPVARS* vars, uint32_t flags, const void* bits, int* key, int32_t* size)
{
    if (!vars || !bits || !isLive(vars->hic) || !vars->hic->sequenceRunning)
        return nullptr;
    // lKeyCount is the number of frames since the last key frame, that one included. With lKey 3,
    // the counts before frames 1, 2 and 3 are 1, 2 and 3, so frames 0, 3 and 6 are forced.
    const bool force = vars->lFrame == 0 || (flags & ICCOMPRESS_KEYFRAME) ||
                       (vars->lKey > 0 && vars->lKeyCount >= vars->lKey);
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    bool isKey = false;
    // A failure returns before the counters move, so the next call asks for a key frame under the
    // same conditions.
    if (!vars->hic->compressor->compress(bits, force, &data, &bytes, &isKey))
        return nullptr;
    // The compressor's answer counts, not the request: a key frame it made on its own starts the
    // interval again.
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
    // Further frames are refused until a new start. The handle and lpbiOut stay for
    // ICCompressorFree.
    vars->hic->sequenceRunning = false;
}
