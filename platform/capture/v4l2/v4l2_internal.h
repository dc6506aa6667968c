#pragma once
// What the V4L2 driver's own files share: how device formats are named to
// the capture window, and how far a device's lists are believed.

#include <linux/videodev2.h>

#include <cstdint>

#include "platform/capture/capture_driver.h"

namespace capture {

// The device formats the capture window can hand on, and how it names them;
// UINT32_MAX for the rest.
inline uint32_t compressionOf(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV: return FCC_YUY2;
    case V4L2_PIX_FMT_UYVY: return FCC_UYVY;
    case V4L2_PIX_FMT_BGR24: return BI_RGB;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return FCC_MJPG;
    default: return UINT32_MAX;
    }
}

// Lists are read until the device says there is no more; a device that
// never says so would keep us asking for ever. No real device lists more
// formats, sizes, intervals, inputs, controls or menu items than this.
inline constexpr uint32_t MaxListed = 256;

} // namespace capture
