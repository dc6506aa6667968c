#pragma once
// A table of video formats set on a capture window: each is taken exactly,
// or refused with the window's format left as it was.

#include <gtest/gtest.h>

#include <span>

#include "capture_recorder.h"

struct VideoCase {
    uint32_t compression;
    int width, height;
    uint16_t bits;
    bool accepted;
    uint32_t sizeImage; // what the window reports once it is taken
};

// Every case starts from `start`, which the window must take.
inline void ExpectVideoFormats(HWND window, const VideoCase& start, std::span<const VideoCase> cases)
{
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " bits " << c.bits);
        ASSERT_TRUE(SetVideoFormat(window, start.compression, start.width, start.height, start.bits));
        EXPECT_EQ(SetVideoFormat(window, c.compression, c.width, c.height, c.bits), c.accepted);
        CAPSTATUS s;
        capGetStatus(window, &s, sizeof s);
        BITMAPINFO info{};
        capGetVideoFormat(window, &info, sizeof(BITMAPINFOHEADER));
        const VideoCase& now = c.accepted ? c : start;
        EXPECT_EQ(s.uiImageWidth, static_cast<uint32_t>(now.width));
        EXPECT_EQ(s.uiImageHeight, static_cast<uint32_t>(now.height));
        EXPECT_EQ(info.bmiHeader.biCompression, now.compression);
        if (c.accepted) {
            EXPECT_EQ(info.bmiHeader.biSizeImage, c.sizeImage);
        }
    }
}
