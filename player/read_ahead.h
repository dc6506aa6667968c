#pragma once
// The reader's read-ahead. Unbuffered reads are synchronous: a reader that
// reads its staging buffer full and then copies the chunks out of it leaves
// the disc idle while it copies. So while the reader copies out of
// stagingBuffer, a helper thread reads the next stagingReadSize bytes of
// the same file into stagingSpare; when the reader needs them, the two
// buffers change places. The reads are the very reads the reader would
// have made (whole stagingReadSize reads, from where the file stands), only
// earlier: the bytes, their order, the end of a file and a read that fails
// reach the reader exactly when it would have read them itself.
//
// Threads: the reader's side (Start, Take, Stop) runs on one thread at a
// time: the reader thread during a pass, the engine (PrimeReader,
// ClosePlayFiles, FreePlayerBuffers) while no pass runs. The helper thread is
// made on the first read and lives until the program ends; it touches only
// the file and the buffer of the read it was given.

#include <cstdint>

#include "platform/kernel/kernel.h"

// Starts reading stagingReadSize bytes of `file`, from where it stands,
// into stagingSpare; a read still outstanding is discarded first (Stop).
void StartReadAhead(HANDLE file);

// The read started for `file`, once it is over: stagingBuffer and
// stagingSpare change places, and *ok and *got tell how ReadFile went.
// False, and nothing changed, when no read was started for `file` (one
// for another file is discarded). A file that a discarded read could not
// give back its bytes to gives true with *ok false: a failed read.
bool TakeReadAhead(HANDLE file, bool* ok, uint32_t* got);

// Discards any outstanding read: waits for it if the helper has begun it,
// and moves its file back by the bytes it read, so that the file stands
// where the reader left it. Afterwards nothing writes into stagingSpare or
// reads the file until the next Start. False when a file could not be moved
// back: read on, it would give the wrong bytes.
bool StopReadAhead();
