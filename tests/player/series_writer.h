#pragma once
// A series of segment files written the way a recording writes them: the
// program's own segment writer, buffer pool and writer thread, frames of the
// test-pattern generator (which burns in the frame number), optionally
// compressed, and PCM sound. For tests and benchmarks.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/avi_segments.h"
#include "capture/io_chunks.h"
#include "capture/segment_finish.h"
#include "capture/io_buffers.h"
#include "capture/writer_thread.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/codec/vfw.h"
#include "tests/support/writer_control.h"

struct SeriesSpec {
    int width = 160, height = 120;
    uint32_t layout = capture::FCC_YUY2; // as captured: YUY2 or BI_RGB (24 bits)
    uint32_t codec = 0;                  // 0: stored as captured; else a compressor's FOURCC
    int frames = 30;
    int segments = 2;
    uint32_t framePeriod = 40000;
    bool sound = true;
    uint32_t rate = 8000;
    uint16_t bits = 16, channels = 1;
    // Sound frames more (positive) or fewer (negative) than the video.
    int extraSoundFrames = 0;
    // Sector-aligned chunks of the folder's own sector size, written past
    // the system's cache; else 512-byte sectors through it.
    bool sectorAligned = false;
};

// The series' files and the sound bytes as written, in order.
struct WrittenSeries {
    std::vector<std::string> paths;
    std::vector<uint8_t> sound;
};

// A fresh app state as a recording leaves it for its writer thread: the
// index, the writer's semaphores, one disc with `segments` planned segments
// named after `base` (a capture file name).
inline void PrepareSeriesWriter(const std::string& base, uint32_t bytesPerSector, int segments, uint32_t framePeriod)
{
    ResetAppState();
    app->indexBuffer = static_cast<uint8_t*>(VirtualAlloc(IndexBufferBytes));
    app->writerWake = new Semaphore;
    app->threadExit = new Semaphore;
    app->discCount = 1;
    CopyField(app->discs[0].path, base.c_str());
    app->discs[0].bytesPerSector = bytesPerSector;
    for (int k = 0; k <= SegmentCapacity; ++k)
        app->segmentTable[k].disc = k < segments ? 0 : -1;
    app->lastPlannedSegment = segments - 1;
    app->framePeriod = framePeriod;
}

// Frees what PrepareSeriesWriter, the formats and the buffer pool took, and
// leaves the app state fresh.
inline void ReleaseSeriesWriter()
{
    FreeCaptureBuffers();
    VirtualFree(app->indexBuffer);
    VirtualFree(app->captureVideoFormat);
    VirtualFree(app->waveFormat);
    delete app->writerWake;
    delete app->threadExit;
    ResetAppState();
}

