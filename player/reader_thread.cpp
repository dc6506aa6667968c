// The reader thread. Each chunk costs one ReadThrough: its data, its pad
// byte and the next chunk's header are read together, so the header of the
// next chunk is always at hand in the file's record and a pass may stop
// before any chunk and the next pass resume there.
#include "player/reader_thread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/app_state.h"
#include "app/trace.h"
#include "player/play_file.h"
#include "player/player_buffers.h"
#include "player/read_ahead.h"
#include "player/stream_sync.h"
#include "platform/ui/ui.h"

namespace {

// The fatal message a pass met, for the user-interface thread: the one
// hand-off of it. The reader stores it (before the flags that end the
// playback, so an engine that sees them finds it); the user-interface
// thread takes it (TakeReaderMessage). Nobody waits on the user for it.
std::atomic<const char*> pendingMessage{nullptr};

// Blocks queued so far, counted under stateLock by whoever holds
// readerPassLock: whether a pass brought the play loop anything.
uint64_t blocksQueued = 0;

bool soundPlayed() { return (app->playList[0].streamFlags & PLAY_AUDIO) != 0; }

void fail(const char* message)
{
    if (message)
        pendingMessage.store(message);
    app->stateFlags.Set(SF_END_OF_DATA | SF_ERROR);
}

// The chunks inside movi that end a file without being damage: an index
// ("ix##", "##ix", or idx1 in a list sized to hold it) or a palette change
// ("##pc").
bool endsFileInsideMovi(const char* c)
{
    return std::memcmp(c, "idx1", 4) == 0 || (c[0] == 'i' && c[1] == 'x') || (c[2] == 'i' && c[3] == 'x') ||
           (c[2] == 'p' && c[3] == 'c');
}

// A block taken for a chunk that could not be read goes back unqueued.
void giveBackVideoBlock(VideoBlock* block) { playerBuffers.video.Release(block); }

// Queues the partly filled AudioBlock, if there is one, so the sound already
// read is not held back.
void queuePartialAudio()
{
    if (!soundPlayed())
        return;
    if (AudioBlock* filling = playerBuffers.audio.Take(true))
        QueueAudioBlock(filling);
}

// The largest chunk this pass may put into a block: what the engine allows,
// and never more than the blocks were allocated for.
uint64_t chunkLimit(bool sound)
{
    uint64_t limit = app->maxChunkSize;
    if (sound && playerBuffers.audio.First())
        limit = std::min<uint64_t>(limit, playerBuffers.audio.Capacity());
    return limit;
}

// Moves on to the file at playIndex: its first block becomes the staging
// buffer's content, and the read behind it starts at once. What was read
// ahead in the file left behind is dropped (where that file then stands
// does not matter: it is not read again). False when that file is not
// open for playing.
bool enterFile(PlayFileEntry& f)
{
    StopReadAhead();
    if (f.file == INVALID_HANDLE_VALUE || !f.firstBlock || f.blockSize > app->stagingReadSize ||
        f.firstBlockFill > f.blockSize || f.firstBlockOffset > f.firstBlockFill)
        return false;
    std::memcpy(app->stagingBuffer, f.firstBlock, f.firstBlockFill);
    app->stagingPos = f.firstBlockOffset;
    app->stagingFill = f.firstBlockFill;
    StartReadAhead(f.file);
    return true;
}

} // namespace

int64_t ReadThrough(HANDLE file, void* destination, uint64_t n)
{
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t taken = 0;
    if (app->stagingPos < app->stagingFill) {
        const uint64_t k = std::min<uint64_t>(app->stagingFill - app->stagingPos, n);
        if (out)
            std::memcpy(out, app->stagingBuffer + app->stagingPos, k);
        app->stagingPos += static_cast<uint32_t>(k);
        taken = k;
    }
    while (taken < n) {
        app->stagingPos = 0;
        bool ok = false;
        uint32_t got = 0;
        if (app->stagingBuffer && !TakeReadAhead(file, &ok, &got))
            ok = ReadFile(file, app->stagingBuffer, app->stagingReadSize, &got);
        if (!ok || got == 0) {
            app->stagingFill = 0;
            return -1;
        }
        app->stagingFill = got;
        // A short read is the end of the file: nothing to read ahead.
        if (got == app->stagingReadSize)
            StartReadAhead(file);
        const uint64_t k = std::min<uint64_t>(n - taken, got);
        if (out)
            std::memcpy(out + taken, app->stagingBuffer, k);
        app->stagingPos = static_cast<uint32_t>(k);
        taken += k;
    }
    return static_cast<int64_t>(taken);
}

