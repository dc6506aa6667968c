// The segment files of a recording. The file layout is fixed: a 2048-byte
// header (so the first chunk, and with sector alignment every write, starts
// on a sector boundary), the movi chunks, and the idx1 index written once at
// the end from the 9-byte records kept in memory while capturing.
#include "capture/avi_segments.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "capture/segment_finish.h"
#include "capture/writer_thread.h"
#include "platform/riff.h"

namespace {

constexpr uint32_t MainHeaderFlags = AVIF_HASINDEX | AVIF_WASCAPTUREFILE; // not interleaved, also with audio
constexpr uint32_t LastJunkStart = MoviListOffset - 8;                    // the JUNK chunk fills the header up to movi

bool validDisc(int disc) { return disc >= 0 && disc < MaxDiscs; }

std::string plannedName(int n)
{
    const int disc = app->segmentTable[n].disc;
    return validDisc(disc) ? MakeSegmentName(app->discs[disc].path, n) : std::string();
}

void closeSlot(SegmentSlot& slot)
{
    if (slot.file != INVALID_HANDLE_VALUE)
        CloseHandle(slot.file);
    slot.file = INVALID_HANDLE_VALUE;
}

int lastSlotOfPlan() { return std::min(app->lastPlannedSegment, SegmentCapacity - 1); }

void headerFailure()
{
    ShowMessage(app->mainWindow, "The video or audio format of this capture does not fit into the AVI header!",
                "Fatal error", MB_ICONERROR);
}

// The formats the header describes, each with the bytes of it stored.
struct HeaderFormats {
    const BITMAPINFO* capture = nullptr;
    const BITMAPINFO* video = nullptr; // as stored: null when the formats cannot be described
    uint32_t videoSize = 0;
    bool compressing = false;
    const WAVEFORMATEX* wave = nullptr; // null without sound
    uint32_t waveSize = 0;
};

// Checks the formats against the memory they lie in before any of it is
// copied; whether they fit into the header is seen while writing it.
HeaderFormats headerFormats()
{
    HeaderFormats f;
    const BITMAPINFO* capture = app->captureVideoFormat;
    const bool audio = app->stateFlags.Test(SF_AUDIO);
    WAVEFORMATEX* wave = app->waveFormat;
    if (!capture || (audio && !wave) || app->framePeriod < 1)
        return f;

    // Frames are stored as the compressor delivers them when there is one.
    const bool compressing = app->compressor.hic && app->compressor.lpbiOut;
    const BITMAPINFO* stored = compressing ? app->compressor.lpbiOut : capture;
    const size_t storedRoom = compressing
                                  ? VirtualSize(stored)
                                  : (app->captureVideoFormatSize ? app->captureVideoFormatSize : VirtualSize(stored));
    const uint32_t v = stored->bmiHeader.biSize;
    uint32_t e = 0;
    if (audio) {
        if (wave->wFormatTag == WAVE_FORMAT_PCM)
            wave->cbSize = 0;
        else
            e = wave->cbSize;
    }
    const bool videoFits = v >= sizeof(BITMAPINFOHEADER) && (storedRoom == 0 || v <= storedRoom);
    const bool audioFits = !audio || app->waveFormatSize == 0 || sizeof(WAVEFORMATEX) + e <= app->waveFormatSize;
    if (!videoFits || !audioFits)
        return f;
    f.capture = capture;
    f.video = stored;
    f.videoSize = v;
    f.compressing = compressing;
    if (audio) {
        f.wave = wave;
        f.waveSize = static_cast<uint32_t>(sizeof(WAVEFORMATEX)) + e;
    }
    return f;
}

MainAVIHeader mainHeader(const HeaderFormats& f)
{
    MainAVIHeader main{};
    main.dwMicroSecPerFrame = static_cast<uint32_t>(app->framePeriod);
    main.dwFlags = MainHeaderFlags;
    main.dwStreams = f.wave ? 2 : 1;
    main.dwWidth = static_cast<uint32_t>(f.capture->bmiHeader.biWidth);
    main.dwHeight = static_cast<uint32_t>(std::abs(f.capture->bmiHeader.biHeight));
    return main;
}

} // namespace

double FileFramePeriodUs()
{
    if (app->framePeriod == NtscFramePeriod)
        return 100e6 / 2997;
    return std::floor(app->framePeriod);
}

