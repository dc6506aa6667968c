#pragma once
// Where a play file's sound and picture do not end together. The sound is
// the clock: a file whose sound ends before its picture (a recording cut
// off after its last sound chunk, or one without any sound chunk) would
// leave the clock standing before its last frames are due, and a file
// whose picture ends first would start the next file's frames before their
// sound. So the reader keeps count of the picture and the sound it has
// handed on, as one stream: where the sound falls behind, silence of the
// missing length goes into the sound blocks; where the picture falls
// behind at a file's end, the next file's first frame carries the gap
// (VideoBlock::playGap) and the last picture stays for it. The first file
// that needed either is told in the summary (PlaybackState::shortPlayFile).
//
// Threads: the reader thread during a pass; ResetStreamSync on the engine's
// thread while no pass runs (PrimeReader).

#include <cstdint>

struct PlayFileEntry;

// A new playback starts: nothing counted, nothing owed.
void ResetStreamSync();

// A frame of the file at `place` is about to be queued: the picture gap it
// carries (0 for most), and it is counted. Once the file has handed over
// all the sound its index lists, the sound still missing up to the end of
// this frame is owed as silence.
double CountFrame(int place);

// `bytes` of the file's sound were put into a block.
void CountSound(uint32_t bytes);

// The file at `place` has ended; `last` when no file follows. Sound that
// fell behind the picture is owed as silence; a picture that fell behind
// the sound leaves a gap before the next file's first frame.
void EndFileSync(int place, bool last);

// Every video block is taken, `framesQueued` frames wait, and the sound
// handed on ends before the oldest of them is due: nothing would ever move
// the clock again (a file cut off without an index, whose sound stopped
// long before its picture, or one interleaved more coarsely than the
// blocks hold). Silence is owed up to the end of the frames queued, so
// playback goes on; sound that comes later follows it.
void OweSilenceWhenStalled(int place, uint32_t framesQueued);

// Writes owed silence into sound blocks; false when no block is free, and
// the pass ends (the next one goes on with it).
bool WriteOwedSilence();
