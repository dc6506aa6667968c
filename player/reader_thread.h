#pragma once
// The background thread that reads the play list ahead, as one stream, into
// the video and audio queues, in fill passes: a pass reads chunk after chunk
// until a block pool runs dry, the last file ends or an error occurs.
//
// Threads and locks:
// - ReaderThread runs on its own thread; it is woken by readerWake and ends
//   at once on SF_QUIT, releasing threadExit once.
// - playIndex, the staging buffer fields and the records' chunkHeaders
//   belong to the reader while a pass runs; the engine sets them only
//   before the first wake of a playback (PrimeReader).
// - The queues, AudioBlock states and in-use counts are changed under
//   stateLock (QueueVideoBlock, QueueAudioBlock, PeekVideoQueue,
//   DequeueVideoBlock and the pool's take operations); the lock is never
//   held while a file is read.
// - A pass runs only while playFilesOpen is set, holding readerPassLock;
//   ClosePlayFiles takes that lock, so it waits for a running pass and no
//   pass runs on closed files.
// - The staging buffer is read ahead on a helper thread (read_ahead.h):
//   entering a file starts the read behind its first block, and every
//   whole read the next one. PrimeReader, ClosePlayFiles and FreePlayerBuffers
//   discard a read still outstanding before they change what it reads.
// - fillDone: released by the reader at the end of a pass asked for with
//   SF_SIGNAL_FILL, which then wakes the user-interface thread
//   (WakeUiThread); waited for by the engine in WaitFillDone, which handles
//   events while it waits.
// - The reader's two fatal messages go to the user-interface thread through
//   one slot: the reader stores the message at the failure (before the
//   flags that end the playback) and, after its pass, posts its showing to
//   that thread; that thread takes it (TakeReaderMessage) and shows it on
//   the main window, not modal, so the playback loop goes on. Whether it is
//   held (the start question comes first) and whether its box is still up
//   are that thread's own state: the engine holds and releases it and, at
//   the end, waits for its answer before the summary. The reader never
//   waits on the user.
// - The reader walks each file's movi list by position (chunkPos): a chunk
//   reaching past the list, or a tag inside it that is no chunk the list
//   can hold, is damage ("This file is invalid!"), except in a file never
//   closed (PlayFileEntry::cut), which ends quietly with its last whole
//   chunk and is named in the summary (cutPlayFile).

#include <cstdint>

#include "platform/kernel/kernel.h"

struct VideoBlock;
struct AudioBlock;

// The thread body (created once at start-up, above normal priority).
void ReaderThread();

// One fill pass, as the thread runs it when woken (exposed for tests and
// the fuzz target; the caller must be the only reader).
void RunFillPass();
// The fatal message ("Fatal error") the last pass asked for, or nullptr;
// taking it clears it. Any thread may take it; the user-interface thread
// does, to show it.
const char* TakeReaderMessage();

// The engine's side of the fatal message, on the user-interface thread.
// While held (from before the pre-fill until the start question is
// answered) a message waits; releasing shows a waiting one at once.
// WaitForReaderMessage releases too, and handles events until the box
// shown has been answered (or the program quits), so a summary comes after
// it.
void HoldReaderMessages();
void ReleaseReaderMessages();
void WaitForReaderMessage();

// Copies (or, with no destination, skips) the next n bytes of `file`
// through the stagingBuffer, taking each refill from the read started
// ahead when there is one. n, or -1 when the file cannot deliver them.
int64_t ReadThrough(HANDLE file, void* destination, uint64_t n);

// The engine's side, before the first wake of a playback: playIndex 0 and
// the stagingBuffer primed with place 0's firstBlock. -1 when place 0 is not
// open for playing, its block does not fit the staging buffer, or a read
// ahead could not give a file back where it stood.
int PrimeReader();

// Appends the filled VideoBlock `block` at the video queue's tail.
void QueueVideoBlock(VideoBlock* block);
// Marks the AudioBlock being filled, `block`, taken and appends it at the
// audio queue's tail.
void QueueAudioBlock(AudioBlock* block);

// The engine's side of the VideoQueue: 0 and the head in *block, or -1 when
// the queue is empty. Dequeue also unlinks the head and gives back its
// count in playerBuffers.video (the engine clears inUse once it has shown or
// dropped the frame). Both set app->play.currentFile to the block's play file.
int PeekVideoQueue(VideoBlock** block);
int DequeueVideoBlock(VideoBlock** block);
// The picture gap the head of the VideoQueue carries (player/stream_sync.h),
// taken off it: the engine adds it to its video time once. 0 for most
// frames and for an empty queue. Under stateLock.
double TakeVideoGap();

// The pre-fill handshake: asks for one pass whose end releases fillDone
// (SF_SIGNAL_FILL) and wakes the reader. WaitFillDone waits for that
// answer, handling user-interface events meanwhile (on that thread; it
// sleeps until an event or the answer comes, nothing polls); false when it
// did not come within `milliseconds`.
void RequestFill();
bool WaitFillDone(uint32_t milliseconds = INFINITE);
