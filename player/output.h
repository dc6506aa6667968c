#pragma once
// The player's two outputs. Video is drawn by a decompressor that draws by
// itself (the draw protocol) or through DrawDib; audio goes to the wave
// output through the pooled AudioBlocks, each with its own prepared header.
// Formats and sizes come from place 0 of the play list.
//
// Threads: everything on the user-interface thread except WaveOutDone, the
// wave output's callback, which runs on the device's thread, takes only
// stateLock, frees the returned block and posts a wake-up for the reader.

#include <cstdint>

#include "platform/audio/wave_out.h"
#include "platform/ui/ui.h"

struct VideoBlock;

// The draw protocol when a decompressor for place 0's format accepts
// ICM_DRAW_BEGIN, else DrawDib. -1 when DrawDib cannot be opened or begun.
int OpenVideoOutput(HWND dc);
// Hands the decompressor as many of the first queued frames, in order, as
// it wants buffers: it decodes that far ahead of the frame due from then
// on. -1 when the VideoQueue is empty. Nothing without a decompressor.
int PrerollVideo();
void StartVideoOutput();
// 0, or the decompressor's refusal of the frame.
intptr_t ShowFrame(HWND dc, const VideoBlock* block);
// DrawDib's way: a zero-length chunk shows the previous frame again. -1
// when an uncompressed frame is too short to be a picture.
int DrawFrame(HWND dc, const VideoBlock* block);
// A dropped frame: nothing is drawn, but a compressed one is decoded all
// the same, since the frames after it may build on it.
void SkipFrame(HWND dc, const VideoBlock* block);
void CloseDrawCodec();
void CloseDrawDib();

// Opens the wave output for place 0's sound (a second try when the first
// fails) and prepares every AudioBlock's header; shows its own messages.
int OpenAudioOutput();
// Resets the device so its position starts at 0, then feeds it unless a
// positive audio offset holds the sound back.
void StartAudio();
// Writes every queued AudioBlock; a failed write ends playback with
// SF_END_OF_DATA and SF_ERROR, and the blocks not written go back free.
void FeedAudio();
void WaveOutDone(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t header, uintptr_t);
void CloseAudioOutput();
// True when place 0 has a sound stream.
bool PlayListHasAudio();