void QueueVideoBlock(VideoBlock* block)
{
    EnterCriticalSection(app->stateLock);
    playerBuffers.videoQueue.PushBack(block);
    ++blocksQueued;
    LeaveCriticalSection(app->stateLock);
}

void QueueAudioBlock(AudioBlock* block)
{
    EnterCriticalSection(app->stateLock);
    block->state = AUDIO_BLOCK_TAKEN;
    playerBuffers.audioQueue.PushBack(block);
    ++blocksQueued;
    LeaveCriticalSection(app->stateLock);
}

int PeekVideoQueue(VideoBlock** block)
{
    EnterCriticalSection(app->stateLock);
    VideoBlock* head = playerBuffers.videoQueue.Front();
    if (head) {
        *block = head;
        app->currentSegment = head->playFile;
    }
    LeaveCriticalSection(app->stateLock);
    return head ? 0 : -1;
}

int DequeueVideoBlock(VideoBlock** block)
{
    EnterCriticalSection(app->stateLock);
    VideoBlock* head = playerBuffers.videoQueue.PopFront();
    if (head) {
        playerBuffers.video.CountReturned();
        *block = head;
        app->currentSegment = head->playFile;
    }
    LeaveCriticalSection(app->stateLock);
    return head ? 0 : -1;
}

double TakeVideoGap()
{
    EnterCriticalSection(app->stateLock);
    double gap = 0;
    if (VideoBlock* head = playerBuffers.videoQueue.Front()) {
        gap = head->playGap;
        head->playGap = 0;
    }
    LeaveCriticalSection(app->stateLock);
    return gap;
}

int PrimeReader()
{
    // A file a read ahead could not give its bytes back to would be read
    // on from the wrong place.
    const bool inPlace = StopReadAhead();
    app->playIndex = 0;
    app->stagingPos = 0;
    app->stagingFill = 0;
    ResetStreamSync();
    if (!inPlace || app->playFileCount < 1 || !app->stagingBuffer)
        return -1;
    return enterFile(app->playList[0]) ? 0 : -1;
}

namespace {

// The end of the list: the silence still owed to the last frames, then
// the sound block being filled, and the data has ended. False while the
// silence waits for a free block (a later pass finishes).
bool finishList()
{
    if (!WriteOwedSilence())
        return false;
    queuePartialAudio();
    app->stateFlags.Set(SF_END_OF_DATA);
    return true;
}

// The next file of the list entered, its first chunk header taken; nullptr
// at the end of the list (the data has ended) or when the file is invalid.
PlayFileEntry* nextFile()
{
    int32_t none = -1;
    if (app->playList[app->playIndex].cut)
        app->cutPlayFile.compare_exchange_strong(none, app->playIndex);
    const int count = std::min(app->playFileCount, PlayListCapacity);
    EndFileSync(app->playIndex, app->playIndex + 1 >= count);
    ++app->playIndex;
    if (app->playIndex < count) {
        PlayFileEntry* f = &app->playList[app->playIndex];
        if (!enterFile(*f)) {
            fail("This file is invalid!");
            return nullptr;
        }
        return f;
    }
    finishList();
    return nullptr;
}

// Reads `data` bytes (a chunk's data with its pad byte) and the header
// after it into `destination`, where the chunk at f.chunkPos spans `span`
// bytes with its header. In a file that was never closed the last chunk
// has no header after it (nor, at an odd size, perhaps its pad byte): what
// the file holds is read, and an empty header stands for the end. False
// when the file cannot deliver.
bool readThroughChunk(PlayFileEntry& f, uint8_t* destination, uint64_t data, uint64_t span)
{
    const uint64_t next = f.chunkPos + span, fileSize = f.fileSize; // packed fields: read, not bound
    if (!f.cut || next + 8 <= fileSize) {
        if (ReadThrough(f.file, destination, data + 8) < 0)
            return false;
        std::memcpy(&f.chunkHeader, destination + data, sizeof f.chunkHeader);
    } else {
        const uint64_t there = fileSize > next - data ? fileSize - (next - data) : 0;
        if (ReadThrough(f.file, destination, std::min(data, there)) < 0)
            return false;
        f.chunkHeader = ChunkHeader{0, 0};
        f.chunkPos = std::max(next, fileSize); // nothing is left to walk
        return true;
    }
    f.chunkPos = next;
    return true;
}

// Reads a chunk of n bytes (its size check about `checked`) and the header
// after it into `destination`, and hands the video block on or counts the
// bytes into the audio block; false when the pass ends with an error. A
// list's type is its n = 4 bytes of data, its sub-chunks follow.
bool readChunk(PlayFileEntry& f, uint8_t* destination, uint64_t n, uint64_t checked, uint64_t limit, VideoBlock* video,
               AudioBlock* audio, bool list)
{
    if (n > limit || checked > limit) {
        if (video)
            giveBackVideoBlock(video);
        fail("bigger block than header defines!");
        return false;
    }
    const uint64_t data = list ? n : PadToEven(n);
    if (!readThroughChunk(f, destination, data, 8 + data)) {
        if (video)
            giveBackVideoBlock(video);
        fail("This file is invalid!");
        return false;
    }
    if (video) {
        video->size = static_cast<uint32_t>(n);
        video->playFile = app->playIndex;
        video->playGap = CountFrame(app->playIndex);
        QueueVideoBlock(video);
    } else if (audio) {
        audio->size += static_cast<uint32_t>(n);
        CountSound(static_cast<uint32_t>(n));
    }
    return true;
}

} // namespace

