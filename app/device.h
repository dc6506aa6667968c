#pragma once
// The capture device and the main window's geometry.

#include <algorithm>

int EnumerateDevices(bool updateMenu);
int ConnectDevice(int slot, bool keepAudioFormat);
int DisconnectDevice(int slot);
int ApplyDisplayMode();
void UpdateMenuStates();
void LayoutMainWindow();
// True when there is no main window or its layout was made with the strip
// bits StateFlags holds now.
bool LayoutFollowsStripFlags();
void LayoutPlayerWindow(bool restore);
struct CodecInstance;
int NotifyDrawWindow(CodecInstance* decompressor);

// The four system metrics, read again at every layout.
void ReadSystemMetrics();
// The video area around an image: at least this large, a smaller image
// centred in it.
inline constexpr int VideoAreaMinWidth = 384;
inline constexpr int VideoAreaMinHeight = 284;
inline unsigned VideoAreaWidth(unsigned imageWidth) { return std::max(imageWidth, unsigned{VideoAreaMinWidth}); }
inline unsigned VideoAreaHeight(unsigned imageHeight) { return std::max(imageHeight, unsigned{VideoAreaMinHeight}); }
inline int VideoAreaWidth(int imageWidth) { return std::max(imageWidth, VideoAreaMinWidth); }
inline int VideoAreaHeight(int imageHeight) { return std::max(imageHeight, VideoAreaMinHeight); }
// The main window's size around a video area of that size: the frame, the
// caption, the menu bar and the status strip, and the VU bars when shown
// (the system metrics as last read).
int MainWindowWidth(int areaWidth);
int MainWindowHeight(int areaHeight);
// A frame size at a player zoom: 4 doubles, 0..3 halve that many times.
void ZoomedSize(int width, int height, unsigned zoom, int* zoomedWidth, int* zoomedHeight);
// The first play file's frame at the player's zoom.
void ZoomedPlayerFrame(int* width, int* height);
