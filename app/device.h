#pragma once
// The capture device and the main window's geometry.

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
// The video area around an image: at least 384 x 284.
inline unsigned VideoAreaWidth(unsigned imageWidth) { return imageWidth > 384 ? imageWidth : 384; }
inline unsigned VideoAreaHeight(unsigned imageHeight) { return imageHeight > 284 ? imageHeight : 284; }
// A frame size at a player zoom: 4 doubles, 0..3 halve that many times.
void ZoomedSize(int width, int height, unsigned zoom, int* zoomedWidth, int* zoomedHeight);
