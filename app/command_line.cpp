/*
 * Looks through the arguments for the first --help or --version, prints the matching text to the
 * stream it is given and turns the outcome into an exit code. The main function in
 * app/main/main.cpp calls it before it creates the QApplication, returns any code of 0 or more at
 * once, and goes on to start the program on -1.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstring>

#include "version.h"

namespace {

// A printf format: its one %s takes ProgramPurpose, so a literal percent sign added here must be
// doubled.
constexpr char HelpText[] = "Usage: keldar [-s]\n"
                            "%s\n"
                            "\n"
                            "  -s         lift the free-space limits of the disc list (only as the one\n"
                            "             argument, exactly as written)\n"
                            "  --help     display this help and exit\n"
                            "  --version  output version information and exit\n"
                            "\n"
                            "Without a sound card, play with KELDAR_AUDIO_OUT=null. The settings live in\n"
                            "$XDG_CONFIG_HOME/keldar/keldar.ini (~/.config/keldar/keldar.ini).\n"
                            "\n"
                            "Full documentation: man keldar, and README.md in the program's doc folder\n"
                            "(/usr/share/doc/keldar from the Debian package).\n";

constexpr char VersionText[] = "keldar (KELDAR) %s\n"
                               "Copyright (C) 2027 KELDAR developers\n"
                               "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                               "This is free software: you are free to change and redistribute it.\n"
                               "There is NO WARRANTY, to the extent permitted by law.\n";

} // namespace

int AnswerInformationOption(int argc, char** argv, std::FILE* out)
{
    // Starts at 1 to pass over the program name. Other arguments are skipped, so "-s --version"
    // prints the version, while "-- --help" stops at the "--" and returns -1.
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        const bool help = std::strcmp(argv[i], "--help") == 0;
        if (!help && std::strcmp(argv[i], "--version") != 0)
            continue;
        if (help)
            std::fprintf(out, HelpText, ProgramPurpose);
        else
            std::fprintf(out, VersionText, KELDAR_VERSION);
        // A full disc or a closed pipe is an error the caller must hear of,
        // as with any GNU program.
        if (std::fflush(out) != 0 || std::ferror(out)) {
            std::fprintf(stderr, "keldar: write error: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    return -1;
}
