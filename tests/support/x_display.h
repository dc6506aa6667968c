#pragma once
// Screenshot tests run their work in a child of the test program on an X
// display of its own (Xvfb), started and stopped by the parent. The child
// sees KELDAR_SCREENS_DIR, the folder its screenshots go to.

#include <string>

// The screenshot folder when this process is the child, else null.
const char* ScreensDir();

// Runs this test program again with only `filter`, on Xvfb at `display`,
// its screenshots into ./screens. Returns false with `why` set when the
// machine cannot (no Xvfb or import, the display taken); otherwise true and
// everything the child printed in `output`.
bool RunOnXDisplay(int display, const std::string& filter, std::string& output, std::string& why);

// Lets the windows paint and the X server take it all in, before a
// screenshot.
void SettleDisplay();

// A screenshot of the whole display, into ScreensDir()/name.png; its path.
std::string ShootScreen(const std::string& name);
// The same of one rectangle of the display (a window's frame).
std::string ShootArea(const std::string& name, int x, int y, int width, int height);

// The width and height in a PNG file's header; false when it is none.
bool PngSize(const std::string& path, int* width, int* height);
