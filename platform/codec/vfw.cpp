// The compression manager before any codec is plugged in: no compressor or
// decompressor is found, and DrawDib draws nothing.
#include "platform/codec/vfw.h"

HIC ICOpen(uint32_t, uint32_t, uint32_t) { return nullptr; }
HIC ICLocate(uint32_t, uint32_t, const BITMAPINFOHEADER*, const BITMAPINFOHEADER*, uint32_t) { return nullptr; }
intptr_t ICClose(HIC) { return ICERR_OK; }
intptr_t ICSendMessage(HIC, uint32_t, intptr_t, intptr_t) { return ICERR_UNSUPPORTED; }

bool ICCompressorChoose(HWND, uint32_t, const BITMAPINFO*, void*, COMPVARS*, const char*) { return false; }
void ICCompressorFree(COMPVARS* vars)
{
    if (vars && vars->hic) {
        ICClose(vars->hic);
        vars->hic = nullptr;
    }
}
bool ICSeqCompressFrameStart(COMPVARS*, const BITMAPINFO*) { return false; }
void* ICSeqCompressFrame(COMPVARS*, uint32_t, const void*, int*, int32_t*) { return nullptr; }
void ICSeqCompressFrameEnd(COMPVARS*) {}

HDRAWDIB DrawDibOpen() { return nullptr; }
bool DrawDibClose(HDRAWDIB) { return true; }
bool DrawDibBegin(HDRAWDIB, HWND, int, int, const BITMAPINFOHEADER*, int, int, uint32_t) { return false; }
uint32_t DrawDibRealize(HDRAWDIB, HWND, bool) { return 0; }
bool DrawDibDraw(HDRAWDIB, HWND, int, int, int, int, const BITMAPINFOHEADER*, const void*, int, int, int, int,
                 uint32_t)
{
    return false;
}
