#pragma once
// How far the sound runs ahead of the picture in the file, and how many
// frames to insert or remove to keep every point of the two within half a
// frame period of each other.
//
// Everything is judged in the file's own time: the picture's time is the
// frames written times the period the file declares (FileFramePeriodUs),
// the sound's time the samples written over the sound rate. A device whose
// frame period differs from the declared one (NTSC's 33367 microseconds
// against the stored 2997/100 frames a second) then shows as a clock drift
// and is corrected like one.
//
// The error is measured where both clocks say when the device took a frame
// and a sound buffer (V4L2 buffer time stamps, ALSA's status time stamp,
// the test pattern's own clock), so the order the two arrive in does not
// matter. A line fitted over the recent history of those measurements gives
// the drift rate, and the correction acts on the error the line predicts:
// jitter of single frames averages out, and no frame is inserted just to
// be removed again. A source that gives no times is timed by the order it
// delivers in (each frame one period after the last, sound between frames).
//
// Threads: the user-interface thread only, like the callbacks.

#include <cstdint>

namespace capture_engine {

// A capture starts: no history, no frame in the file.
void resetDriftCorrection();
// A sequence starts again: its device times start afresh, the drift rate
// learnt so far still holds.
void restartDriftCorrection();

// The picture's length in the file: frames written or queued, inserted
// ones included. videoClock is this times the file's period.
uint64_t videoSlots();
void setVideoSlots(uint64_t slots);

// A received frame, after the video clock counted it; -1 when its time is
// unknown.
void noteFrameTaken(int64_t takenUs);
// Device time of the newest received frame; -1 when the device gives none.
double lastFrameTakenUs();
// A frame the device delivered that is left out (a removal, a restart):
// no frame is missing before the next one for it.
void noteFrameLeftOut(int64_t takenUs);
// A frame the device lost (an empty one took its place).
void noteFrameLost();
// A sound buffer, after the audio clock counted it; its last sample was
// taken at `takenUs`, -1 when unknown.
void noteSoundTaken(int64_t takenUs);

// Frames the device owes by the newest sound (of `bufferUs`) and its
// time: the picture stopped (a lost signal). They are taken as lost, in
// their place, so the caller inserts as many empty frames.
uint32_t framesOverdue(double bufferUs);
// Before a received frame taken at `takenUs` is counted: frames the device
// skipped without saying (its time lies well past the last frame's), or,
// for the first frame after a pause, the picture missing beside the sound
// already there. The caller puts as many empty frames first.
uint32_t framesMissingBefore(int64_t takenUs);
// Frames to insert (> 0) or remove (< 0) now.
int correctionDue();
// Frames the caller did insert (> 0) or remove (< 0).
void noteCorrection(int frames);

// The predicted error (sound ahead of picture, microseconds of file time)
// at the newest measurement; false while nothing is measured.
bool predictedSyncError(double* error);

} // namespace capture_engine
