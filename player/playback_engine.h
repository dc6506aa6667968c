#pragma once
// The playback engine: plays the play list as one stream inside menu
// command 102, with the wave output's position as the clock while sound
// plays (the timer otherwise), showing each frame when due and dropping it
// when it comes a whole frame time late (a dropped compressed frame is
// still decoded, undrawn, for the frames that build on it). It puts the
// capture side aside for the time and restores it at the end.
//
// Threads: the user-interface thread. The ReaderThread fills the queues,
// and the wave output's callback frees played AudioBlocks on the device's
// thread (player/output.h).

#include <cstdint>

struct VideoBlock;

// 0, or -1 when the play list does not pass CheckPlayList.
int PlaybackEngine();

// -1 for a stop request (ESC, a window closing, the application's quit),
// else 0, after handling every pending event. Waits at most `maxWaitMs`
// (never more than 1 ms while playing) for the first event.
int PumpPlayerMessages(int maxWaitMs = 0);

// The clock from the timer or from the wave output's position; -1, with
// `clock` left as it was, when the device answers in a type it cannot be
// read in.
int ReadClock(double* clock);

// Where the PlayerWindow goes and how large it is, for the zoom in
// PlayerFlags and place 0's picture size (playerX, playerY, playerWidth,
// playerHeight).
void PlacePlayer();

// An audio offset in effect at this moment: a positive audioOffsetFrames
// not reached yet, with sound playing. Compared as signed numbers: a
// negative offset starts the sound that many frames before the picture.
bool AudioOffsetPending();

// The due test and the drop rule for the next frame, with `videoTime` the
// frame times of the frames taken so far and `frameTime` that of the last
// one taken: not due before videoTime + frameTime, shown while less than a
// whole frame time late, dropped after.
enum FrameVerdict { FRAME_NOT_DUE, FRAME_SHOW, FRAME_DROP };
FrameVerdict JudgeFrame(double clock, double videoTime, double frameTime);

// Called after every frame drawn, with its block (tests read the pixels).
extern void (*FrameShownObserver)(const VideoBlock* block);
