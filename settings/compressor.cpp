// The held video compressor and audio format. The compressor is always
// reopened by us in compress mode and handed the state its chooser instance
// had, so settings made in its own configuration dialog carry over.
#include "settings/compressor.h"

#include <cstring>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "platform/audio/acm.h"
#include "platform/capture/capture.h"

namespace {

void freeSnapshotBuffers(COMPVARS* s, const COMPVARS* takenOverBy)
{
    if (s->lpbiOut && !(takenOverBy && takenOverBy->lpbiOut == s->lpbiOut))
        VirtualFree(s->lpbiOut);
    s->lpbiOut = nullptr;
    VirtualFree(s->lpState);
    s->lpState = nullptr;
    s->cbState = 0;
}

// The compressor's output format for the capture format and its state, in
// blocks of their own in `snapshot`. False when it refuses the capture
// format or a block cannot be had; what was allocated is left in
// `snapshot` for the caller to free.
bool copyFormatAndState(const COMPVARS& source, COMPVARS* snapshot)
{
    const auto in = reinterpret_cast<intptr_t>(app->settings.captureVideoFormat);
    const intptr_t n = ICSendMessage(source.hic, ICM_COMPRESS_GET_FORMAT, in, 0);
    // A compressor that refuses the capture format cannot be carried
    // over either: it goes the way of one without memory.
    if (n < static_cast<intptr_t>(sizeof(BITMAPINFOHEADER)))
        return false;
    snapshot->lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
    if (!snapshot->lpbiOut || ICSendMessage(source.hic, ICM_COMPRESS_GET_FORMAT, in,
                                            reinterpret_cast<intptr_t>(snapshot->lpbiOut)) != ICERR_OK)
        return false;
    const intptr_t m = ICSendMessage(source.hic, ICM_GETSTATE, 0, 0);
    snapshot->cbState = m > 0 ? static_cast<int32_t>(m) : 0;
    if (snapshot->cbState <= 0)
        return true;
    snapshot->lpState = VirtualAlloc(static_cast<size_t>(snapshot->cbState));
    if (!snapshot->lpState)
        return false;
    ICSendMessage(source.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(snapshot->lpState), snapshot->cbState);
    return true;
}

// The held compressor is closed; one the chooser handed over is freed as
// the chooser's own.
void giveUp(COMPVARS* source)
{
    if (source == &app->settings.compressor)
        CloseCompressor();
    else
        ICCompressorFree(source);
    *source = COMPVARS{};
}

} // namespace

int FetchCaptureFormat()
{
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    app->settings.captureVideoFormatSize = 0;
    const uint32_t size = capGetVideoFormatSize(app->captureWindow);
    auto* block = size ? static_cast<BITMAPINFO*>(VirtualAlloc(size)) : nullptr;
    if (!block || capGetVideoFormat(app->captureWindow, block, size) == 0) {
        VirtualFree(block);
        ShowMessage(app->mainWindow, "You must choose the video format first!", "Information", MB_ICONERROR);
        return -1;
    }
    app->settings.captureVideoFormat = block;
    app->settings.captureVideoFormatSize = size;
    return 0;
}

void CloseCompressor()
{
    COMPVARS& c = app->settings.compressor;
    if (!c.hic)
        return;
    ICClose(c.hic);
    VirtualFree(c.lpbiOut);
    c = COMPVARS{};
}

void SnapshotCompressor(COMPVARS* source, COMPVARS* snapshot)
{
    *snapshot = *source;
    snapshot->hic = nullptr;
    snapshot->lpbiOut = nullptr;
    snapshot->lpState = nullptr;
    snapshot->cbState = 0;
    if (!source->hic) {
        *snapshot = COMPVARS{};
        return;
    }
    if (copyFormatAndState(*source, snapshot))
        return;
    // Without memory for its format or state the compressor cannot be
    // carried over: give it up, which yields an empty snapshot.
    VirtualFree(snapshot->lpbiOut);
    VirtualFree(snapshot->lpState);
    giveUp(source);
    *snapshot = COMPVARS{};
}

bool ReopenCompressor(COMPVARS* snapshot)
{
    COMPVARS& c = app->settings.compressor;
    c = COMPVARS{};
    if (snapshot->fccType == 0)
        return true;
    HIC hic = ICOpen(snapshot->fccType, snapshot->fccHandler, ICMODE_COMPRESS);
    if (!hic)
        return true;
    if (snapshot->cbState != 0 &&
        ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<intptr_t>(snapshot->lpState), snapshot->cbState) == 0) {
        ICClose(hic);
        return false;
    }
    // Every field the system does not set stays 0, the data rate included.
    c.cbSize = CompVarsSize;
    c.dwFlags = ICMF_COMPVARS_VALID;
    c.hic = hic;
    c.fccType = snapshot->fccType;
    c.fccHandler = snapshot->fccHandler;
    c.lKey = snapshot->lKey;
    c.lQ = snapshot->lQ;
    c.lpbiOut = snapshot->lpbiOut;
    snapshot->lpbiOut = nullptr;
    return true;
}