// Writes the series as `base` (a capture file name) the way a recording does; the app state is
// left fresh afterwards.
inline std::string WriteSeries(const std::string& base, const SeriesSpec& s, WrittenSeries* out)
{
    const uint32_t sector = s.sectorAligned ? SectorSizeOf(std::filesystem::path(base).parent_path().string().c_str())
                                            : 512;
    PrepareSeriesWriter(base, sector, s.segments, s.framePeriod);
    if (s.sectorAligned)
        app->stateFlags.Set(SF_SECTOR_ALIGN);

    capture::PatternGenerator pattern;
    if (!pattern.configure(s.layout, s.width, s.height))
        return "the test pattern does not come in this format";
    auto* format = static_cast<BITMAPINFO*>(VirtualAlloc(sizeof(BITMAPINFOHEADER)));
    format->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format->bmiHeader.biWidth = s.width;
    format->bmiHeader.biHeight = s.height;
    format->bmiHeader.biPlanes = 1;
    format->bmiHeader.biBitCount = s.layout == BI_RGB ? 24 : 16;
    format->bmiHeader.biCompression = s.layout;
    format->bmiHeader.biSizeImage = pattern.frameBytes();
    app->captureVideoFormat = format;
    app->captureVideoFormatSize = sizeof(BITMAPINFOHEADER);

    uint32_t perFrame = 0; // the largest sound chunk
    if (s.sound) {
        auto* w = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = s.channels;
        w->nSamplesPerSec = s.rate;
        w->wBitsPerSample = s.bits;
        w->nBlockAlign = static_cast<uint16_t>(s.channels * s.bits / 8);
        w->nAvgBytesPerSec = s.rate * w->nBlockAlign;
        app->waveFormat = w;
        app->waveFormatSize = sizeof(WAVEFORMATEX);
        app->stateFlags.Set(SF_AUDIO);
        perFrame = static_cast<uint32_t>(uint64_t{s.rate} * s.framePeriod / 1000000 + 1) * w->nBlockAlign;
    }
    if (s.codec) {
        app->compressor.hic = ICOpen(ICTYPE_VIDEO, s.codec, ICMODE_COMPRESS);
        if ((app->compressor.hic) == nullptr)
            return "failed: app->compressor.hic";
        app->compressor.fccHandler = s.codec;
        app->compressor.lQ = ICQUALITY_HIGH;
        if (!(ICSeqCompressFrameStart(&app->compressor, format)))
            return "failed: ICSeqCompressFrameStart(&app->compressor, format)";
    }
    if ((AllocateCaptureBuffers(pattern.frameBytes() + perFrame, sector)) != 0)
        return "failed: AllocateCaptureBuffers";
    if ((BuildAviHeader()) != 0)
        return "failed: BuildAviHeader";
    if ((CreateSegmentFiles()) != 0)
        return "failed: CreateSegmentFiles";
    ResetCaptureBuffers();
    app->indexLength = 0;
    HTHREAD writer = CreateThread(WriterThread);

    std::vector<uint8_t> picture(pattern.frameBytes());
    const int soundFrames = s.sound ? s.frames + s.extraSoundFrames : 0;
    uint32_t soundIndex = 0;
    std::string error;
    // The sound of frame i ends where frame i ends, to the sample, as a
    // recording keeps it: chunks of whole samples, a sample more now and then.
    auto appendSound = [&] {
        const uint32_t align = app->waveFormat->nBlockAlign;
        const uint64_t end = (uint64_t{s.rate} * s.framePeriod * (soundIndex + 1) + 500000) / 1000000;
        const uint64_t begin = (uint64_t{s.rate} * s.framePeriod * soundIndex + 500000) / 1000000;
        std::vector<uint8_t> samples((end - begin) * align);
        const uint32_t perFrame = static_cast<uint32_t>(samples.size());
        for (auto& b : samples)
            b = static_cast<uint8_t>(soundIndex * 13 + (&b - samples.data()) * 7);
        ++soundIndex;
        if (QueueAudioData(samples.data(), perFrame) != 0 || AppendAudioChunk(perFrame) != 0)
            error = "the sound could not be appended";
        out->sound.insert(out->sound.end(), samples.begin(), samples.end());
    };
    for (int i = 0; i < std::max(s.frames, soundFrames); ++i) {
        app->currentSegment = i * s.segments / std::max(s.frames, soundFrames);
        while (captureBuffers.io.BuffersInUse() >= IoBufferCount - 2)
            Sleep(1);
        if (i < s.frames) {
            pattern.render(picture.data(), i, uint64_t{s.framePeriod} * i, false);
            const void* data = picture.data();
            int32_t size = static_cast<int32_t>(picture.size());
            int key = 1;
            if (s.codec)
                data = ICSeqCompressFrame(&app->compressor, 0, picture.data(), &key, &size);
            if (!data) {
                error = "the compressor failed";
                break;
            }
            if (AppendVideoChunk(data, static_cast<uint32_t>(size), key ? VideoKeyFrameFlag : 0,
                                 double(s.framePeriod) * (i + 1)) != 0) {
                error = "a frame could not be appended";
                break;
            }
        }
        if (i < soundFrames)
            appendSound();
        if (!error.empty())
            break;
    }
    HandOverIoBuffer();
    WaitWriterIdle();
    FinaliseSegments();
    StopWriterThread(writer);
    if (error.empty() && app->stateFlags.Test(SF_ERROR))
        error = "the writer failed";
    for (int n = 0; n < s.segments; ++n) {
        char path[PathLength];
        CopyField(path, app->discs[0].path);
        out->paths.push_back(MakeSegmentName(path, n));
    }
    if (s.codec) {
        ICSeqCompressFrameEnd(&app->compressor);
        ICCompressorFree(&app->compressor);
    }
    ReleaseSeriesWriter();
    return error;
}
