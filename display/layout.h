#pragma once
// The layout maths of the main window: the video area around an image, the
// window around the area, and the player's zoomed frame sizes.
//
// Threads: plain functions of their arguments.

#include <algorithm>

// The video area around an image: at least this large, a smaller image
// centred in it.
inline constexpr int VideoAreaMinWidth = 384;
inline constexpr int VideoAreaMinHeight = 284;
inline unsigned VideoAreaWidth(unsigned imageWidth) { return std::max(imageWidth, unsigned{VideoAreaMinWidth}); }
inline unsigned VideoAreaHeight(unsigned imageHeight) { return std::max(imageHeight, unsigned{VideoAreaMinHeight}); }
inline int VideoAreaWidth(int imageWidth) { return std::max(imageWidth, VideoAreaMinWidth); }
inline int VideoAreaHeight(int imageHeight) { return std::max(imageHeight, VideoAreaMinHeight); }

// What the window adds around its video area: the system metrics as last
// read, and whether the VU bars stand beside the area.
struct WindowFrame {
    int borderWidth = 0, borderHeight = 0, captionHeight = 0, menuHeight = 0;
    bool vuMeter = false;
};

// The main window's size around a video area of that size: the frame, the
// caption, the menu bar and the status strip, and the VU bars when shown.
inline int MainWindowWidth(int areaWidth, const WindowFrame& f)
{
    return areaWidth + 2 * f.borderWidth + (f.vuMeter ? 2 * f.menuHeight : 0);
}
inline int MainWindowHeight(int areaHeight, const WindowFrame& f)
{
    return areaHeight + f.captionHeight + 2 * f.menuHeight + 2 * f.borderHeight;
}

// A frame size at a player zoom: 4 doubles, 0..3 halve that many times.
void ZoomedSize(int width, int height, unsigned zoom, int* zoomedWidth, int* zoomedHeight);
