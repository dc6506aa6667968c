#pragma once
// The names of a capture's segment files from the disc list and the
// naming setting (the rule itself is avi/segment_name.h).
//
// Threads: MakeSegmentName changes the path it is given, so it runs on the
// thread that owns the DiscEntry (the user-interface thread).
// PlannedSegmentName works on a copy of the disc's path and may run on the
// writer thread too.

#include <string>

#include "avi/segment_name.h"

// MakeSegmentName of avi/segment_name.h, with 8.3 naming as SF_NAMES_83
// says. An earlier number is removed from `path` (a DiscEntry's) itself.
std::string MakeSegmentName(char* path, int n);

// The name of segment n of the capture's plan, on the disc its slot names;
// empty when n is no slot or the slot names no disc.
std::string PlannedSegmentName(int n);
