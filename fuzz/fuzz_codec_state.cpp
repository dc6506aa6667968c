// Compressor state bytes come back from the settings file as hex: whatever
// they hold, every compressor either takes them or refuses them, and a
// taken state reads back as a valid one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/codec/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ICINFO info;
    for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        HIC h = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
        if (!h)
            continue;
        const intptr_t taken = ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<intptr_t>(data),
                                             static_cast<intptr_t>(size));
        if (taken != 0 && taken != static_cast<intptr_t>(size))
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
