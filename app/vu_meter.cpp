/*
 * Turns each block of PCM samples into bar levels and held peaks, kept in app->layout so that a
 * repaint can draw them again without the samples. The scale runs downwards: a smaller number is a
 * higher reading, so a peak is the smallest level since its reset.
 */
#include "app/vu_meter.h"

#include "display/vu_meter.h"
#include "state/app_state.h"

namespace shell {

void ResetVuMeter()
{
    LayoutState& l = app->layout;
    l.vuLevelLeft = l.vuLevelRight = 96;
    l.vuPeakLeft = l.vuPeakRight = 97;
    l.vuPeakTime = 0;
}

int UpdateVuMeter(const void* samples, uint32_t byteCount, int rightBarX, int height, const WAVEFORMATEX* format)
{
    LayoutState& l = app->layout;
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM)
        return 0;
    const uint32_t peakDelay = app->settings.vuPeakDelay;
    uint32_t now = 0;
    if (peakDelay != 0) {
        now = timeGetTime();
        // Whole seconds count: with a delay of 2, 1999 ms still holds the peaks and 2000 ms drops
        // both. The unsigned difference survives a wrap of timeGetTime.
        if (l.vuPeakTime != 0 && (now - l.vuPeakTime) / 1000 >= peakDelay) {
            l.vuPeakLeft = 97;
            l.vuPeakRight = 97;
        }
    }
    int left = 96, right = 96;
    BlockLevels(samples, byteCount, format, &left, &right);
    l.vuLevelLeft = left;
    l.vuLevelRight = right;
    if (format->nChannels == 1) {
        if (l.vuLevelLeft < l.vuPeakLeft) {
            l.vuPeakLeft = l.vuPeakRight = l.vuLevelLeft;
            if (peakDelay != 0)
                l.vuPeakTime = now;
        }
    } else {
        if (l.vuLevelLeft < l.vuPeakLeft) {
            l.vuPeakLeft = l.vuLevelLeft;
            if (peakDelay != 0)
                l.vuPeakTime = now;
        }
        // Both sides share vuPeakTime, so a new peak on either one prolongs the other's hold.
        if (l.vuLevelRight < l.vuPeakRight) {
            l.vuPeakRight = l.vuLevelRight;
            if (peakDelay != 0)
                l.vuPeakTime = now;
        }
    }
    DrawVuBar(0, height, l.vuLevelLeft, l.vuPeakLeft);
    DrawVuBar(rightBarX, height, l.vuLevelRight, l.vuPeakRight);
    return 0;
}

} // namespace shell

int DrawVuBar(int x, int height, int level, int peak)
{
    HWND mw = app->mainWindow;
    if (!mw)
        return 0;
    const int w = GetSystemMetrics(SM_CYMENU);
    const int top = app->stateFlags.Test(SF_STATUS_TOP) ? w : 0;
    PaintVuBar(mw, x, height, top, w, level, peak);
    return 0;
}
