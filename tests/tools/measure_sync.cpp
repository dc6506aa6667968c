// measure_sync: prints the picture-to-sound offset at every second mark of
// a segment series recorded from the test pattern generator.
//
//   measure_sync [--summary] SEGMENT...
//
// The segments are read in the order given, as one stream. Exit status 0
// when the series was measured, 1 (with the reason on stderr) when it could
// not be, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/sync_measure.h"

int main(int argc, char** argv)
{
    bool summaryOnly = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0)
            summaryOnly = true;
        else
            paths.emplace_back(argv[i]);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "usage: measure_sync [--summary] SEGMENT...\n");
        return 2;
    }
    SyncReport report;
    std::string error;
    if (!MeasureSync(paths, report, error)) {
        std::fprintf(stderr, "measure_sync: %s\n", error.c_str());
        return 1;
    }
    std::fputs(report.text(!summaryOnly).c_str(), stdout);
    return 0;
}