void RunFillPass()
{
    if (app->playIndex < 0) {
        app->stateFlags.Set(SF_END_OF_DATA);
        return;
    }
    if (app->playIndex >= std::min(app->playFileCount, PlayListCapacity)) {
        finishList();
        return;
    }
    const bool sound = soundPlayed();
    const uint64_t frameLimit = chunkLimit(false), soundLimit = chunkLimit(true);
    PlayFileEntry* f = &app->playList[app->playIndex];
    uint8_t scratch[16]; // a list type or nothing, and the next header

    for (;;) {
        // Silence owed to frames already queued goes first: it is what
        // lets them come due.
        if (!WriteOwedSilence())
            return;
        const uint32_t tag = f->chunkHeader.ckid;
        uint64_t n = f->chunkHeader.cksize;
        char c[4];
        std::memcpy(c, &tag, 4);
        const bool list = tag == FourCC("LIST");
        const bool frame = !list && c[2] == 'd';
        const bool samples = c[2] == 'w' && c[3] == 'b';
        const bool skipped = tag == FourCC("JUNK") || (samples && !sound);

        if (!list && !frame && !samples && !skipped) {
            // Anything else ends this file: idx1 behind movi, an index or
            // palette change inside it. Another tag inside movi means the
            // chunk before it had a wrong size: the walk has lost its way.
            if (f->chunkPos < f->moviEnd && !endsFileInsideMovi(c)) {
                fail("This file is invalid!");
                return;
            }
            f = nextFile();
            if (!f)
                return;
            continue;
        }
        // Every chunk lies inside the movi list (a list at least with its
        // type); one larger than any block is told as such below. A file
        // that was never closed ends with the last chunk it holds whole.
        const uint64_t limit = samples ? soundLimit : frameLimit;
        const bool oversized = (frame || samples) && !skipped && n > limit;
        if (!oversized && f->chunkPos + 8 + (list ? 4 : n) > f->moviEnd) {
            if (!f->cut) {
                fail(skipped ? nullptr : "This file is invalid!");
                return;
            }
            f = nextFile();
            if (!f)
                return;
            continue;
        }

        uint8_t* destination = scratch;
        uint64_t checked = 0; // the length the size check is about
        VideoBlock* video = nullptr;
        AudioBlock* audio = nullptr;

        if (list) {
            // Entered: the type is thrown away, the sub-chunks follow.
            n = 4;
            checked = 4;
        } else if (frame) {
            video = playerBuffers.video.Take();
            if (!video) {
                OweSilenceWhenStalled(app->playIndex, playerBuffers.video.InUse());
                WriteOwedSilence();
                queuePartialAudio();
                return;
            }
            destination = video->data;
            checked = n;
        } else if (samples && sound) {
            audio = playerBuffers.audio.Take();
            if (!audio)
                return;
            if (audio->state.load() == AUDIO_BLOCK_TAKEN) {
                audio->size = 0;
                audio->playFile = app->playIndex;
                audio->state = AUDIO_BLOCK_FILLING;
            }
            if (audio->size != 0 && audio->fillLimit < audio->size + n + 8) {
                QueueAudioBlock(audio);
                continue; // the same chunk goes into a fresh block
            }
            destination = audio->data + audio->size;
            checked = audio->size + n;
        } else {
            // JUNK, and sound nobody plays: skipped, then the next header.
            const uint64_t skip = std::min(PadToEven(n), f->fileSize - f->chunkPos - 8);
            if (ReadThrough(f->file, nullptr, skip) < 0) {
                fail(nullptr);
                return;
            }
            if (!readThroughChunk(*f, scratch, 0, ChunkSpan(n))) {
                fail("This file is invalid!");
                return;
            }
            continue;
        }

        if (!readChunk(*f, destination, n, checked, limit, video, audio, list))
            return;
    }
}

