// Compressor state bytes come back from the settings file as hex: whatever
// they hold, every compressor either takes them or refuses them, and a
// taken state reads back as a valid one.
//
// Input: a mode byte, then the state. A mutated state almost never keeps
// its checksum, so with an odd mode the target puts the right CRC-32 after
// the bytes, and the parser's checks below the checksum are reached; with
// an even mode the bytes go in as they are.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/codec/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> given(data + 1, data + size);
    if (data[0] & 1) {
        const uint32_t crc = Crc32(given.data(), given.size());
        for (int i = 0; i < 4; ++i)
            given.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    // Exactly as many bytes as the state has, so a sanitizer sees a read
    // past its end.
    std::vector<uint8_t> bytes(given);

    ICINFO info;
    for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        HIC h = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
        if (!h)
            continue;
        const intptr_t taken = ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(bytes.data()),
                                             static_cast<intptr_t>(bytes.size()));
        if (taken != 0 && taken != static_cast<intptr_t>(bytes.size()))
            std::abort();
        const intptr_t n = ICSendMessage(h, ICM_GETSTATE, 0, 0);
        std::vector<uint8_t> state(static_cast<size_t>(n));
        ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<intptr_t>(state.data()), n);
        if (ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(state.data()), n) != n)
            std::abort();
        ICClose(h);
    }
    return 0;
}
