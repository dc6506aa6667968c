#pragma once
// Names of the numbered segment files of a recording, formed from a disc's
// capture path: "capture.avi" gives "capture.00.avi", "capture.01.avi", ...
// or, with 8.3 naming, "capture00.avi", "capture01.avi", ...
//
// Threads: a plain function over the caller's buffer.

#include <string>

// Segment numbers are two decimal digits, so one recording has at most this
// many segment files (00 to 99).
inline constexpr int SegmentNumberCount = 100;

// The file name of segment n (0..99) on the disc whose capture path is
// `path` (a terminated buffer), with 8.3 naming when `names83`. An earlier
// segment number in the path is removed from the buffer itself first, so a
// path chosen as "rec.05.avi" is stored as "rec.avi".
std::string MakeSegmentName(char* path, int n, bool names83);
