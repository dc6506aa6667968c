#pragma once
// A small recording set-up for the segment writer and the buffer pool: one
// or more discs in a fresh folder, an uncompressed video format, optional
// PCM audio, the index buffer, the semaphores and, when asked, the running
// WriterThread. Every message box is answered and recorded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/avi_segments.h"
#include "capture/frame_pipeline.h"
#include "capture/io_chunks.h"
#include "capture/segment_finish.h"
#include "capture/io_buffers.h"
#include "capture/writer_thread.h"
#include "tests/support/run_command.h"
#include "platform/ui/seam.h"
#include "support/temp_dir.h"
#include "support/writer_control.h"

class CaptureFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        ResetAppState();
        app->indexBuffer = static_cast<uint8_t*>(VirtualAlloc(IndexBufferBytes));
        ASSERT_NE(app->indexBuffer, nullptr);
        app->writerWake = new Semaphore;
        app->threadExit = new Semaphore;
        app->discCount = 1;
        setDisc(0, dir.file("cap.avi"), 512);
        plan(0);
        app->framePeriod = 40000;
        setVideoFormat(32, 24, 24);
    }

    void TearDown() override
    {
        StopFramePipeline(); // nothing a compressed frame left reaches the next test
        stopWriter();
        SetWriteObserver({});
        for (SegmentSlot& s : app->segmentTable)
            if (s.file != INVALID_HANDLE_VALUE)
                CloseHandle(s.file);
        FreeCaptureBuffers();
        VirtualFree(app->indexBuffer);
        VirtualFree(app->captureVideoFormat);
        VirtualFree(app->waveFormat);
        VirtualFree(app->compressor.lpbiOut);
        app->compressor = COMPVARS{};
        delete app->writerWake;
        delete app->threadExit;
        ResetAppState();
    }

    void setDisc(int d, const std::string& path, uint32_t bytesPerSector)
    {
        CopyField(app->discs[d].path, path.c_str());
        app->discs[d].bytesPerSector = bytesPerSector;
    }

    // Segments 0..last on disc 0 (or the given discs), the end marker after.
    void plan(int last, std::vector<int> discs = {})
    {
        for (int k = 0; k <= SegmentCapacity; ++k)
            app->segmentTable[k].disc = -1;
        for (int k = 0; k <= last; ++k)
            app->segmentTable[k].disc = k < static_cast<int>(discs.size()) ? discs[k] : 0;
        app->lastPlannedSegment = last;
    }

    void setVideoFormat(int width, int height, int bits, uint32_t biSize = 40)
    {
        VirtualFree(app->captureVideoFormat);
        auto* f = static_cast<BITMAPINFO*>(VirtualAlloc(biSize));
        f->bmiHeader.biSize = biSize;
        f->bmiHeader.biWidth = width;
        f->bmiHeader.biHeight = height;
        f->bmiHeader.biPlanes = 1;
        f->bmiHeader.biBitCount = static_cast<uint16_t>(bits);
        f->bmiHeader.biCompression = BI_RGB;
        f->bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * bits / 8);
        app->captureVideoFormat = f;
        app->captureVideoFormatSize = biSize;
    }

    void setPcm(uint32_t rate, uint16_t channels, uint16_t bits)
    {
        VirtualFree(app->waveFormat);
        auto* w = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = channels;
        w->nSamplesPerSec = rate;
        w->nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
        w->nAvgBytesPerSec = rate * w->nBlockAlign;
        w->wBitsPerSample = bits;
        w->cbSize = 22; // not significant for PCM: the header stores 0
        app->waveFormat = w;
        app->waveFormatSize = sizeof(WAVEFORMATEX);
        app->stateFlags.Set(SF_AUDIO);
    }

    uint32_t frameBytes() const { return app->captureVideoFormat->bmiHeader.biSizeImage; }

    // Pools, header, files, and the capture's starting state.
    void prepare(uint32_t largestChunk = 0)
    {
        if (largestChunk == 0)
            largestChunk = frameBytes();
        ASSERT_EQ(AllocateCaptureBuffers(largestChunk, app->discs[0].bytesPerSector), 0);
        ASSERT_EQ(BuildAviHeader(), 0);
        ASSERT_EQ(CreateSegmentFiles(), 0);
        ResetCaptureBuffers();
        app->currentSegment = 0;
        app->indexLength = 0;
    }

    void startWriter()
    {
        writer = CreateThread(WriterThread);
        ASSERT_NE(writer, nullptr);
    }

    void stopWriter()
    {
        if (!writer)
            return;
        StopWriterThread(writer);
        writer = nullptr;
    }

    void waitWriterIdle() { WaitWriterIdle(); }

    // Keeps a test that appends many chunks from outrunning the disc.
    void throttle()
    {
        while (captureBuffers.io.BuffersInUse() >= IoBufferCount - 2)
            Sleep(1);
    }

    // The end of a capture: the last buffer to the writer, then the files.
    void finish()
    {
        ReleasePlacedFrames();
        HandOverIoBuffer();
        waitWriterIdle();
        FinaliseSegments();
    }

    std::string segmentName(int n) const
    {
        // A segment past the plan (the end marker's disc is -1) is looked
        // for on the disc the plan ends on.
        int disc = app->segmentTable[n].disc;
        for (int k = n; disc < 0 && k > 0;)
            disc = app->segmentTable[--k].disc;
        char path[PathLength];
        CopyField(path, app->discs[disc < 0 ? 0 : disc].path);
        return MakeSegmentName(path, n);
    }

    // A frame whose bytes tell its number.
    std::vector<uint8_t> frame(uint32_t number, uint32_t size = 0) const
    {
        std::vector<uint8_t> f(size ? size : frameBytes());
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(number * 7 + i);
        return f;
    }

    TempDir dir;
    ScopedResponder responder;
    HTHREAD writer = nullptr;
};

inline uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

inline std::string Tag(const std::string& bytes, size_t at)
{
    return at + 4 <= bytes.size() ? bytes.substr(at, 4) : "";
}
