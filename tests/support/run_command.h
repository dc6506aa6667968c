#pragma once
// Runs a shell command (an independent tool such as ffprobe) and returns
// everything it printed, standard output and standard error together.

#include <string>

std::string RunCommand(const std::string& command);
