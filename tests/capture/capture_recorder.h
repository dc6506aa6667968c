/*
 * Logs what a capture window delivers, so that a test can check it after the sequence. install()
 * makes one recorder the current one and registers four static callbacks, which find it through
 * current(). Real frames and sound buffers are stored first and then passed to the test's hook,
 * while lost ones are only counted; `order` keeps the sequence of both kinds. The free functions
 * below set the formats and the capture settings on the window.
 */
#pragma once
// Records what a capture window hands to its callbacks, for the capture
// library's tests.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/capture_driver.h"

struct RecordedFrame {
    std::vector<uint8_t> bytes; // kept only when asked for
    // bytesUsed is filled in even when `bytes` is left empty.
    uint32_t bytesUsed, flags, timeMs;
};

struct CaptureRecorder {
    std::vector<RecordedFrame> frames;
    std::vector<uint32_t> audioBuffers; // dwBytesRecorded of each
    std::vector<uint8_t> audio;         // every sample byte, in order (keepAudio)
    bool keepAudio = true;
    std::vector<std::pair<int, std::string>> statuses;
    std::vector<char> order;   // 'v' and 'a' as delivered, 'l' and 's' for a lost frame and silence
    uint32_t lostFrames = 0;   // headers with VHDR_LOST, not in `frames`
    uint64_t silenceBytes = 0; // buffers with WHDR_LOST, not in `audio` or `audioBuffers`
    bool keepFrames = false;
    // A maxDepth above 1 means that a frame or sound callback began before another had ended, for
    // example from within a hook.
    int depth = 0, maxDepth = 0;
    std::function<void(const RecordedFrame&)> onFrame;
    std::function<void(const WAVEHDR&)> onAudio;
    std::function<long()> onControl; // nullptr: go on

    // The callbacks get only the window and their data, so the recorder has to be found through a
    // static pointer. There is one at a time.
    static CaptureRecorder*& current()
    {
        static CaptureRecorder* r = nullptr;
        return r;
    }

    static long videoCallback(HWND, VIDEOHDR* h)
    {
        CaptureRecorder* r = current();
        // A lost frame leaves before its data is touched, and neither the depth nor the hook sees
        // it.
        if (h->dwFlags & VHDR_LOST) {
            ++r->lostFrames;
            r->order.push_back('l');
            return 0;
        }
        ++r->depth;
        r->maxDepth = std::max(r->maxDepth, r->depth);
        // The values follow the order of the members in RecordedFrame.
        RecordedFrame f{{}, h->dwBytesUsed, h->dwFlags, h->dwTimeCaptured};
        if (r->keepFrames)
            f.bytes.assign(h->lpData, h->lpData + h->dwBytesUsed);
        r->frames.push_back(std::move(f));
        r->order.push_back('v');
        if (r->onFrame)
            r->onFrame(r->frames.back());
        --r->depth;
        return 0;
    }
    static long waveCallback(HWND, WAVEHDR* h)
    {
        CaptureRecorder* r = current();
        if (h->dwFlags & WHDR_LOST) {
            r->silenceBytes += h->dwBytesRecorded;
            r->order.push_back('s');
            return 0;
        }
        ++r->depth;
        r->maxDepth = std::max(r->maxDepth, r->depth);
        // The size is logged even with keepAudio off, so long runs can be checked without storing
        // their samples.
        r->audioBuffers.push_back(h->dwBytesRecorded);
        if (r->keepAudio)
            r->audio.insert(r->audio.end(), h->lpData, h->lpData + h->dwBytesRecorded);
        r->order.push_back('a');
        if (r->onAudio)
            r->onAudio(*h);
        --r->depth;
        return 0;
    }
    static long statusCallback(HWND, int id, const char* text)
    {
        current()->statuses.emplace_back(id, text ? text : "");
        return 0;
    }
    static long controlCallback(HWND, int)
    {
        CaptureRecorder* r = current();
        // Without a hook the answer is 1, which lets the capture go on; a hook that returns 0 ends
        // it.
        return r->onControl ? r->onControl() : 1;
    }

    void install(HWND window)
    {
        // Set before the callbacks are registered, as they use the pointer without a check. The
        // recorder must outlive the window's use of them.
        current() = this;
        capSetCallbackOnVideoStream(window, videoCallback);
        capSetCallbackOnWaveStream(window, waveCallback);
        capSetCallbackOnStatus(window, statusCallback);
        capSetCallbackOnCapControl(window, controlCallback);
    }

    bool hasStatus(int id) const
    {
        for (const auto& s : statuses)
            if (s.first == id)
                return true;
        return false;
    }
    // Gives the first text logged under this id. A missing status and one without text both give
    // an empty string; hasStatus tells them apart.
    std::string statusText(int id) const
    {
        for (const auto& s : statuses)
            if (s.first == id)
                return s.second;
        return {};
    }
};

inline bool SetVideoFormat(HWND window, uint32_t compression, int width, int height, uint16_t bits)
{
    // Fields not set below, biSizeImage among them, go to the window as zero.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = compression;
    return capSetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER));
}

inline bool SetAudioFormat(HWND window, uint32_t rate, uint16_t bits, uint16_t channels)
{
    const WAVEFORMATEX f = capture::MakePcmFormat(rate, bits, channels);
    return capSetAudioFormat(window, &f, sizeof f);
}

// Frame period, audio switch, buffer size and time limit of the next
// sequence.
inline void SetSequence(HWND window, uint32_t microSecPerFrame, bool audio, uint32_t audioBufferBytes, int limitSeconds)
{
    CAPTUREPARMS p;
    // The present settings are read first, so the ones not named here keep their values.
    capCaptureGetSetup(window, &p, sizeof p);
    p.dwRequestMicroSecPerFrame = microSecPerFrame;
    p.fCaptureAudio = audio;
    p.dwAudioBufferSize = audioBufferBytes;
    // A negative limit switches the limit off; 0 is a limit that is on, of zero seconds.
    p.fLimitEnabled = limitSeconds >= 0;
    p.wTimeLimit = limitSeconds >= 0 ? static_cast<uint32_t>(limitSeconds) : 0;
    capCaptureSetSetup(window, &p, sizeof p);
}
