#include "capture/capture_status.h"

#include <cstdio>
#include <cstring>

#include "capture/io_buffers.h"
#include "capture/readback.h"
#include "state/app_state.h"
#include "state/shell.h"

uint32_t CaptureSamplesLost()
{
    if (!app->captureWindow)
        return 0;
    CAPSTATUS status;
    capGetStatus(app->captureWindow, &status, sizeof status);
    return status.dwCurrentWaveSamplesLost;
}

int ShowCaptureStatus(StatusKind kind)
{
    const CaptureState& c = app->capture;
    if (c.currentSegment == -1)
        return 0;
    int slot = c.lastPlannedSegment < c.currentSegment ? c.lastPlannedSegment : c.currentSegment;
    slot = slot < 0 ? 0 : slot > SegmentCapacity ? SegmentCapacity : slot;
    // A segment just switched to holds no frame until its first one is
    // written with its sound: the time is still that of the last frame
    // written, in the segment before, not 00:00:00.
    while (slot > 0 && c.segmentTable[slot].videoChunks == 0)
        --slot;
    // Beside the counters: how full the buffers' pool is, in hundredths.
    StatusLineText line;
    FormatStatusLine(line, kind, c.frameCount, c.dropCount, c.segmentTable[slot].lastFrameTime, nullptr,
                     IoPoolFullness(), IoBufferCount);
    InsertSamplesLost(line, CaptureSamplesLost());
    std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), "%s", ReadBackNotice().c_str());
    return SetStatusText(line);
}
