// What a segment file holds, from its own index: the report's figures are
// those of the files, whatever the capture believed it wrote. Every size
// read is checked against the file before it is used.
#include "capture/segment_figures.h"

#include <algorithm>
#include <cstring>

#include "app/app_state.h"
#include "capture/segment_repair.h"
#include "platform/riff.h"

SegmentFigures ReadSegmentFigures(const std::string& name)
{
    SegmentFigures f;
    const HANDLE file = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE)
        return f;
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    const int64_t size = GetFileSize(file);
    const ReadAt read = [file](uint64_t offset, void* into, uint32_t bytes) {
        uint32_t got = 0;
        return SetFilePointer(file, static_cast<int64_t>(offset), FILE_BEGIN) == static_cast<int64_t>(offset) &&
               ReadFile(file, into, bytes, &got) && got == bytes;
    };
    uint8_t header[AviHeaderSize];
    SegmentLayout layout;
    if (size < AviHeaderSize || !read(0, header, AviHeaderSize) || !ReadSegmentLayout(header, &layout, nullptr))
        return f;
    f.readable = true;
    f.bytes = static_cast<uint64_t>(size);
    auto count = [&](uint32_t ckid, uint32_t length) {
        if (ckid == FourCC("00db")) {
            f.frames += 1;
            f.emptyFrames += length == 0 ? 1 : 0;
        } else if (ckid == FourCC("01wb")) {
            f.samples += length / layout.blockAlign;
        }
    };
    f.finished = !layout.unfinished && LoadLE32(header + 4) == static_cast<uint64_t>(size) - 8;
    if (f.finished) {
        // The index follows the movi list; every size is checked against
        // the file before it is used.
        const uint64_t indexAt = static_cast<uint64_t>(MoviListOffset) + 8 +
                                 PadToEven(LoadLE32(header + MoviListOffset + 4));
        uint8_t idx[8];
        if (LoadLE32(header + MoviListOffset + 4) < 4 || indexAt + 8 > static_cast<uint64_t>(size) ||
            !read(indexAt, idx, 8) || std::memcmp(idx, "idx1", 4) != 0)
            return f; // a segment without a chunk has no index
        const uint64_t entries = LoadLE32(idx + 4) / sizeof(AVIINDEXENTRY);
        if (indexAt + 8 + entries * sizeof(AVIINDEXENTRY) > static_cast<uint64_t>(size)) {
            f.finished = false;
            return f;
        }
        AVIINDEXENTRY block[512];
        for (uint64_t done = 0; done < entries;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(entries - done, 512));
            if (!read(indexAt + 8 + done * sizeof(AVIINDEXENTRY), block, n * sizeof(AVIINDEXENTRY))) {
                f.readable = false;
                return f;
            }
            for (uint32_t i = 0; i < n; ++i)
                count(block[i].ckid, block[i].dwChunkLength);
            done += n;
        }
        return f;
    }
    ScanSegmentChunks(read, static_cast<uint64_t>(size), layout, [&](const ScannedChunk& c) {
        count(c.kind == INDEX_AUDIO ? FourCC("01wb") : FourCC("00db"), c.size);
    });
    return f;
}
