#pragma once
// The capture callbacks driven directly, frame by frame and buffer by
// buffer, with the writer thread and real segment files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "capture/capture_callbacks.h"
#include "capture/capture_control.h"
#include "capture/frame_queue.h"
#include "capture/segment_plan.h"
#include "capture_fixture.h"

class CaptureEngine : public CaptureFixture {
public:
    // Holds an MPEG-4 part 2 compressor (frames that depend on earlier ones)
    // for the capture format, its output format fetched: a key frame every
    // `keyEvery` frames, at quality `quality` (0: the encoder's own).
    void holdXvid(int32_t keyEvery, int32_t quality = 0)
    {
        COMPVARS& c = app->compressor;
        c = COMPVARS{};
        c.hic = ICOpen(ICTYPE_VIDEO, FourCC("XVID"), ICMODE_COMPRESS);
        ASSERT_TRUE(c.hic);
        c.fccHandler = FourCC("XVID");
        c.lKey = keyEvery;
        c.lQ = quality;
        const auto in = reinterpret_cast<intptr_t>(app->captureVideoFormat);
        const intptr_t n = ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, 0);
        ASSERT_GT(n, 0);
        VirtualFree(c.lpbiOut);
        c.lpbiOut = static_cast<BITMAPINFO*>(VirtualAlloc(static_cast<size_t>(n)));
        ICSendMessage(c.hic, ICM_COMPRESS_GET_FORMAT, in, reinterpret_cast<intptr_t>(c.lpbiOut));
    }

    // Frame period, sample rate (0: video only) and interleave; 16-bit
    // stereo unless told.
    // largestChunk: the largest frame the pools take (at least a frame).
    void start(uint32_t period, uint32_t rate, uint32_t interleave = 100000, uint16_t channels = 2, uint16_t bits = 16,
               uint32_t largestChunk = 0)
    {
        app->framePeriod = period;
        app->audioInterleave = interleave;
        app->segmentDataLimit = 0xFFFFFFFFu - 4194304;
        app->segmentReserve = 0;
        if (rate) {
            setPcm(rate, channels, bits);
            app->samplesPerMs = rate * 0.001;
            app->microsecondsPerSample = 1e6 / rate;
        }
        ASSERT_EQ(PlanCycle(period, rate), 0);
        const uint32_t largest = std::max<uint32_t>(largestChunk ? largestChunk : frameBytes(), 20000);
        prepare(largest);
        app->largestVideoChunk = largest;
        app->segmentReserve = static_cast<uint32_t>(FrameRoom(largest));
        ResetCaptureEngine();
        startWriter();
    }
    // takenUs: when the device took it (-1: a device that does not say).
    void frame(uint32_t number = 0, uint32_t bytes = 0, int64_t takenUs = -1)
    {
        if (keepPictures || pictures.empty())
            pictures.push_back(CaptureFixture::frame(number));
        VIDEOHDR h;
        h.lpData = pictures.back().data();
        h.dwBytesUsed = bytes ? bytes : frameBytes();
        h.dwFlags = VHDR_DONE;
        h.timeCapturedUs = takenUs;
        VideoStreamCallback(nullptr, &h);
    }
    // A frame the device lost, as the capture window hands it over.
    void lostFrame()
    {
        VIDEOHDR h;
        h.dwFlags = VHDR_DONE | VHDR_LOST;
        VideoStreamCallback(nullptr, &h);
    }
    // A buffer of `microseconds` of sound.
    void sound(double microseconds, int64_t takenUs = -1)
    {
        samples(static_cast<uint32_t>(std::llround(microseconds / app->microsecondsPerSample)), takenUs);
    }
    // takenUs: when the device took the last sample (-1: unknown).
    void samples(uint32_t count, int64_t takenUs = -1)
    {
        const uint32_t align = app->waveFormat->nBlockAlign;
        soundBytes.assign(static_cast<size_t>(count) * align, 1);
        WAVEHDR h;
        h.lpData = soundBytes.data();
        h.dwBytesRecorded = count * align;
        h.timeCapturedUs = takenUs;
        WaveStreamCallback(nullptr, &h);
    }
    // Stream order of a device: frames and 100 ms sound buffers by time.
    void stream(double seconds, double soundStart = 0)
    {
        const double fp = app->framePeriod;
        uint64_t f = 0, b = 1;
        for (;;) {
            const double frameAt = f * fp, soundAt = soundStart + b * 100000.0;
            if (frameAt >= seconds * 1e6 && soundAt > seconds * 1e6)
                break;
            if (frameAt <= soundAt)
                frame(static_cast<uint32_t>(f++));
            else {
                sound(100000);
                ++b;
            }
        }
    }
    std::vector<IndexRecord> records() const
    {
        std::vector<IndexRecord> r(app->indexLength / sizeof(IndexRecord));
        std::memcpy(r.data(), app->indexBuffer, r.size() * sizeof(IndexRecord));
        return r;
    }
    std::vector<std::vector<uint8_t>> pictures;
    bool keepPictures = true; // else one picture stands for every frame
    std::vector<char> soundBytes;
};
