#pragma once
// The compression of a received frame overlaps what the frame before it
// left to do: while a worker thread converts and compresses frame N, the
// user-interface thread runs the interleave pump that writes frame N-1 (with
// sound) and draws the status line for it. Everything else keeps its
// order on the user-interface thread: frames are judged, compressed, timed and
// queued one after the other, the sound's callback finds every frame
// received so far in the queue (it pumps itself), and the key-frame plan
// is made as before. Only the pump and the status line of the last frame
// wait, until the next frame's compression or the end of the sequence.
//
// Threads: all of it is called on the user-interface thread, inside the
// capture's sequence loop. The worker runs the compressor only, never touching the queues or the segment files.

#include <cstdint>

#include "platform/codec/vfw.h"

// ICSeqCompressFrame, on the worker while the last frame's pump and status
// line run here when they are owed; straight here otherwise.
void* CompressFrameAside(COMPVARS* vars, uint32_t flags, const void* bits, int* isKey, int32_t* size);
// A received frame after its compression (or straight from the device): to
// the file or the video queue, as PutFrame; with sound and a compressor its
// pump is left to the next compression. -1 when it could not be put.
int PutReceivedFrame(const void* data, uint32_t size, uint32_t flags, double time);
// The status line after a received frame: left to the next compression
// where a compressor is held, else drawn now.
void ShowReceivedFrameStatus();
// After a sequence ends: what the last frame left is done (unless the
// capture failed), so the files get every frame whose sound is there.
void FinishFramePipeline();
// At the end of a capture: nothing is owed any more, and the worker ends.
void StopFramePipeline();
