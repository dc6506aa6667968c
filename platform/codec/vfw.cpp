// The compression manager: handles over the codec backends, the table of
// compressors ICInfo walks, and the search ICLocate makes. The compress and
// decompress halves of ICSendMessage live beside it.
#include "platform/codec/vfw.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/codec/vfw_instance.h"

using namespace vfw_detail;

namespace {

// Creates codec handles, keeps the set of those still open, and passes messages on to the compress
// or decompress half. ICOpen builds an instance and adopt enters it in the set; ICSendMessage
// looks a handle up there before following it, and ICClose takes it out before deleting it.
// ICLocate is built on these: it opens candidates, tests them against the given formats and closes
// those that fail. The mutex guards the set alone, not the instances in it.
std::mutex handlesMutex;
std::set<const CodecInstance*>& handles()
{
    static std::set<const CodecInstance*> live;
    return live;
}

bool isDecompressMode(uint32_t mode)
{
    return mode == ICMODE_DECOMPRESS || mode == ICMODE_FASTDECOMPRESS || mode == ICMODE_DRAW;
}

void copyText(char* dst, size_t size, const std::string& text)
{
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand:
    // a 16-byte szName keeps at most 15 characters.
    std::strncpy(dst, text.c_str(), size - 1);
    dst[size - 1] = '\0';
}

void fillInfo(const codec::CompressorDescription& d, const codec::Backend& b, ICINFO* info)
{
    *info = ICINFO{};
    info->dwSize = sizeof(ICINFO);
    info->fccType = ICTYPE_VIDEO;
    info->fccHandler = d.fccHandler;
    // A negative default quality means the compressor has none, the same test
    // ICM_GETDEFAULTQUALITY makes.
    info->dwFlags = (d.defaultQuality >= 0 ? uint32_t{VIDCF_QUALITY} : 0u) |
                    (d.temporal ? uint32_t{VIDCF_TEMPORAL} : 0u) | (d.lossless ? uint32_t{VIDCF_LOSSLESS} : 0u);
    info->dwVersion = 1;
    info->dwVersionICM = 0x0104;
    copyText(info->szName, sizeof info->szName, d.name);
    copyText(info->szDescription, sizeof info->szDescription, d.description);
    copyText(info->szDriver, sizeof info->szDriver, b.name);
}

} // namespace

namespace vfw_detail {

bool isLive(HIC hic)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    // The pointer is only looked up, not followed, so asking about a handle already closed is
    // allowed.
    return hic && handles().count(hic);
}

HIC adopt(std::unique_ptr<CodecInstance> instance)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    // Inserted before release: if the insertion throws, the unique_ptr still owns the instance and
    // frees it.
    handles().insert(instance.get());
    return instance.release();
}

} // namespace vfw_detail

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
        // The index runs on through the backends' lists. With lists of 3 and 2, index 4 becomes 1
        // here and picks the second list's last entry; index 5 becomes 2, then 0, and the loop
        // ends in false.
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
        // No decoder is opened yet, as the format of the frames is not known here; prepareDecoder
        // does that later.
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
        // The caller's handler is tried first, then the format's own FOURCC. Either way
        // prepareDecoder chooses the decoder by biCompression, and a handle returned from here
        // already has it open.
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
    // A named compressor that refuses the formats does not end the search: the loop below goes
    // through the whole table in ICInfo's order and takes the first that accepts.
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
        // Erasing doubles as the validity test: a second close finds nothing and gets
        // ICERR_BADHANDLE instead of deleting twice.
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
        // openCompressor sets the description; a decompressor has none, so its answer carries just
        // the handler and the driver name.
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
