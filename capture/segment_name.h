#pragma once
// Names of the numbered segment files of a recording, formed from a disc's
// capture path: "capture.avi" gives "capture.00.avi", "capture.01.avi", ...
// or, with 8.3 naming, "capture00.avi", "capture01.avi", ...

#include <string>

// Segment numbers are two decimal digits, so one recording has at most this
// many segment files (00 to 99).
inline constexpr int SegmentNumberCount = 100;

// The file name of segment n (0..99) on the disc whose capture path is
// `path` (a terminated buffer of a DiscEntry). An earlier segment number in
// the path is removed from the buffer itself first, so a path chosen as
// "rec.05.avi" is stored as "rec.avi". 8.3 naming follows SF_NAMES_83.
std::string MakeSegmentName(char* path, int n);

// The same rule with the naming given; for callers that hold no DiscEntry.
std::string MakeSegmentName(char* path, int n, bool names83);
