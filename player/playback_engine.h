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
// else 0, after handling every pending event. Waits at most
// `maxWaitMicroseconds` for the first event: a played sound block, a block
// from the reader and every message end the wait at once.
int PumpPlayerMessages(int64_t maxWaitMicroseconds = 0);

// How long the play loop may sleep after a pass that found no frame due, in
// microseconds: until the next frame is due by the clock, running on as it
// ran. A clock that stood still over the last pass predicts nothing, so it
// is looked at again after `*stillWait`, which doubles while it stands (up
// to a quarter of a frame time, so a frame is still shown in time once the
// sound runs again) and starts again at 1 ms when it moves. `errorLeft`:
// milliseconds until a playback that met an error gives up on a clock
// standing still (negative: no such end pending).
int64_t SleepBeforeNextPass(bool clockStill, int64_t errorLeft, int64_t* stillWait);

// The clock from the timer or from the wave output's position; -1, with
// `clock` left as it was, when the device answers in a type it cannot be
// read in (or not at all). The position is unwrapped across readings, so
// the clock runs on past the 32-bit counts of the device, at any length.
int ReadClock(double* clock);

// Starts the count of the wave output's position from where the device
// stands now (after the reset before the sound is first written).
void StartClock();

// Shown when the device stops telling its position while playing; the
// playback ends then.
inline constexpr const char* ClockLostText =
    "The audio device does not tell how far it has played, the playback stops here!";

// The class name the PlayerWindow is made by (CreateChildWindow): its
// maker is the GUI's (player/ui/player_window.h).
inline constexpr const char* PlayerWindowClass = "keldar_player";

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

// A decoder that cannot keep up makes every frame late, and the drop rule
// alone would then show no picture at all until it catches up (seconds on a
// loaded machine at 4K). So a late frame is still shown once no picture has
// been shown for LatePictureEveryUs of the clock, though never two late
// frames in a row: the drop after it lets the picture catch up again.
inline constexpr double LatePictureEveryUs = 100000;
FrameVerdict KeepPictureMoving(FrameVerdict verdict, double sinceShownUs, bool lastDropped);

// Called after every frame drawn, with its block (tests read the pixels).
extern void (*FrameShownObserver)(const VideoBlock* block);
