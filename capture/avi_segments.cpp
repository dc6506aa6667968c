// The segment files of a recording. The file layout is fixed: the 2048-byte
// header of avi/header_image.h, the movi chunks, and the idx1 index written
// once at the end from the 9-byte records kept in memory while capturing.
#include "capture/avi_segments.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "state/app_state.h"
#include "capture/segment_finish.h"
#include "capture/writer_thread.h"
#include "platform/riff.h"

namespace {

void closeSlot(SegmentSlot& slot)
{
    if (slot.file != INVALID_HANDLE_VALUE)
        CloseHandle(slot.file);
    slot.file = INVALID_HANDLE_VALUE;
}

int lastSlotOfPlan() { return std::min(app->capture.lastPlannedSegment, SegmentCapacity - 1); }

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
    const BITMAPINFO* capture = app->settings.captureVideoFormat;
    const bool audio = app->stateFlags.Test(SF_AUDIO);
    WAVEFORMATEX* wave = app->settings.waveFormat;
    if (!capture || (audio && !wave) || app->capture.framePeriod < 1)
        return f;

    // Frames are stored as the compressor delivers them when there is one.
    const bool compressing = app->settings.compressor.hic && app->settings.compressor.lpbiOut;
    const BITMAPINFO* stored = compressing ? app->settings.compressor.lpbiOut : capture;
    const size_t storedRoom = compressing ? VirtualSize(stored)
                                          : (app->settings.captureVideoFormatSize ? app->settings.captureVideoFormatSize
                                                                                  : VirtualSize(stored));
    const uint32_t v = stored->bmiHeader.biSize;
    uint32_t e = 0;
    if (audio) {
        if (wave->wFormatTag == WAVE_FORMAT_PCM)
            wave->cbSize = 0;
        else
            e = wave->cbSize;
    }
    const bool videoFits = v >= sizeof(BITMAPINFOHEADER) && (storedRoom == 0 || v <= storedRoom);
    const bool audioFits = !audio || app->settings.waveFormatSize == 0 ||
                           sizeof(WAVEFORMATEX) + e <= app->settings.waveFormatSize;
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

} // namespace

double FileFramePeriodUs() { return DeclaredFramePeriodUs(app->capture.framePeriod); }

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
    app->capture.aviHeaderReady = false;
    app->capture.videoHeaderOffset = 0;
    app->capture.audioHeaderOffset = 0;
    const HeaderFormats formats = headerFormats();
    HeaderStreams streams;
    if (formats.video) {
        streams.framePeriod = app->capture.framePeriod;
        streams.width = static_cast<uint32_t>(formats.capture->bmiHeader.biWidth);
        streams.height = static_cast<uint32_t>(std::abs(formats.capture->bmiHeader.biHeight));
        streams.videoHandler = formats.compressing ? app->settings.compressor.fccHandler
                                                   : formats.capture->bmiHeader.biCompression;
        streams.videoFormat = formats.video;
        streams.videoFormatSize = formats.videoSize;
        streams.wave = formats.wave;
        streams.waveFormatSize = formats.waveSize;
    }
    HeaderOffsets offsets;
    if (!formats.video || !LayHeaderImage(streams, app->capture.aviHeader, &offsets)) {
        std::memset(app->capture.aviHeader, 0, AviHeaderSize);
        headerFailure();
        return -1;
    }
    app->capture.videoHeaderOffset = offsets.video;
    app->capture.audioHeaderOffset = offsets.audio;
    app->capture.aviHeaderReady = true;
    return 0;
}

int CreateSegmentFiles()
{
    // A size limit must fail a write, not end the program.
    IgnoreFileSizeSignal();
    ResetWriterFailure();
    ResetSegmentFinishing();
    const int last = lastSlotOfPlan();
    int reached = -1;                      // the highest slot this call opened or tried
    bool ok = app->capture.aviHeaderReady; // BuildAviHeader has told the user otherwise
    for (int n = 0; n <= last && ok; ++n) {
        SegmentSlot& slot = app->capture.segmentTable[n];
        slot.videoChunks = 0;
        slot.audioChunks = 0;
        slot.audioBytes = 0;
        slot.indexBytes = static_cast<uint32_t>(IndexChunkBytes(0));
        slot.lastFrameTime = 0;
        slot.filePos = FirstChunkOffset;
        closeSlot(slot);
        const std::string name = PlannedSegmentName(n);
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
        if (!WriteFile(slot.file, app->capture.aviHeader, AviHeaderSize, &written) || written != AviHeaderSize)
            ok = false;
    }
    if (ok)
        return 0;
    if (app->capture.aviHeaderReady)
        ShowMessage(app->mainWindow, "Error accessing AVI file", "Fatal error", MB_ICONERROR);
    for (int n = 0; n <= reached; ++n) {
        closeSlot(app->capture.segmentTable[n]);
        const std::string name = PlannedSegmentName(n);
        if (!name.empty())
            DeleteFile(name.c_str());
    }
    return -1;
}