namespace {

AVIStreamHeader32 videoStreamHeader(const HeaderFormats& f)
{
    AVIStreamHeader32 video{};
    video.fccType = FourCC("vids");
    video.fccHandler = f.compressing ? app->compressor.fccHandler : f.capture->bmiHeader.biCompression;
    if (app->framePeriod == NtscFramePeriod) {
        video.dwScale = 100;
        video.dwRate = 2997;
    } else {
        video.dwScale = static_cast<uint32_t>(app->framePeriod);
        video.dwRate = 1000000;
    }
    video.dwQuality = 0xFFFFFFFFu;
    return video;
}

AVIStreamHeader32 audioStreamHeader(const WAVEFORMATEX& wave)
{
    AVIStreamHeader32 sound{};
    sound.fccType = FourCC("auds");
    sound.dwScale = 1;
    sound.dwRate = wave.nSamplesPerSec;
    sound.dwQuality = 0xFFFFFFFFu;
    sound.dwSampleSize = wave.nBlockAlign;
    return sound;
}

// A stream's strl list; returns where its strh record lies in the image,
// for finalisation to patch its length.
uint32_t putStreamList(RiffWriter& w, const AVIStreamHeader32& header, const void* format, uint32_t formatSize)
{
    const uint32_t strl = w.beginList(FourCC("LIST"), FourCC("strl"));
    const uint32_t strh = w.begin(FourCC("strh"));
    const uint32_t record = w.tell();
    w.put(&header, sizeof header);
    w.end(strh);
    w.chunk(FourCC("strf"), format, formatSize);
    w.end(strl);
    return record;
}

} // namespace

int OpenSegmentFile(const char* name, uint32_t options, HANDLE* file)
{
    *file = INVALID_HANDLE_VALUE;
    uint32_t access = 0;
    if (options & SEGMENT_READ)
        access |= GENERIC_READ;
    if (options & SEGMENT_WRITE)
        access |= GENERIC_WRITE;
    const CreationDisposition disposition = (options & SEGMENT_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    uint32_t flags = FILE_FLAG_RANDOM_ACCESS;
    if ((options & SEGMENT_UNBUFFERED) && app->stateFlags.Test(SF_SECTOR_ALIGN))
        flags = FILE_FLAG_NO_BUFFERING;
    else if (options & SEGMENT_SEQUENTIAL)
        flags = FILE_FLAG_SEQUENTIAL_SCAN;
    const HANDLE h = CreateFile(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, flags);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == EEXIST ? -2 : -1;
    *file = h;
    return 0;
}

int BuildAviHeader()
{
    uint8_t* image = app->aviHeader;
    std::memset(image, 0, AviHeaderSize);
    app->aviHeaderReady = false;
    app->videoHeaderOffset = 0;
    app->audioHeaderOffset = 0;

    const HeaderFormats formats = headerFormats();
    if (!formats.video) {
        headerFailure();
        return -1;
    }
    RiffWriter w(image, AviHeaderSize);
    w.beginList(FourCC("RIFF"), FourCC("AVI ")); // its size is patched at finalisation
    const uint32_t hdrl = w.beginList(FourCC("LIST"), FourCC("hdrl"));
    const MainAVIHeader main = mainHeader(formats);
    w.chunk(FourCC("avih"), &main, sizeof main);
    const AVIStreamHeader32 video = videoStreamHeader(formats);
    app->videoHeaderOffset = putStreamList(w, video, formats.video, formats.videoSize);
    if (formats.wave) {
        const AVIStreamHeader32 sound = audioStreamHeader(*formats.wave);
        app->audioHeaderOffset = putStreamList(w, sound, formats.wave, formats.waveSize);
    }
    w.end(hdrl);
    if (w.overflowed() || w.tell() > LastJunkStart) {
        std::memset(image, 0, AviHeaderSize);
        app->audioHeaderOffset = 0;
        headerFailure();
        return -1;
    }
    w.junk(MoviListOffset - w.tell());
    w.beginList(FourCC("LIST"), FourCC("movi")); // its size too
    app->aviHeaderReady = true;
    return 0;
}

int CreateSegmentFiles()
{
    // A size limit must fail a write, not end the program.
    IgnoreFileSizeSignal();
    ResetWriterFailure();
    ResetSegmentFinishing();
    const int last = lastSlotOfPlan();
    int reached = -1;              // the highest slot this call opened or tried
    bool ok = app->aviHeaderReady; // BuildAviHeader has told the user otherwise
    for (int n = 0; n <= last && ok; ++n) {
        SegmentSlot& slot = app->segmentTable[n];
        slot.videoChunks = 0;
        slot.audioChunks = 0;
        slot.audioBytes = 0;
        slot.indexBytes = 8;
        slot.lastFrameTime = 0;
        slot.filePos = FirstChunkOffset;
        closeSlot(slot);
        const std::string name = plannedName(n);
        if (name.empty() ||
            OpenSegmentFile(name.c_str(), SEGMENT_READ | SEGMENT_WRITE | SEGMENT_CREATE | SEGMENT_UNBUFFERED,
                            &slot.file) != 0) {
            ok = false;
            reached = n - 1; // nothing was created for this one
            break;
        }
        reached = n;
        // Another instance starting meanwhile must not take this file for
        // one a crash left behind.
        TryLockFile(slot.file);
        uint32_t written = 0;
        if (!WriteFile(slot.file, app->aviHeader, AviHeaderSize, &written) || written != AviHeaderSize)
            ok = false;
    }
    if (ok)
        return 0;
    if (app->aviHeaderReady)
        ShowMessage(app->mainWindow, "Error accessing AVI file", "Fatal error", MB_ICONERROR);
    for (int n = 0; n <= reached; ++n) {
        closeSlot(app->segmentTable[n]);
        const std::string name = plannedName(n);
        if (!name.empty())
            DeleteFile(name.c_str());
    }
    return -1;
}