int FitCompressorToFormat()
{
    COMPVARS& c = app->settings.compressor;
    if (!c.hic || !app->settings.captureVideoFormat)
        return 0;
    const auto in = reinterpret_cast<intptr_t>(app->settings.captureVideoFormat);
    const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, 0);
    auto* out = n >= static_cast<intptr_t>(sizeof(BITMAPINFOHEADER))
                    ? static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)))
                    : nullptr;
    if (!out || ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, reinterpret_cast<intptr_t>(out)) != ICERR_OK) {
        VirtualFree(out);
        ICINFO info;
        const bool named = ICSendMessage(c.hic, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info) > 0;
        const BITMAPINFOHEADER& h = app->settings.captureVideoFormat->bmiHeader;
        ShowMessage(app->mainWindow,
                    "The video compressor " + std::string(named ? info.szName : "chosen") +
                        " cannot compress the video format " + std::to_string(h.biWidth) + "x" +
                        std::to_string(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight) +
                        "! Choose another compressor, none, or another video format.",
                    "Format error", MB_ICONERROR);
        return -1;
    }
    VirtualFree(c.lpbiOut);
    c.lpbiOut = out;
    return 0;
}

int ChooseVideoFormat()
{
    HWND cw = app->captureWindow;
    const uint32_t size = capGetVideoFormatSize(cw);
    std::vector<uint8_t> previous(size);
    const bool hadFormat = size && capGetVideoFormat(cw, reinterpret_cast<BITMAPINFO*>(previous.data()), size);
    if (!capDlgVideoFormat(cw) || !app->settings.compressor.hic)
        return 0;
    int result = 0;
    if (FetchCaptureFormat() != 0 || FitCompressorToFormat() != 0) {
        // The compressor stays as chosen, and so does the format it was
        // chosen for.
        if (hadFormat)
            capSetVideoFormat(cw, reinterpret_cast<BITMAPINFO*>(previous.data()), size);
        result = -1;
    }
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    app->settings.captureVideoFormatSize = 0;
    return result;
}

int ChooseCompressor()
{
    if (FetchCaptureFormat() != 0)
        return -1;
    COMPVARS previous;
    SnapshotCompressor(&app->settings.compressor, &previous);
    CloseCompressor();

    COMPVARS choice{};
    if (previous.dwFlags & ICMF_COMPVARS_VALID) {
        choice.fccType = previous.fccType;
        choice.fccHandler = previous.fccHandler;
        choice.lKey = previous.lKey;
        choice.lDataRate = previous.lDataRate;
        choice.lQ = previous.lQ;
        // The chooser's instance of the same compressor starts from the
        // previous state, so confirming without opening its configuration
        // keeps the settings made there. The chooser only reads it.
        choice.lpState = previous.lpState;
        choice.cbState = previous.cbState;
    } else {
        choice.lQ = ICQUALITY_HIGH;
    }
    choice.cbSize = CompVarsSize;
    choice.dwFlags = ICMF_COMPVARS_VALID;

    const bool confirmed = ICCompressorChoose(app->mainWindow, ICMF_CHOOSE_KEYFRAME | ICMF_CHOOSE_DATARATE,
                                              app->settings.captureVideoFormat, nullptr, &choice, nullptr);
    choice.lpState = nullptr; // previous's, freed with it
    choice.cbState = 0;
    if (confirmed) {
        COMPVARS chosen;
        SnapshotCompressor(&choice, &chosen);
        ICCompressorFree(&choice);
        ReopenCompressor(&chosen);
        freeSnapshotBuffers(&previous, nullptr);
        freeSnapshotBuffers(&chosen, &app->settings.compressor);
    } else {
        ReopenCompressor(&previous);
        freeSnapshotBuffers(&previous, &app->settings.compressor);
    }
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    app->settings.captureVideoFormatSize = 0;
    return 0;
}

int ChooseAudioFormat()
{
    HWND cw = app->captureWindow;
    const uint32_t current = capGetAudioFormatSize(cw);
    uint32_t largest = 0;
    if (acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &largest) != MMSYSERR_NOERROR)
        return 0;
    const uint32_t size = current > largest ? current : largest;

    ACMFORMATCHOOSE choose;
    choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    choose.hwndOwner = app->mainWindow;
    choose.pszTitle = "Audio settings";

    auto* block = static_cast<WAVEFORMATEX*>(VirtualAlloc(size ? size : sizeof(WAVEFORMATEX)));
    if (!block)
        return -1;
    if (capGetAudioFormat(cw, block, size) == 0) {
        std::memset(block, 0, size);
        choose.fdwStyle = 0;
    }
    choose.pwfx = block;
    choose.cbwfx = size;
    if (acmFormatChoose(&choose) == MMSYSERR_NOERROR) {
        if (block->wFormatTag == WAVE_FORMAT_PCM) {
            VirtualFree(app->settings.waveFormat);
            app->settings.waveFormat = block;
            app->settings.waveFormatSize = size;
            capSetAudioFormat(cw, block, size);
            return 0;
        }
        ShowMessage(app->mainWindow, "Sorry, KELDAR currently only supports PCM wave formats!", "Format error",
                    MB_ICONERROR);
    }
    VirtualFree(block);
    return 0;
}
