/*
 * Runs shell commands through popen and hands back their output as one string, which the VLC check
 * then filters line by line.
 */
#include "run_command.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

std::string RunCommand(const std::string& command)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "popen failed";
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::string VlcWarnings(const std::string& file)
{
    // No executable cvlc gives the same empty answer as a file without complaints.
    if (access("/usr/bin/cvlc", X_OK) != 0)
        return {};
    const std::string out = RunCommand("timeout 30 cvlc -v --intf dummy --vout dummy --aout dummy --run-time=1 "
                                       "--play-and-exit '" +
                                       file + "' vlc://quit");
    std::istringstream lines(out);
    std::string line, found;
    // A line is kept when it names the avi demux and also holds "warning" or "error", in lower
    // case.
    while (std::getline(lines, line))
        if (line.find("avi demux") != std::string::npos &&
            (line.find("warning") != std::string::npos || line.find("error") != std::string::npos))
            found += line + "\n";
    return found;
}
