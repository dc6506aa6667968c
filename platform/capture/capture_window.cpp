// The capture window. Drivers plug in behind it; until they do, no driver
// is listed and every device operation answers "no device".
#include <cstring>

#include "platform/capture/capture.h"
#include "platform/ui/native_window.h"

namespace {

class CaptureWindow : public Surface {
public:
    using Surface::Surface;
    CAPTUREPARMS parms;
    CAPVIDEOCALLBACK video = nullptr;
    CAPWAVECALLBACK wave = nullptr;
    CAPSTATUSCALLBACK status = nullptr;
    CAPCONTROLCALLBACK control = nullptr;
};

CaptureWindow* windowOf(HWND h) { return dynamic_cast<CaptureWindow*>(ToWidget(h)); }

} // namespace

bool capLoadLibrary() { return true; }
void capFreeLibrary() {}

bool capGetDriverDescription(unsigned, char* name, int nameSize, char*, int)
{
    if (name && nameSize > 0)
        name[0] = 0;
    return false;
}

HWND capCreateCaptureWindow(const char* title, uint32_t style, int x, int y, int width, int height, HWND parent,
                            int)
{
    auto* w = new CaptureWindow(parent ? ClientOf(parent) : nullptr);
    w->setObjectName(QString::fromUtf8(title ? title : ""));
    w->setBackground(RGB(0, 0, 0));
    w->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE)
        w->show();
    return ToHandle(w);
}

bool capDriverConnect(HWND, unsigned) { return false; }
bool capDriverDisconnect(HWND) { return true; }
bool capDriverGetCaps(HWND, CAPDRIVERCAPS* caps, uint32_t)
{
    if (caps)
        *caps = CAPDRIVERCAPS{};
    return false;
}

bool capSetCallbackOnVideoStream(HWND h, CAPVIDEOCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->video = cb, true);
}
bool capSetCallbackOnWaveStream(HWND h, CAPWAVECALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->wave = cb, true);
}
bool capSetCallbackOnStatus(HWND h, CAPSTATUSCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->status = cb, true);
}
bool capSetCallbackOnCapControl(HWND h, CAPCONTROLCALLBACK cb)
{
    auto* w = windowOf(h);
    return w && (w->control = cb, true);
}

bool capPreviewRate(HWND, uint32_t) { return false; }
bool capPreview(HWND, bool) { return false; }
bool capOverlay(HWND, bool) { return false; }

bool capGetStatus(HWND, CAPSTATUS* status, uint32_t)
{
    if (status)
        *status = CAPSTATUS{};
    return false;
}

bool capCaptureGetSetup(HWND h, CAPTUREPARMS* parms, uint32_t)
{
    auto* w = windowOf(h);
    if (!w || !parms)
        return false;
    *parms = w->parms;
    return true;
}

bool capCaptureSetSetup(HWND h, const CAPTUREPARMS* parms, uint32_t)
{
    auto* w = windowOf(h);
    if (!w || !parms)
        return false;
    w->parms = *parms;
    return true;
}

bool capCaptureSequenceNoFile(HWND) { return false; }
uint32_t capGetAudioFormatSize(HWND) { return 0; }
uint32_t capGetVideoFormatSize(HWND) { return 0; }
uint32_t capGetAudioFormat(HWND, WAVEFORMATEX*, uint32_t) { return 0; }
uint32_t capGetVideoFormat(HWND, BITMAPINFO*, uint32_t) { return 0; }
bool capSetAudioFormat(HWND, const WAVEFORMATEX*, uint32_t) { return false; }
bool capSetVideoFormat(HWND, const BITMAPINFO*, uint32_t) { return false; }
bool capDlgVideoSource(HWND) { return false; }
bool capDlgVideoFormat(HWND) { return false; }
bool capDlgVideoDisplay(HWND) { return false; }
