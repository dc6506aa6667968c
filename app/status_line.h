#pragma once
// The status strip of the main window: what it shows now, drawn where the
// layout puts it (the texts themselves are display/status_text.h's). The
// subsystems reach the strip through state/shell.h.
//
// Threads: the UI thread only.

#include "display/status_text.h"
#include "state/shell.h"

namespace shell {
// Draws what fits of the text in the strip (a shorter form where the
// strip is narrow) and keeps the whole text.
int SetStatusText(const char* text);
// The room the strip's text has now, in pixels.
int StatusTextRoom();
} // namespace shell

int ShowScheduledStart();
// The scheduled start is off: a countdown still shown gives way to the text
// it covered.
int EndScheduledStart();
