/*
 * Builds, checks and names the format structures that drivers and the capture window exchange. The
 * make functions fill in the derived sizes and rates; the PCM check recomputes them, and a
 * sequence with sound relies on that before dividing by them. The functions keep no state and can
 * be called in any order.
 */
#include "platform/capture/capture_driver.h"

#include <cstdio>

#include "platform/codec/picture.h"

namespace capture {

BITMAPINFOHEADER MakeVideoHeader(uint32_t compression, int width, int height)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = compression == BI_RGB ? 24 : compression == FCC_MJPG ? 24 : 16;
    h.biCompression = compression;
    // Compressed frames vary in length, so this is room for two bytes per pixel: 640x480 gives
    // 614400. The window sizes its frame buffers from this field.
    h.biSizeImage = compression == FCC_MJPG ? static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2
                                            : codec::ImageBytes(compression, width, height, h.biBitCount);
    return h;
}

bool ValidPcmFormat(const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    if (f.nChannels != 1 && f.nChannels != 2)
        return false;
    if (f.nSamplesPerSec < 8000 || f.nSamplesPerSec > 48000)
        return false;
    // 16-bit stereo gives 2 * 16 / 8 = 4, so 44100 Hz must state 176400 bytes per second.
    const uint16_t align = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
    return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t bits, uint16_t channels)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

std::string DescribeVideoFormat(const BITMAPINFOHEADER& h)
{
    char name[12];
    if (h.biCompression == BI_RGB) {
        std::snprintf(name, sizeof name, "RGB%u", h.biBitCount);
    } else {
        // The code's characters sit lowest byte first; unprintable ones become a question mark.
        for (int i = 0; i < 4; ++i) {
            const char c = static_cast<char>((h.biCompression >> (8 * i)) & 0xFF);
            name[i] = c >= 32 && c < 127 ? c : '?';
        }
        name[4] = 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s %dx%d", name, h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight);
    return text;
}

} // namespace capture