const char* TakeReaderMessage() { return pendingMessage.exchange(nullptr); }

namespace {

// The user-interface thread's side of the fatal message; touched on that
// thread only, so no other thread waits on it or wakes it.
bool messagesHeld = false; // the start question comes first
bool messageOpen = false;  // a box shown and not yet answered

// Shows the message that waits, unless it is held; run on the
// user-interface thread, posted there by the reader after its pass.
void showReaderMessage()
{
    if (messagesHeld)
        return;
    const char* message = TakeReaderMessage();
    if (!message)
        return;
    messageOpen = true;
    ShowMessageNotModal(app->mainWindow, message, "Fatal error", MB_ICONERROR, [](int) { messageOpen = false; });
}

} // namespace

void HoldReaderMessages() { messagesHeld = true; }

void ReleaseReaderMessages()
{
    messagesHeld = false;
    showReaderMessage();
}

void WaitForReaderMessage()
{
    ReleaseReaderMessages();
    // The answer comes as an event of this thread, which ends the wait.
    while (messageOpen && !app->stateFlags.Test(SF_QUIT))
        ProcessPendingEvents(-1);
}

void ReaderThread()
{
    for (;;) {
        app->readerWake->Wait();
        if (app->stateFlags.Test(SF_QUIT))
            break;
        if (!app->stateFlags.Test(SF_END_OF_DATA | SF_ERROR)) {
            std::lock_guard lock(app->readerPassLock);
            const uint64_t queuedBefore = blocksQueued;
            if (app->playFilesOpen)
                RunFillPass();
            // The play loop sleeps until a frame is due: what this pass
            // brought (sound to feed, the end of the data) it should act on
            // now.
            if (blocksQueued != queuedBefore || app->stateFlags.Test(SF_END_OF_DATA))
                WakeStopRequestWait();
        }
        // A pre-fill request is answered even when no pass ran: the engine
        // waits for it, handling events meanwhile.
        if (app->stateFlags.Test(SF_SIGNAL_FILL)) {
            app->stateFlags.Clear(SF_SIGNAL_FILL);
            app->fillDone->Release();
            WakeUiThread();
        }
        // Shown on the main window once the user has been asked to start:
        // a damaged file met while filling is told after that.
        if (pendingMessage.load())
            PostToUiThread(showReaderMessage);
    }
    Trace("reader exits");
    app->threadExit->Release();
}

void RequestFill()
{
    app->stateFlags.Set(SF_SIGNAL_FILL);
    app->readerWake->Release();
}

bool WaitFillDone(uint32_t milliseconds)
{
    // Off the user-interface thread (a benchmark) nothing needs handling.
    if (!OnUiThread())
        return app->fillDone->Wait(milliseconds) == WAIT_OBJECT_0;
    const uint32_t start = timeGetTime();
    for (;;) {
        if (app->fillDone->Wait(0) == WAIT_OBJECT_0)
            return true;
        const uint32_t waited = timeGetTime() - start;
        if (milliseconds != INFINITE && waited >= milliseconds)
            return false;
        // The reader wakes this wait once it has released fillDone.
        ProcessPendingEvents(
            milliseconds == INFINITE ? -1 : static_cast<int>(std::min<uint32_t>(milliseconds - waited, 0x7FFFFFFF)));
    }
}
