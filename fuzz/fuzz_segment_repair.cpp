// The start-up repair of a segment file over arbitrary bytes: whatever the
// file holds it is repaired, removed or left alone, never a crash, a hang or
// a read past a buffer; a repaired file is finished (its sizes tell its
// length, a second pass leaves it alone). The first byte chooses the file:
// even, the input is the whole file; odd, the rest follows a real header
// (with sound when bit 1 is set, an inter-frame codec when bit 2 is), so
// the chunk walk is what gets fuzzed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/avi_segments.h"
#include "state/app_state.h"
#include "capture/segment_repair.h"
#include "fuzz/fuzz_support.h"
#include "platform/capture/capture_driver.h"

namespace {

std::vector<uint8_t> headerFor(bool sound, bool inter)
{
    ResetAppState();
    static QuietResponder quiet(IDOK);
    InstallResponder(&quiet);
    auto* format = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFO)));
    format->bmiHeader = capture::MakeVideoHeader(inter ? FourCC("FMP4") : FourCC("YUY2"), 8, 2);
    app->settings.captureVideoFormat = format;
    app->capture.framePeriod = 40000;
    if (sound) {
        app->settings.waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
        *app->settings.waveFormat = capture::MakePcmFormat(8000, 16, 2);
        app->settings.waveFormatSize = sizeof(WAVEFORMATEX);
        app->stateFlags.Set(SF_AUDIO);
    }
    if (BuildAviHeader() != 0)
        std::abort();
    std::vector<uint8_t> header(app->capture.aviHeader, app->capture.aviHeader + AviHeaderSize);
    VirtualFree(app->settings.waveFormat);
    app->settings.waveFormat = nullptr;
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    return header;
}

uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= s.size())
        std::memcpy(&v, s.data() + at, 4);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OffscreenApplication();
    static const std::string path = ScratchFile("keldar-fuzz-repair-");
    static const std::vector<uint8_t> headers[4] = {headerFor(false, false), headerFor(true, false),
                                                    headerFor(false, true), headerFor(true, true)};
    std::vector<uint8_t> file;
    if (size > 0 && (data[0] & 1)) {
        file = headers[(data[0] >> 1) & 3];
        file.insert(file.end(), data + 1, data + size);
    } else {
        file.assign(data, data + size);
    }
    if (!PutInFile(path, file.data(), file.size()))
        return 0;

    const RepairResult r = RepairSegmentFile(path);
    if (r.kind == RepairResult::Repaired) {
        std::string repaired;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                repaired.append(buffer, n);
            std::fclose(f);
        }
        const uint32_t movi = 2044 + le32(repaired, 2040);
        if (le32(repaired, 4) != repaired.size() - 8 || repaired.compare(movi, 4, "idx1") != 0 ||
            le32(repaired, movi + 4) != 16u * r.chunks || RepairSegmentFile(path).kind != RepairResult::Untouched)
            std::abort();
    }
    // A removed file is gone; the next input writes a new one.
    return 0;
}
