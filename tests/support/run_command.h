#pragma once
// Runs a shell command (an independent tool such as ffprobe) and returns
// everything it printed, standard output and standard error together.

#include <string>

std::string RunCommand(const std::string& command);

// The warnings and errors of VLC's AVI reader (cvlc, where it is installed)
// as it opens `file` and plays a moment of it without a display or a sound
// card, such as "no key frame set for track 1". Empty without VLC, or where
// it will not run (as root).
std::string VlcWarnings(const std::string& file);
