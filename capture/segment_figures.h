#pragma once
// What one segment file holds, read from its own index (or, for a file
// never finished, from its chunks): the capture's report gives the
// figures of the files, whatever the capture believed it wrote.
//
// Threads: the user-interface thread, once the writer is idle.

#include <cstdint>
#include <string>

struct SegmentFigures {
    bool readable = false;
    bool finished = false;
    uint32_t frames = 0;
    uint32_t emptyFrames = 0;
    uint64_t samples = 0;
    uint64_t bytes = 0;
};
SegmentFigures ReadSegmentFigures(const std::string& file);
