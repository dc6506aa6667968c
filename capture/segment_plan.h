#pragma once
// What a frame takes in a segment file, for the plan of where segments end
// (the plan's own steps are in capture_engine.h).
//
// Threads: the capture thread, and the user-interface thread while a
// capture is prepared.

#include <cstdint>

// The most one frame of `videoBytes` and the sound it brings take in a
// segment file, with alignment and index entries.
uint64_t FrameRoom(uint32_t videoBytes);
