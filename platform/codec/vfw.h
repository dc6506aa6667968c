#pragma once
// The video compression manager and DrawDib: compressors and decompressors
// found by FOURCC, the compressor chooser, sequence compression, the draw
// protocol of decompressors that draw themselves, and DrawDib, which
// converts and stretches frames into a window.
//
// Contract: all calls on the user-interface thread. Handles are owned by the
// caller until closed. A compressor's state bytes and output format are
// opaque to the system: it only stores and hands them back. A format passed
// in is a whole block: biSize bytes (header plus extradata or colour table)
// must be readable. FOURCCs (type and handler) compare without case.
//
// Frame formats understood everywhere: BI_RGB at 8, 16, 24 and 32 bits
// (bottom-up for a positive height), YUY2, UYVY, YVYU, Y800, I420, YV12 and
// NV12 (always top-down), and whatever a decompressor exists for.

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
    ICERR_BADHANDLE = -8,
    ICERR_ABORT = -10,
    ICERR_BADSIZE = -11,
    ICERR_ERROR = -100,
};

// Messages. Parameters (param1, param2) and answers:
//   ICM_GETSTATE            buffer or 0, its size   the state's size / bytes copied (ICERR_BADSIZE: too small)
//   ICM_SETSTATE            state, size             bytes taken; 0 = refused (the state does not parse)
//   ICM_GETINFO             ICINFO*, its size       bytes filled
//   ICM_CONFIGURE           owner HWND or -1        -1: ICERR_OK when the compressor has options; else
//                                                   runs its dialog: ICERR_OK, or ICERR_ABORT when cancelled
//   ICM_GETDEFAULTQUALITY   int32_t*                ICERR_OK, or ICERR_UNSUPPORTED without a quality
//   ICM_COMPRESS_GET_FORMAT input, output or 0      size of the output format / ICERR_OK; ICERR_BADFORMAT
//   ICM_COMPRESS_GET_SIZE   input, output           largest packet of one frame, bytes (0: not accepted)
//   ICM_COMPRESS_QUERY      input, output or 0      ICERR_OK or ICERR_BADFORMAT
//   ICM_DECOMPRESS_QUERY    input, output or 0      ICERR_OK or ICERR_BADFORMAT
//   ICM_DECOMPRESS_GET_FORMAT input, output or 0    size / ICERR_OK: 24-bit BI_RGB of the same size
//   ICM_DECOMPRESS_BEGIN    input, output           ICERR_OK or ICERR_BADFORMAT
//   ICM_DECOMPRESS          ICDECOMPRESS*, size     ICERR_OK (the output holds the newest picture, unless
//                                                   the decoder holds it back); ICERR_ERROR: undecodable
//   ICM_DECOMPRESS_END      -                       ICERR_OK
//   ICM_DRAW_BEGIN          ICDRAWBEGIN*, size      ICERR_OK = accepted (with ICDRAW_QUERY: only asked)
//   ICM_DRAW                ICDRAW*, size           ICERR_OK; decodes and draws into the window at the
//                                                   destination (cbData 0 draws the last picture again);
//                                                   a frame that does not decode leaves the last picture
//                                                   and gives ICERR_ERROR. A decompressor that wants
//                                                   buffers decodes ahead: ICDRAW_PREROLL gives it the
//                                                   next frame in stream order (cbData 0: the picture
//                                                   before again) without drawing; ICDRAW_UPDATE, no
//                                                   data, draws the oldest frame given and not yet drawn
//                                                   (with ICDRAW_HURRYUP: drops it; with ICDRAW_PREROLL
//                                                   too: draws it and keeps it, ICERR_ERROR when there
//                                                   was no picture to draw); ICERR_ERROR when that frame
//                                                   did not decode; a frame with data and neither flag
//                                                   is given, then drawn
//   ICM_DRAW_RENDERBUFFER   -                       ICERR_OK; no more frames come: the pictures the
//                                                   decoder holds back are made
//   ICM_DRAW_START/STOP/FLUSH/END  -                ICERR_OK (START returns once the frames given ahead
//                                                   are decoded; FLUSH drops them)
//   ICM_DRAW_WINDOW         RECT* (screen)          ICERR_OK
//   ICM_GETBUFFERSWANTED    uint32_t*               ICERR_OK and the frames to give ahead of the one
//                                                   drawn: the decoder's delay as far as the format tells
//                                                   it (0 when only the frames do), and for pictures
//                                                   larger than 1920x1080 or with a delay the frames
//                                                   decoded ahead on a thread of the decompressor's own
enum : uint32_t {
    ICM_GETSTATE = 0x5000,
    ICM_SETSTATE = 0x5001,
    ICM_GETINFO = 0x5002,
    ICM_CONFIGURE = 0x500A,
    ICM_GETDEFAULTQUALITY = 0x501E,
    ICM_COMPRESS_GET_FORMAT = 0x4004,
    ICM_COMPRESS_GET_SIZE = 0x4005,
    ICM_COMPRESS_QUERY = 0x4006,
    ICM_DECOMPRESS_GET_FORMAT = 0x400A,
    ICM_DECOMPRESS_QUERY = 0x400B,
    ICM_DECOMPRESS_BEGIN = 0x400C,
    ICM_DECOMPRESS = 0x400D,
    ICM_DECOMPRESS_END = 0x400E,
    ICM_DRAW_BEGIN = 0x400F,
    ICM_DRAW_START = 0x4012,
    ICM_DRAW_STOP = 0x4013,
    ICM_DRAW_END = 0x4015,
    ICM_DRAW = 0x4021,
    ICM_DRAW_WINDOW = 0x4022,
    ICM_DRAW_FLUSH = 0x4025,
    ICM_DRAW_RENDERBUFFER = 0x4026,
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
    ICDRAW_UPDATE = 0x40000000,
    ICDRAW_NOTKEYFRAME = 0x10000000,
    ICDRAW_HURRYUP = 0x80000000,
};

