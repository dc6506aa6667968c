// One recording from the menu command to the finished files. The plan puts
// whole segment files on the discs in list order; the preparation creates
// every planned file before the first frame, so a capture never waits for
// the file system while it runs; the end writes the last audio, lets the
// writer finish and completes each file that received data.
#include "capture/capture_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/avi_segments.h"
#include "capture/capture_status.h"
#include "display/status_text.h"
#include "state/app_state.h"
#include "capture/io_buffers.h"
#include "state/disc_table.h"
#include "state/shell.h"
#include "state/trace.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_end.h"
#include "capture/capture_report.h"
#include "capture/frame_pipeline.h"
#include "capture/interleave.h"
#include "capture/readback.h"
#include "capture/segment_finish.h"
#include "capture/segment_plan.h"
#include "capture/writer_thread.h"
#include "platform/codec/picture.h"

uint32_t drainPauseMs = 3000;

namespace {

constexpr uint32_t CaptureParmsSize = 96;

uint64_t roundUp(uint64_t value, uint32_t multiple)
{
    return multiple ? (value + multiple - 1) / multiple * multiple : value;
}

std::string describePcm(const WAVEFORMATEX& w)
{
    char text[96];
    std::snprintf(text, sizeof text, "%u Hz, %u bit, %s", w.nSamplesPerSec, w.wBitsPerSample,
                  w.nChannels == 1   ? "mono"
                  : w.nChannels == 2 ? "stereo"
                                     : "multichannel");
    return text;
}

// The headers must name the format the device really records: a device
// that refused the chosen one would record another and the files would lie.
int checkAudioFormat()
{
    HWND cw = app->captureWindow;
    const WAVEFORMATEX& chosen = *app->settings.waveFormat;
    if (capGetAudioFormatSize(cw) == 0) {
        ShowMessage(app->mainWindow,
                    "The capture device has no sound input! Switch audio off in the capture settings, or choose "
                    "another device.",
                    "Audio error", MB_ICONERROR);
        return -1;
    }
    capSetAudioFormat(cw, app->settings.waveFormat, app->settings.waveFormatSize);
    WAVEFORMATEX actual{};
    const bool read = capGetAudioFormat(cw, &actual, sizeof actual) >= sizeof(WAVEFORMATEX) - 2;
    if (!read || actual.wFormatTag != chosen.wFormatTag || actual.nChannels != chosen.nChannels ||
        actual.nSamplesPerSec != chosen.nSamplesPerSec || actual.wBitsPerSample != chosen.wBitsPerSample ||
        actual.nBlockAlign != chosen.nBlockAlign) {
        ShowMessage(app->mainWindow,
                    "The capture device cannot record the audio format " + describePcm(chosen) +
                        "! Choose another one in the audio settings.",
                    "Audio error", MB_ICONERROR);
        return -1;
    }
    return 0;
}

// Whole frames of the capture format, the size a compressor's frame is
// bounded by when it will not say.
uint32_t uncompressedFrameBytes()
{
    const BITMAPINFOHEADER& h = app->settings.captureVideoFormat->bmiHeader;
    if (const uint32_t stated = codec::StatedFrameBytes(h))
        return stated;
    // A compressed format that states no size: its frames are taken to be
    // no larger than the uncompressed picture.
    const uint64_t rows = static_cast<uint64_t>(std::llabs(h.biHeight));
    return static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(std::max(h.biWidth, 0)) * rows * h.biBitCount / 8, UINT32_MAX));
}

// A capture that never ran leaves no files of headers only behind.
void discardPreparedFiles()
{
    app->capture.currentSegment = -1;
    FinaliseSegments();
}

// The largest frame the compressor gives for the capture format; 0 when it
// cannot tell.
uint32_t frameBound(const COMPVARS& c)
{
    const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_SIZE,
                                     reinterpret_cast<intptr_t>(app->settings.captureVideoFormat),
                                     reinterpret_cast<intptr_t>(c.lpbiOut));
    return n > 0 ? static_cast<uint32_t>(std::min<intptr_t>(n, UINT32_MAX)) : 0;
}

// A scheduled start found no lock cycle of reasonable length and took the
// uneven split without asking (nobody is there to answer).
bool unattendedUnevenSplit = false;
constexpr const char* UnattendedSplitText = "scheduled start: no lock cycle, segments end at frames";

} // namespace

