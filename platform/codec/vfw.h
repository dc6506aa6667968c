#pragma once
// The video compression manager and DrawDib: compressors and decompressors
// found by FOURCC, the compressor chooser, sequence compression, the draw
// protocol of decompressors that draw themselves, and DrawDib, which
// converts and stretches frames into a window.
//
// Contract: all calls on the user-interface thread. Handles are owned by the
// caller until closed. A compressor's state bytes and output format are
// opaque to the system: it only stores and hands them back.

#include <cstdint>

#include "platform/riff.h"
#include "platform/ui/ui.h"

struct CodecInstance;
using HIC = CodecInstance*;

inline constexpr uint32_t ICTYPE_VIDEO = FourCC("vidc");

enum : uint32_t {
    ICMODE_COMPRESS = 1,
    ICMODE_DECOMPRESS = 2,
    ICMODE_FASTDECOMPRESS = 3,
    ICMODE_QUERY = 4,
    ICMODE_DRAW = 8,
};

enum : intptr_t {
    ICERR_OK = 0,
    ICERR_UNSUPPORTED = -1,
    ICERR_BADFORMAT = -2,
    ICERR_MEMORY = -3,
    ICERR_INTERNAL = -4,
    ICERR_BADPARAM = -6,
    ICERR_ERROR = -100,
};

enum : uint32_t {
    ICM_GETSTATE = 0x5000,
    ICM_SETSTATE = 0x5001,
    ICM_COMPRESS_GET_FORMAT = 0x4004,
    ICM_COMPRESS_GET_SIZE = 0x4005,
    ICM_DRAW_BEGIN = 0x400F,
    ICM_DRAW_START = 0x4012,
    ICM_DRAW_STOP = 0x4013,
    ICM_DRAW_END = 0x4015,
    ICM_DRAW = 0x4021,
    ICM_DRAW_WINDOW = 0x4022,
    ICM_DRAW_FLUSH = 0x4025,
    ICM_GETBUFFERSWANTED = 0x4029,
};

// ICM_DRAW_BEGIN's record.
struct ICDRAWBEGIN {
    uint32_t dwFlags = 0;
    void* hpal = nullptr;
    HWND hwnd = nullptr; // the window drawn into
    HWND hdc = nullptr;  // this platform draws into windows, not device contexts
    int32_t xDst = 0, yDst = 0, dxDst = 0, dyDst = 0;
    const BITMAPINFOHEADER* lpbi = nullptr;
    int32_t xSrc = 0, ySrc = 0, dxSrc = 0, dySrc = 0;
    uint32_t dwRate = 0;
    uint32_t dwScale = 0;
};

enum : uint32_t {
    ICDRAW_HDC = 0x00000004,
    ICDRAW_FULLSCREEN = 0x00000002,
    ICDRAW_QUERY = 0x00000001,
};

// ICM_DRAW's record.
struct ICDRAW {
    uint32_t dwFlags = 0;
    const void* lpFormat = nullptr;
    const void* lpData = nullptr;
    uint32_t cbData = 0;
    int32_t lTime = 0;
};

enum : uint32_t {
    ICDRAW_PREROLL = 0x20000000,
    ICDRAW_NOTKEYFRAME = 0x10000000,
    ICDRAW_HURRYUP = 0x80000000,
};

HIC ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t mode);
HIC ICLocate(uint32_t fccType, uint32_t fccHandler, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out,
             uint32_t mode);
intptr_t ICClose(HIC hic);
intptr_t ICSendMessage(HIC hic, uint32_t message, intptr_t param1, intptr_t param2);

// The compressor the user chose and how to run it.
inline constexpr uint32_t ICMF_COMPVARS_VALID = 0x00000001;
struct COMPVARS {
    int32_t cbSize = 0;
    uint32_t dwFlags = 0;
    HIC hic = nullptr;
    uint32_t fccType = 0;
    uint32_t fccHandler = 0; // 0 or 'DIB ': uncompressed
    BITMAPINFO* lpbiIn = nullptr;
    BITMAPINFO* lpbiOut = nullptr;
    void* lpBitsOut = nullptr;
    void* lpBitsPrev = nullptr;
    int32_t lFrame = 0;
    int32_t lKey = 0;      // key frame every lKey frames; 0: only the first
    int32_t lDataRate = 0; // kilobytes per second, 0: none
    int32_t lQ = 0;        // quality 0..10000
    int32_t lKeyCount = 0;
    void* lpState = nullptr;
    int32_t cbState = 0;
};

enum : uint32_t {
    ICMF_CHOOSE_KEYFRAME = 0x0001,
    ICMF_CHOOSE_DATARATE = 0x0002,
    ICMF_CHOOSE_PREVIEW = 0x0004,
    ICMF_CHOOSE_ALLCOMPRESSORS = 0x0008,
};
inline constexpr int32_t ICQUALITY_DEFAULT = -1;

// The chooser dialog over `owner`. True when confirmed; `vars` then holds
// the codes, lKey, lQ, lDataRate and an open handle (none = uncompressed).
bool ICCompressorChoose(HWND owner, uint32_t flags, const BITMAPINFO* inputFormat, void* data, COMPVARS* vars,
                        const char* title);
void ICCompressorFree(COMPVARS* vars);
bool ICSeqCompressFrameStart(COMPVARS* vars, const BITMAPINFO* inputFormat);
// Compressed bits (owned by `vars`, valid until the next call) or nullptr.
void* ICSeqCompressFrame(COMPVARS* vars, uint32_t flags, const void* bits, int* key, int32_t* size);
void ICSeqCompressFrameEnd(COMPVARS* vars);

// ---------------------------------------------------------------- DrawDib

struct DrawDibContext;
using HDRAWDIB = DrawDibContext*;

enum : uint32_t {
    DDF_SAME_HDC = 0x0004,
    DDF_SAME_DRAW = 0x0008,
};

HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB dd);
bool DrawDibBegin(HDRAWDIB dd, HWND target, int dxDst, int dyDst, const BITMAPINFOHEADER* format, int dxSrc,
                  int dySrc, uint32_t flags);
// Palettes are gone from today's displays: nothing changes, 0 is returned.
uint32_t DrawDibRealize(HDRAWDIB dd, HWND target, bool background);
bool DrawDibDraw(HDRAWDIB dd, HWND target, int xDst, int yDst, int dxDst, int dyDst, const BITMAPINFOHEADER* format,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t flags);
