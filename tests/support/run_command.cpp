/*
 * Reads the shell's merged output in blocks until it closes, then reaps it; the exit status is
 * dropped.
 */
#include "run_command.h"

#include <cstdio>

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
