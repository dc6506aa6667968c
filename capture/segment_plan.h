#pragma once
// The plan of where segments end: what a frame takes in a segment file,
// and the steps the stream callbacks, the frame queue and the interleave
// pump take to end each segment at a key frame before it outgrows its
// size. Frames are numbered over the capture in the order they are
// written.
//
// Threads: the user-interface thread, inside the capture's sequence loop
// (and while a capture is prepared, for FrameRoom).

#include <cstdint>

struct VideoBlock;

// The most one frame of `videoBytes` and the sound it brings take in a
// segment file, with alignment and index entries.
uint64_t FrameRoom(uint32_t videoBytes);

namespace capture_engine {

inline constexpr uint32_t NoSwitchFrame = UINT32_MAX; // no frame judged yet
void resetSegmentPlan();
// Before the next frame is compressed or queued: whether it opens the next
// segment (then it is asked to be a key frame). Without sound the switch is
// made at once.
void planNextFrame();
// The frame just judged, once its size is known: false when it would not
// fit in the segment planned for it (a burst beyond the margin); it must
// then open the next one, and be a key frame.
bool frameFits(uint32_t size);
void openSegmentAtJudgedFrame();
// After queued frames were taken back: a plan for them no longer holds.
void forgetPlanBeyondQueue();
// The oldest queued frame is let go unwritten (before the first sound).
void letGoOfHead();
// Whether the queue's head opens the next segment; *planned when that was
// foreseen, false when only the segment's size says so now.
bool headOpensSegment(const VideoBlock* head, bool* planned);
// At a cycle end: notes the cycle's size; true when the switch falls here.
bool cycleEndSwitches();
// Just before currentSegment moves on.
void noteSegmentSwitch();

} // namespace capture_engine
