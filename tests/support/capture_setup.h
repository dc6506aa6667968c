#pragma once
// A capture set up on the capture window as a user sets one up before Start
// Capture: YUY2 frames, PCM sound with a 100 ms interleave, one disc, and a
// time limit. For the tests that record through the main window.

#include <gtest/gtest.h>

#include <string>

#include "app/app_state.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_driver.h"
#include "settings/disc_list.h"
#include "settings/settings_apply.h"

struct CaptureSetup {
    int width = 160, height = 120;
    WAVEFORMATEX pcm{};
    uint32_t framePeriod = 40000; // microseconds
    uint32_t seconds = 0;         // the time limit
    uint32_t maxFileSizeMb = 0;
    std::string path; // the capture file on the one disc
    // Besides SF_AUDIO and SF_CAPTURE_SET, before the segment limit is
    // worked out from them.
    uint32_t setFlags = 0, clearFlags = 0;
};

// Fails the test (fatally) when the window refuses a format or the disc
// cannot be measured.
inline void SetUpCapture(const CaptureSetup& s)
{
    HWND cw = app->captureWindow;
    BITMAPINFO format{};
    format.bmiHeader = capture::MakeVideoHeader(capture::FCC_YUY2, s.width, s.height);
    ASSERT_TRUE(capSetVideoFormat(cw, &format, sizeof(BITMAPINFOHEADER)));
    ASSERT_TRUE(capSetAudioFormat(cw, &s.pcm, sizeof s.pcm));
    VirtualFree(app->waveFormat);
    app->waveFormat = static_cast<WAVEFORMATEX*>(VirtualAlloc(sizeof(WAVEFORMATEX)));
    *app->waveFormat = s.pcm;
    app->waveFormatSize = sizeof(WAVEFORMATEX);
    app->stateFlags.Set(SF_AUDIO | SF_CAPTURE_SET | s.setFlags);
    app->stateFlags.Clear(s.clearFlags);
    app->audioInterleave = 100000;
    app->maxFileSizeMb = s.maxFileSizeMb;
    RecomputeSegmentDataLimit();

    app->discCount = 1;
    CopyField(app->discs[0].path, s.path.c_str());
    app->discs[0].mbToUse = 0;
    ASSERT_EQ(RefreshDiscSpace(app->discs[0].path, 0), 0);

    CAPTUREPARMS p;
    capCaptureGetSetup(cw, &p, sizeof p);
    p.dwRequestMicroSecPerFrame = s.framePeriod;
    p.fLimitEnabled = true;
    p.wTimeLimit = s.seconds;
    capCaptureSetSetup(cw, &p, sizeof p);
}