int StartCapture()
{
    if (!app->stateFlags.Test(SF_CAPTURE_SET)) {
        ShowMessage(app->mainWindow, "You must set the capture settings!", "Information", MB_ICONERROR);
        return -1;
    }
    if (app->stateFlags.Test(SF_AUDIO) && !app->settings.waveFormat) {
        ShowMessage(app->mainWindow, "You must set the audio settings!", "Information", MB_ICONERROR);
        return -1;
    }
    if (app->stateFlags.Test(SF_AUDIO) && checkAudioFormat() != 0)
        return -1;
    if (PlanSegments(app->mainWindow) != 0)
        return -1;
    if (PrepareCapture() != 0)
        return -1;
    if (!app->stateFlags.Test(SF_START_AT) && ShowMessage(app->mainWindow, "Do you want to start the capture?",
                                                          "Start capture", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        discardPreparedFiles();
        return 0;
    }
    // The compressor that would not start has been told of.
    if (RunCapture() != 0)
        return -1;
    // The split nobody was asked about stays said once the capture is over.
    if (unattendedUnevenSplit)
        SetStatusText(std::string(app->layout.statusText) + " - " + UnattendedSplitText);
    return 0;
}

int PlanSegments(HWND window)
{
    if (!Shell.checkDiscPaths(window))
        return -1;
    app->capture.segmentTable[0].disc = 0;
    app->settings.discs[0].firstSegment = 0;
    app->capture.lastPlannedSegment = -1;
    const int discs = std::min(app->settings.discCount, MaxDiscs);
    int j = 0;
    for (int k = 0; k <= SegmentCapacity;) {
        SegmentSlot& slot = app->capture.segmentTable[k];
        if (j >= discs || k == SegmentCapacity) {
            slot.disc = -1;
            ++k;
            continue;
        }
        const uint64_t needed = static_cast<uint64_t>(k - app->settings.discs[j].firstSegment + 1) *
                                app->settings.maxFileSizeMb;
        if (needed <= UsableMB(j)) {
            slot.disc = j;
            app->capture.lastPlannedSegment = k;
            ++k;
        } else if (++j < discs) {
            app->settings.discs[j].firstSegment = k;
        }
    }
    return 0;
}

void SetupSequence(uint32_t* microsecondsPerFrame)
{
    HWND cw = app->captureWindow;
    CAPTUREPARMS& p = app->capture.captureParms;
    capCaptureGetSetup(cw, &p, CaptureParmsSize);
    if (microsecondsPerFrame)
        *microsecondsPerFrame = p.dwRequestMicroSecPerFrame;
    const WAVEFORMATEX* w = app->settings.waveFormat;
    if (app->stateFlags.Test(SF_AUDIO) && w && w->nSamplesPerSec) {
        p.fCaptureAudio = true;
        p.dwAudioBufferSize = w->wFormatTag == WAVE_FORMAT_PCM ? (w->nSamplesPerSec / 10) * w->nBlockAlign : 0;
        app->capture.samplesPerMs = w->nSamplesPerSec * 0.001;
        app->capture.microsecondsPerSample = 1000000.0 / w->nSamplesPerSec;
    } else {
        p.fCaptureAudio = false;
        p.dwAudioBufferSize = 0;
        app->capture.samplesPerMs = 0;
        app->capture.microsecondsPerSample = 0;
    }
    capCaptureSetSetup(cw, &p, CaptureParmsSize);
}

int PlanCycle(uint32_t microsecondsPerFrame, uint32_t sampleRate, uint64_t frameBytes)
{
    app->stateFlags.Clear(SF_UNEVEN_SPLIT);
    unattendedUnevenSplit = false;
    app->capture.framesPerCycle = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", microsecondsPerFrame ? 1000000.0 / microsecondsPerFrame : 0.0);
    char* point = std::strchr(text, '.');
    if (point) {
        char* end = text + std::strlen(text);
        while (end > point + 1 && end[-1] == '0')
            *--end = 0;
        if (end == point + 1)
            *point = 0;
    }
    const double fps = std::atof(text);
    const int d = point && *point ? static_cast<int>(std::strlen(point + 1)) : 0;

    if (d == 0 || sampleRate == 0) {
        app->capture.framesPerCycle = static_cast<uint32_t>(fps);
        app->capture.samplesPerCycle = sampleRate;
        return 0;
    }
    const int scale = d == 1 ? 10 : d == 2 ? 100 : 1000;
    const double F = std::round(fps * scale);
    const double S = static_cast<double>(sampleRate) * scale;
    int c = 0;
    for (int j = scale - 1; j >= 2 && c == 0; --j)
        if (std::fmod(F, j) == 0 && std::fmod(S, j) == 0)
            c = j;
    if (c != 0) {
        app->capture.framesPerCycle = static_cast<uint32_t>(F / c);
        app->capture.samplesPerCycle = static_cast<uint32_t>(S / c);
    } else {
        int e = 1;
        for (int j = scale - 1; j >= 2 && e == 1; --j)
            if (std::fmod(F, j) == 0)
                e = j;
        app->capture.framesPerCycle = static_cast<uint32_t>(F / e);
        app->capture.samplesPerCycle = static_cast<uint32_t>(static_cast<double>(sampleRate) *
                                                             app->capture.framesPerCycle / fps);
    }
    // A cycle longer than five minutes, or larger than a whole segment, can
    // end no segment: they end at frames instead.
    const uint64_t room = app->settings.segmentDataLimit > FirstChunkOffset + 8
                              ? app->settings.segmentDataLimit - FirstChunkOffset - 8
                              : 0;
    if (app->capture.framesPerCycle / fps > 300 || (frameBytes && app->capture.framesPerCycle * frameBytes > room)) {
        // A scheduled start has nobody to answer: it takes the uneven split
        // and says so.
        if (app->stateFlags.Test(SF_START_AT)) {
            app->stateFlags.Set(SF_UNEVEN_SPLIT);
            unattendedUnevenSplit = true;
            SetStatusText(UnattendedSplitText);
            return 0;
        }
        if (ShowMessage(app->mainWindow,
                        "Your fractional frame rate can't be broken up into reasonable file sizes! You therefore might "
                        "experience tiny audio glitches at file boundaries. Do you want to continue?",
                        "Start capture", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return -1;
        app->stateFlags.Set(SF_UNEVEN_SPLIT);
    }
    return 0;
}

int PrepareCapture()
{
    app->capture.currentSegment = -1;
    FinaliseSegments();

    uint32_t period = 0;
    SetupSequence(&period);
    app->capture.framePeriod = period;

    uint32_t sector = 0;
    for (int d = 0; d < app->settings.discCount && d < MaxDiscs; ++d)
        sector = std::max(sector, app->settings.discs[d].bytesPerSector);
    app->capture.sectorSize = sector ? sector : UnknownSectorSize;

    if (Shell.fetchCaptureFormat() != 0)
        return -1;

    uint32_t video = 0;
    const COMPVARS& c = app->settings.compressor;
    if (c.hic) {
        video = frameBound(c);
        // A compressor that cannot size its frames does not take this
        // format (an MJPEG camera's frames, say): it would read whole
        // pictures from frames that are shorter.
        if (video == 0) {
            const uint32_t fcc = app->settings.captureVideoFormat->bmiHeader.biCompression;
            char name[5] = {};
            std::memcpy(name, &fcc, 4);
            ShowMessage(app->mainWindow,
                        std::string("The chosen compressor cannot compress the capture format") +
                            (fcc == BI_RGB ? std::string() : std::string(" ") + name) +
                            "! Choose another compressor, none, or an uncompressed video format.",
                        "Format error", MB_ICONERROR);
            return -1;
        }
        // The output format follows the capture format, which may have
        // changed since the compressor was chosen (the device's own dialog,
        // settings loaded).
        if (Shell.fitCompressorToFormat() != 0)
            return -1;
        video = frameBound(c);
    } else {
        video = uncompressedFrameBytes();
    }
    if (video == 0) {
        ShowMessage(app->mainWindow, "You must choose the video format first!", "Information", MB_ICONERROR);
        return -1;
    }
    app->capture.largestVideoChunk = video;

    const bool audio = app->stateFlags.Test(SF_AUDIO);
    const bool align = app->stateFlags.Test(SF_SECTOR_ALIGN);
    uint64_t audioChunk = 0;
    if (audio) {
        const WAVEFORMATEX& w = *app->settings.waveFormat;
        audioChunk = static_cast<uint64_t>(app->settings.audioInterleave / 1000) * w.nSamplesPerSec / 1000 *
                         w.nBlockAlign +
                     8;
        if (align)
            audioChunk = roundUp(audioChunk, app->capture.sectorSize);
    }
    app->capture.audioChunkSize = static_cast<uint32_t>(std::min<uint64_t>(audioChunk, UINT32_MAX));

    // The most a frame and its sound take; whether a whole cycle of them
    // fits in a segment is known beforehand only where frames are all of
    // one size.
    app->capture.segmentReserve = static_cast<uint32_t>(
        std::min<uint64_t>(FrameRoom(video), app->settings.segmentDataLimit));
    const bool fixedSize = !c.hic && codec::IsUncompressed(app->settings.captureVideoFormat->bmiHeader);
    if (PlanCycle(period, app->settings.waveFormat ? app->settings.waveFormat->nSamplesPerSec : 0,
                  audio && fixedSize ? FrameRoom(video) : 0) != 0)
        return -1;

    if (AllocateCaptureBuffers(std::max(video, app->capture.audioChunkSize), app->capture.sectorSize) != 0) {
        ShowMessage(app->mainWindow, "Not enough RAM for the I/O Buffers available", "Fatal error", MB_ICONERROR);
        return -1;
    }
    // Each tells the user why it failed.
    if (BuildAviHeader() != 0 || CreateSegmentFiles() != 0)
        return -1;

    return 0;
}

int RunCapture()
{
    app->stateFlags.Clear(SF_ERROR | SF_END_OF_DATA);
    ResetCaptureBuffers();
    ResetWriterFailure();
    ResetCaptureEngine();
    app->capture.currentSegment = 0;
    app->capture.indexLength = 0;
    app->capture.indexRecords = 0;
    app->capture.indexRecordsDone = 0;
    ResetVuMeter();

    COMPVARS& c = app->settings.compressor;
    if (c.hic && !ICSeqCompressFrameStart(&c, app->settings.captureVideoFormat)) {
        ShowMessage(app->mainWindow, "Error initializing video compressor!", "Fatal error", MB_ICONERROR);
        discardPreparedFiles();
        return -1;
    }

    // The time limit is the whole capture's: a restart runs only for what
    // is left of it, or a tape with gaps would be recorded far past it.
    HWND cw = app->captureWindow;
    // (What the preparation read, should the window not answer.)
    CAPTUREPARMS chosen = app->capture.captureParms;
    capCaptureGetSetup(cw, &chosen, CaptureParmsSize);
    ReportCaptureStart();
    ReadBackStart();
    for (;;) {
        app->stateFlags.Clear(SF_SIGNAL_LOST);
        app->capture.consecutiveDrops = 0;
        SetupSequence(nullptr);
        if (chosen.fLimitEnabled && app->capture.videoClock > 0) {
            const double left = chosen.wTimeLimit - app->capture.videoClock / 1e6;
            if (left < 0.5) {
                // A chunk that cannot be appended is told by the append.
                WriteAudioUpTo(true);
                break;
            }
            app->capture.captureParms.wTimeLimit = static_cast<uint32_t>(std::llround(left));
            capCaptureSetSetup(cw, &app->capture.captureParms, CaptureParmsSize);
        }
        if (!capCaptureSequenceNoFile(cw)) {
            app->stateFlags.Set(SF_ERROR);
            ShowMessage(app->mainWindow, "Error initializing the capture process!", "Fatal error", MB_ICONERROR);
        }
        FinishFramePipeline();
        if (app->stateFlags.Test(SF_ERROR))
            break;
        // A window closed or a signal to end asks for the files, not for
        // more capture.
        const bool closing = app->closeRequested.load();
        if (app->stateFlags.Test(SF_SIGNAL_LOST) && !closing) {
            ShowCaptureStatus(StatusKind::CapturePaused);
            ReportEvent(ReportKind::SignalLost, 1, app->capture.videoClock, app->capture.frameCount);
            Trace("capture paused: signal lost");
            // The synthesised ESC may still be queued when the sequence
            // ended by itself meanwhile: it must not end the next one.
            ProcessPendingEvents(0);
            AlignVideoForRestart();
            ReportEvent(ReportKind::Resumed, 1, app->capture.videoClock, app->capture.frameCount);
            continue;
        }
        // Every segment is used: a restart could record nothing.
        const bool usedUp = app->capture.currentSegment >= SegmentCapacity &&
                            app->capture.lastPlannedSegment >= SegmentCapacity - 1;
        if (app->stateFlags.Test(SF_RESUME) && !closing && !usedUp) {
            ShowCaptureStatus(StatusKind::CapturePaused);
            if (ShowMessage(app->mainWindow, "Do you want to restart the capture?", "restart capture?",
                            MB_YESNO | MB_ICONQUESTION) == IDYES) {
                AlignVideoForRestart();
                ReportEvent(ReportKind::Resumed, 1, app->capture.videoClock, app->capture.frameCount);
                continue;
            }
        }
        WriteAudioUpTo(true);
        break;
    }

    app->capture.captureParms.wTimeLimit = chosen.wTimeLimit;
    capCaptureSetSetup(cw, &app->capture.captureParms, CaptureParmsSize);

    StopFramePipeline();
    FinishCapture();
    if (c.hic)
        ICSeqCompressFrameEnd(&c);

    app->stateFlags.Clear(SF_START_AT);
    app->settings.startTime = -1;
    return 0;
}

void ReleaseCaptureMemory()
{
    FreeCaptureBuffers();
}