// ICM_GETINFO's record and ICInfo's answer.
struct ICINFO {
    uint32_t dwSize = 0;
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0; // VIDCF_*
    uint32_t dwVersion = 0;
    uint32_t dwVersionICM = 0;
    char szName[16] = {};
    char szDescription[128] = {};
    char szDriver[128] = {};
};
enum : uint32_t {
    VIDCF_QUALITY = 0x0001,  // lQ means something
    VIDCF_TEMPORAL = 0x0004, // frames may depend on earlier ones: key frames matter
    VIDCF_LOSSLESS = 0x1000, // every frame decodes to the pixels it was given
};

// ICM_DECOMPRESS's record. The compressed size is lpbiInput->biSizeImage.
struct ICDECOMPRESS {
    uint32_t dwFlags = 0; // ICDECOMPRESS_*
    const BITMAPINFOHEADER* lpbiInput = nullptr;
    const void* lpInput = nullptr;
    const BITMAPINFOHEADER* lpbiOutput = nullptr;
    void* lpOutput = nullptr;
    uint32_t ckid = 0;
};
enum : uint32_t {
    ICDECOMPRESS_HURRYUP = 0x80000000, // decode, write nothing
};

// The compressor at `index` (0, 1, ...) of type fccType; false past the last.
bool ICInfo(uint32_t fccType, uint32_t index, ICINFO* info);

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
inline constexpr int32_t ICQUALITY_HIGH = 10000;

