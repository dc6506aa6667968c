#pragma once
// The two options every GNU program answers, `--help` and `--version`:
// they print to standard output and end the program before any window or
// display is needed.

#include <cstdio>

// The exit code when the command line asks for help or the version (0, or
// 1 when the text could not be written), after printing it to `out`; -1
// when it asks for neither and the program starts. Either option counts
// wherever it stands, up to a "--"; the first one given wins.
int AnswerInformationOption(int argc, char** argv, std::FILE* out);

// The one line on what the program does, shared by --help, the About box
// and the man page's NAME.
inline constexpr char ProgramPurpose[] =
    "Records video, with optional sound, from a capture device into a numbered series of AVI files, "
    "and plays such a series back as one stream.";