// The chooser dialog over `owner`: "Full Frames (Uncompressed)" and every
// compressor that accepts `inputFormat` (all of them without one, or with
// ICMF_CHOOSE_ALLCOMPRESSORS), its quality, and with the flags the key
// frame rate and the data rate; Configure runs the compressor's own dialog.
// `vars` comes in preset when dwFlags has ICMF_COMPVARS_VALID (fccHandler,
// lKey, lDataRate, lQ; lpState/cbState, when set, is given to the preset
// compressor; the chooser only reads it). True when confirmed: `vars` then
// holds fccType, fccHandler, lKey, lDataRate, lQ and the open handle of the
// chosen compressor, with the state given to it in the dialog (no handle:
// uncompressed; a handle the record held before is closed). A cancelled
// chooser leaves `vars` as it was. Title: null
// gives "Video Compression". Runs through ExecDialog (platform/ui/seam.h).
bool ICCompressorChoose(HWND owner, uint32_t flags, const BITMAPINFO* inputFormat, void* data, COMPVARS* vars,
                        const char* title);
// Closes the handle and frees the buffers of the record (lpbiIn, lpbiOut,
// lpBitsOut, lpBitsPrev, lpState, blocks of VirtualAlloc), setting them null.
void ICCompressorFree(COMPVARS* vars);
// Starts sequence compression of frames of `inputFormat` with vars->hic,
// lKey and lQ (ICQUALITY_DEFAULT: the compressor's own); lDataRate is not
// used, these compressors are driven by quality. A vars->lpbiOut is the
// output format frames must match (false when the compressor, with its
// current state, would write another); without one it is allocated
// (VirtualAlloc) and filled in, and the record owns it.
bool ICSeqCompressFrameStart(COMPVARS* vars, const BITMAPINFO* inputFormat);
// Compressed bits (owned by the compressor, valid until the next call) or
// nullptr. Key frames come every lKey frames (lKey 0: only the first) and
// whenever `flags` has ICCOMPRESS_KEYFRAME; *key tells whether this one is.
void* ICSeqCompressFrame(COMPVARS* vars, uint32_t flags, const void* bits, int* key, int32_t* size);
void ICSeqCompressFrameEnd(COMPVARS* vars);
inline constexpr uint32_t ICCOMPRESS_KEYFRAME = 0x00000001;

// ---------------------------------------------------------------- DrawDib

struct DrawDibContext;
using HDRAWDIB = DrawDibContext*;

enum : uint32_t {
    DDF_SAME_HDC = 0x0004,
    DDF_SAME_DRAW = 0x0008,
    // Decode the frame, draw nothing: a decoder whose frames build on the
    // ones before must see every frame, drawn or not.
    DDF_DONTDRAW = 0x0010,
};

HDRAWDIB DrawDibOpen();
bool DrawDibClose(HDRAWDIB dd);
bool DrawDibBegin(HDRAWDIB dd, HWND target, int dxDst, int dyDst, const BITMAPINFOHEADER* format, int dxSrc, int dySrc,
                  uint32_t flags);
// Palettes are gone from today's displays: nothing changes, 0 is returned.
uint32_t DrawDibRealize(HDRAWDIB dd, HWND target, bool background);
// Draws the rectangle (xSrc, ySrc, dxSrc, dySrc) of the frame into
// (xDst, yDst, dxDst, dyDst) of the window's backing image, converting and
// stretching it; a size of -1 (or 0) means the whole source. A compressed
// frame is decoded first: `bitsSize` is its size in bytes (-1: the format's
// biSizeImage, as a frame format tells a decompressor; 0: no new data, the
// last picture is drawn again). An uncompressed frame shorter than its
// format (bitsSize > 0) is refused. With -1 and `bits` at the start of a
// VirtualAlloc block, nothing past that block is read. Without
// DDF_SAME_DRAW a format other than
// the one given to DrawDibBegin begins anew. A frame that does not decode
// leaves the last picture. With DDF_DONTDRAW a compressed frame is only
// decoded and an uncompressed one ignored.
bool DrawDibDraw(HDRAWDIB dd, HWND target, int xDst, int yDst, int dxDst, int dyDst, const BITMAPINFOHEADER* format,
                 const void* bits, int xSrc, int ySrc, int dxSrc, int dySrc, uint32_t flags, int64_t bitsSize = -1);
