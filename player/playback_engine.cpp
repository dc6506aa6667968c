#include "player/playback_engine.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "display/layout.h"
#include "player/play_status.h"
#include "player/player_layout.h"
#include "state/app_state.h"
#include "state/shell.h"
#include "state/trace.h"
#include "player/player_buffers.h"
#include "player/output.h"
#include "player/play_file.h"
#include "player/play_file_scan.h"
#include "player/reader_thread.h"
#include "platform/capture/capture.h"

void (*FrameShownObserver)(const VideoBlock* block) = nullptr;

namespace {

// Milliseconds of a clock standing still after which a playback that met an
// error is over.
constexpr uint32_t StandStillAfterError = 250;
// Milliseconds of a clock standing still, with every sound block played,
// after which the sound has ended.
constexpr uint32_t SoundEndedAfter = 60;

// The play loop's sleeps, in microseconds: the first look again at a clock
// standing still, and the longest sleep of all.
constexpr int64_t StillWaitFirst = 1000;
constexpr int64_t LongestSleep = 250000;

double timerMicroseconds() { return static_cast<double>(timeGetTime()) * 1000.0; }

bool soundOpen() { return PlayListHasAudio() && app->play.waveOut; }

// The largest chunk the reader may meet, from the sizes the reader found
// in the files (player/play_file_scan.h), and the largest sector size of
// the list's discs.
void chunkSizes(uint32_t* maxChunk, uint32_t* largestBlock)
{
    uint32_t largest = 0, block = 0;
    for (int i = 0; i < std::min(app->play.playFileCount, PlayListCapacity); ++i) {
        const PlayFileEntry& f = app->play.playList[i];
        const uint32_t need = f.chunkBytes, size = f.blockSize; // packed fields: read, not bound
        largest = std::max(largest, need);
        block = std::max(block, size);
    }
    *maxChunk = largest;
    *largestBlock = block;
}

// A reader that stopped on an error leaves the sound of its last block
// unqueued; it is played all the same, so that the frames queued before the
// error come due. The reader runs no pass after an error, and its pass lock
// makes sure the one that failed is over.
void releaseReadSound()
{
    if (!PlayListHasAudio())
        return;
    std::lock_guard lock(app->readerPassLock);
    if (AudioBlock* filling = playerBuffers.audio.Take(true))
        QueueAudioBlock(filling);
}

// What the summary says of the first file that ended cut off, or whose
// sound and picture did not end together; empty when none did.
std::string shortFileText()
{
    const int cut = app->play.cutPlayFile;
    if (cut >= 0 && cut < PlayListCapacity)
        // Played to its end, and the files after it too, but the user
        // should know that the recording was never finished.
        return std::string("the file \n") + app->play.playList[cut].path + "\n ends cut off";
    const int place = app->play.shortPlayFile;
    if (place < 0 || place >= PlayListCapacity)
        return {};
    const std::string path = app->play.playList[place].path;
    switch (app->play.shortPlayKind.load()) {
    case NO_SOUND: return "the file \n" + path + "\n holds no sound: silence was played for it";
    case SHORT_PICTURE:
        return "the picture of the file \n" + path + "\n ends before its sound: its last picture stayed";
    default: return "the sound of the file \n" + path + "\n ends before its picture: silence was played for the rest";
    }
}

void showSummary()
{
    const std::string shortFile = shortFileText();
    if (app->stateFlags.Test(SF_ERROR)) {
        ShowMessage(app->mainWindow, "There was an error at playback", "Playback summary", MB_ICONERROR);
    } else if (!shortFile.empty()) {
        std::string text = "The file(s) played back, but " + shortFile;
        text += app->play.dropCount ? ", and there were " + std::to_string(app->play.dropCount) + " drops!" : "!";
        ShowMessage(app->mainWindow, text, "Playback summary", MB_ICONWARNING);
    } else if (app->play.dropCount != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "The file(s) played back, but there were %d drops!",
                      static_cast<int>(app->play.dropCount));
        ShowMessage(app->mainWindow, text, "Playback summary", MB_ICONINFORMATION);
    } else {
        ShowMessage(app->mainWindow, "All files played back fine", "Playback summary", MB_ICONINFORMATION);
    }
}

// The sound fed to the device and the clock read from it; while an audio
// offset is still pending the timer runs the clock and its phase is kept.
// -1 when the device cannot tell how far it has played.
int advanceClock()
{
    const bool pending = AudioOffsetPending();
    if (!pending)
        FeedAudio();
    if (ReadClock(&app->play.clock) != 0)
        return -1;
    if (pending)
        app->play.audioLead = app->play.clock;
    else
        app->play.clock += app->play.audioLead;
    return 0;
}

// What becomes of the next frame at this clock, which has not moved for
// `stillFor` milliseconds.
FrameVerdict judgeNextFrame(uint32_t stillFor)
{
    FrameVerdict verdict = JudgeFrame(app->play.clock, app->play.videoTime, app->play.frameTime);
    // A recording's sound may end a fraction of a frame before its last
    // frame is due (whole samples against whole frame times); once all
    // of it has played, such a frame is shown rather than left waiting
    // for ESC. (The reader plays silence where more is missing.) A device
    // whose blocks are all done may still be playing what it holds, and
    // its position moves in steps: the clock must have stood for a while.
    if (verdict == FRAME_NOT_DUE && stillFor >= SoundEndedAfter && soundOpen() && !AudioOffsetPending() &&
        app->stateFlags.Test(SF_END_OF_DATA) && playerBuffers.audio.InUse() == 0 &&
        app->play.videoTime + app->play.frameTime - app->play.clock < app->play.frameTime)
        verdict = FRAME_SHOW;
    return verdict;
}

// Shows or skips a frame taken off the queue, moves the video time on by
// its file's frame time and gives the block back; false when showing it
// failed and playback ends.
bool presentFrame(HWND dc, VideoBlock* block, FrameVerdict verdict)
{
    if (verdict == FRAME_SHOW) {
        if (ShowFrame(dc, block) != 0) {
            // A frame the decompressor refuses ends playback as an error.
            app->stateFlags.Set(SF_ERROR);
            block->inUse = 0;
            return false;
        }
        if (FrameShownObserver)
            FrameShownObserver(block);
    } else {
        app->play.dropCount += 1;
        SkipFrame(dc, block);
    }
    const int place = block->playFile;
    app->play.frameTime = place >= 0 && place < PlayListCapacity ? app->play.playList[place].frameTime
                                                                 : app->play.frameTime;
    app->play.frameCount += 1;
    ShowPlaybackStatus();
    app->play.videoTime += app->play.frameTime;
    block->inUse = 0;
    if (!app->stateFlags.Test(SF_END_OF_DATA))
        app->readerWake->Release();
    return true;
}

// Pass after pass until playback is over for any reason.
void runLoop(HWND dc)
{
    double lastClock = 0;
    uint32_t clockMoved = timeGetTime();
    bool errorSeen = false;
    int64_t wait = 0, stillWait = 0;
    double shownAt = app->play.clock; // the clock when the last picture was shown
    bool lastDropped = false;
    for (;;) {
        if (PumpPlayerMessages(wait) != 0)
            break;
        wait = 0;
        if (!errorSeen && app->stateFlags.Test(SF_ERROR) && app->stateFlags.Test(SF_END_OF_DATA)) {
            errorSeen = true;
            releaseReadSound();
        }
        if (advanceClock() != 0) {
            // Without a position no frame would ever come due again: the
            // picture would stand while the sound plays on.
            ShowMessage(app->mainWindow, ClockLostText, "Audio error", MB_ICONERROR);
            app->stateFlags.Set(SF_ERROR);
            break;
        }

        if (app->play.clock == lastClock && app->play.clock != 0 && app->stateFlags.Test(SF_END_OF_DATA) &&
            playerBuffers.video.InUse() == 0 && playerBuffers.audio.InUse() == 0)
            break;
        // After an error nothing more comes: once the clock has stood still
        // for a while (the sound the device had has played), the frames it
        // would need to go on are never due, and waiting for ESC would only
        // freeze the picture.
        const uint32_t now = timeGetTime();
        const bool clockStill = app->play.clock == lastClock && app->play.clock != 0;
        if (app->play.clock != lastClock)
            clockMoved = now;
        else if (app->stateFlags.Test(SF_ERROR) && app->stateFlags.Test(SF_END_OF_DATA) &&
                 now - clockMoved >= StandStillAfterError)
            break;
        lastClock = app->play.clock;

        // A file whose picture ended before its sound: the next file's
        // frames wait for the rest of that sound, the last picture stays.
        app->play.videoTime += TakeVideoGap();
        const FrameVerdict verdict = KeepPictureMoving(judgeNextFrame(clockStill ? now - clockMoved : 0),
                                                       app->play.clock - shownAt, lastDropped);
        if (verdict == FRAME_NOT_DUE) {
            const bool giveUpPending = app->stateFlags.Test(SF_ERROR) && app->stateFlags.Test(SF_END_OF_DATA);
            const int64_t errorLeft = std::max<int64_t>(0, int64_t{StandStillAfterError} - (now - clockMoved));
            wait = SleepBeforeNextPass(clockStill, giveUpPending ? errorLeft : -1, &stillWait);
            continue;
        }
        VideoBlock* block = nullptr;
        if (DequeueVideoBlock(&block) != 0) {
            if (!app->stateFlags.Test(SF_END_OF_DATA))
                app->stateFlags.Set(SF_ERROR); // the reader fell behind
            break;
        }
        if (!presentFrame(dc, block, verdict))
            break;
        lastDropped = verdict == FRAME_DROP;
        if (!lastDropped)
            shownAt = app->play.clock;
    }
}

// The play loop; returns when playback is over for any reason.
void playLoop(HWND dc)
{
    // The loop sleeps until a frame is due; at normal priority a busy
    // machine may leave it waiting for a core for milliseconds after that.
    int priority = 0;
    const bool raised = RaiseCurrentThreadPriority(&priority);
    runLoop(dc);
    if (raised)
        RestoreCurrentThreadPriority(priority);
}

} // namespace

FrameVerdict KeepPictureMoving(FrameVerdict verdict, double sinceShownUs, bool lastDropped)
{
    return verdict == FRAME_DROP && lastDropped && sinceShownUs >= LatePictureEveryUs ? FRAME_SHOW : verdict;
}

FrameVerdict JudgeFrame(double clock, double videoTime, double frameTime)
{
    if (videoTime + frameTime > clock)
        return FRAME_NOT_DUE;
    return clock < videoTime + 2 * frameTime ? FRAME_SHOW : FRAME_DROP;
}

bool AudioOffsetPending()
{
    return app->settings.audioOffsetFrames > 0 && soundOpen() &&
           app->play.frameCount < static_cast<uint32_t>(app->settings.audioOffsetFrames);
}

namespace {

// The 32-bit count of a reading in its own unit.
uint32_t countOf(const MMTIME& t)
{
    switch (t.wType) {
    case TIME_MS: return t.u.ms;
    case TIME_SAMPLES: return t.u.sample;
    default: return t.u.cb;
    }
}

bool knownType(uint32_t type) { return type == TIME_MS || type == TIME_SAMPLES || type == TIME_BYTES; }

// A count of the device's unit as microseconds; the sound's format comes
// from place 0.
double countToMicroseconds(uint64_t count, uint32_t type)
{
    const WAVEFORMATEX& f = app->play.playList[0].audioFormat;
    if (type == TIME_MS)
        return static_cast<double>(count) * 1000.0;
    const uint64_t samples = type == TIME_BYTES ? (f.nBlockAlign ? count / f.nBlockAlign : 0) : count;
    return f.nSamplesPerSec ? static_cast<double>(samples) * 1e6 / f.nSamplesPerSec : 0;
}

int readPosition(MMTIME* t)
{
    t->wType = TIME_BYTES;
    return waveOutGetPosition(app->play.waveOut, t, sizeof *t) == MMSYSERR_NOERROR && knownType(t->wType) ? 0 : -1;
}

} // namespace

void StartClock()
{
    PlaybackState::WavePosition& p = app->play.wavePosition;
    p = PlaybackState::WavePosition{};
    p.device = app->play.waveOut;
    MMTIME t;
    if (app->play.waveOut && readPosition(&t) == 0) {
        p.type = t.wType;
        p.last = countOf(t);
    }
}

int ReadClock(double* clock)
{
    if (AudioOffsetPending() || !soundOpen()) {
        // The timer's 32-bit milliseconds wrap every 49.7 days of the
        // machine's uptime, which may fall in any playback: the time since
        // the start is counted in the same width, which does not.
        const double baseMs = std::floor(app->play.clockBase / 1000);
        const uint32_t elapsed = timeGetTime() - static_cast<uint32_t>(static_cast<int64_t>(baseMs));
        *clock = elapsed * 1000.0 - (app->play.clockBase - baseMs * 1000);
        return 0;
    }
    MMTIME t;
    if (readPosition(&t) != 0)
        return -1;
    PlaybackState::WavePosition& p = app->play.wavePosition;
    const uint32_t raw = countOf(t);
    if (p.device != app->play.waveOut) {
        // Not started by StartClock: a device counts from 0 when opened.
        p = PlaybackState::WavePosition{};
        p.device = app->play.waveOut;
        p.type = t.wType;
    } else if (p.type != t.wType) {
        // A device that changes its unit goes on from the clock it gave.
        p.baseUs = p.lastUs;
        p.count = 0;
        p.last = raw;
        p.type = t.wType;
    }
    // The count wraps at 32 bits; the step since the last reading does not,
    // as the loop reads far more often than once per half a wrap. A count
    // that went back (a device's figure may jitter) holds the clock.
    const uint32_t step = raw - p.last;
    if (step < 0x80000000u) {
        p.count += step;
        p.last = raw;
    }
    p.lastUs = p.baseUs + countToMicroseconds(p.count, p.type);
    *clock = p.lastUs;
    return 0;
}

int PumpPlayerMessages(int64_t maxWaitMicroseconds) { return PumpStopRequests(maxWaitMicroseconds) ? -1 : 0; }

int64_t SleepBeforeNextPass(bool clockStill, int64_t errorLeft, int64_t* stillWait)
{
    // Whole microseconds up: waking before the clock shows the frame due
    // would only cost a second wake-up.
    double wait = std::ceil(app->play.videoTime + app->play.frameTime - app->play.clock);
    const double quarterFrame = std::max(static_cast<double>(StillWaitFirst), app->play.frameTime / 4);
    if (clockStill) {
        *stillWait = std::clamp<int64_t>(*stillWait, StillWaitFirst, static_cast<int64_t>(quarterFrame));
        wait = std::max(wait, static_cast<double>(*stillWait));
        *stillWait = std::min<int64_t>(*stillWait * 2, static_cast<int64_t>(quarterFrame));
    } else {
        *stillWait = StillWaitFirst;
    }
    if (errorLeft >= 0)
        wait = std::min(wait, errorLeft * 1000.0 + 1000);
    // Events end any wait early; the bounds only keep a clock that jumps
    // (or a due time far off) from putting the loop to sleep for long.
    return static_cast<int64_t>(std::clamp(wait, 1.0, static_cast<double>(LongestSleep)));
}

void PlacePlayer()
{
    const unsigned zoom = app->playerFlags & PF_ZOOM;
    if (zoom == PF_ZOOM_FULL) {
        app->play.playerX = app->play.playerY = 0;
        app->play.playerWidth = GetSystemMetrics(SM_CXSCREEN);
        app->play.playerHeight = GetSystemMetrics(SM_CYSCREEN);
        return;
    }
    const auto* format = reinterpret_cast<const BITMAPINFOHEADER*>(app->play.playList[0].videoFormat);
    ZoomedSize(format->biWidth, format->biHeight, zoom, &app->play.playerWidth, &app->play.playerHeight);
    app->play.playerX = std::max(0, (VideoAreaMinWidth - app->play.playerWidth) / 2);
    app->play.playerY = std::max(0, (VideoAreaMinHeight - app->play.playerHeight) / 2);
    app->layout.menuHeight = GetSystemMetrics(SM_CYMENU);
    if (app->stateFlags.Test(SF_STATUS_TOP))
        app->play.playerY += app->layout.menuHeight;
    if (app->stateFlags.Test(SF_VU_METER))
        app->play.playerX += app->layout.menuHeight;
}

namespace {

// The set-up that needs the player window, and the play loop. True once
// the user has chosen to play, so there is something to sum up; a set-up abandoned before that
// has told the user itself (or was declined).
bool setUpAndPlay(HWND* dc)
{
    HWND mw = app->mainWindow;
    *dc = app->playerWindow ? GetDC(app->playerWindow) : nullptr;
    if (!*dc)
        return false;
    if (OpenVideoOutput(*dc) != 0) {
        // The list check refuses the formats the drawing is known not to
        // take; whatever else fails here must not end in silence either.
        ShowMessage(mw,
                    std::string("The pictures of the file \n") + app->play.playList[0].path +
                        "\n cannot be shown: no decompressor or conversion takes their format!",
                    "Format error", MB_ICONERROR);
        return false;
    }
    // The player's pools, their blocks as large as the list's largest chunk.
    uint32_t largestBlock = 0;
    chunkSizes(&app->play.maxChunkSize, &largestBlock);
    // No sound chunk of the list is larger than its format's bound.
    const uint64_t sound = PlayListHasAudio() ? SoundChunkBound(app->play.playList[0].audioFormat) : 0;
    if (AllocatePlayerBuffers(app->play.maxChunkSize, largestBlock,
                              static_cast<uint32_t>(std::min<uint64_t>(sound, 0xFFFFFFFFu))) != 0) {
        ShowMessage(mw, "Not enough RAM for the I/O Buffers available", "Fatal error", MB_ICONERROR);
        return false;
    }
    ResetPlayerBuffers();
    if (PlayListHasAudio() && OpenAudioOutput() != 0)
        return false;
    // The queues filled before the question; what the reader meets while
    // filling is told after it.
    HoldReaderMessages();
    if (PrimeReader() != 0) {
        // The first file cannot be read from behind its first block.
        ShowMessage(mw, "This file is invalid!", "Fatal error", MB_ICONERROR);
        app->stateFlags.Set(SF_ERROR);
        return false;
    }
    RequestFill();
    WaitFillDone();
    // The counts and the status line of the playback start from nothing.
    app->play.frameTime = app->play.playList[0].frameTime;
    app->play.clock = 0;
    app->play.dropCount = 0;
    app->play.frameCount = 0;
    app->play.currentFile = 0;
    ShowPlaybackStatus();
    const int answer = ShowMessage(mw, "Do you want to start to play the files?", "Start playback",
                                   MB_YESNO | MB_ICONQUESTION);
    ReleaseReaderMessages();
    if (answer != IDYES)
        return false;
    PumpStopRequests(0); // what was pressed before the answer is no stop request
    if (PrerollVideo() != 0)
        return true;
    // The video output first: a decompressor that decodes ahead has its
    // frames ahead in hand before the clock starts, the timer's (no sound,
    // or an offset still pending) as much as the sound's.
    StartVideoOutput();
    app->play.clockBase = timerMicroseconds();
    StartAudio();
    // A negative offset starts the picture that many frames after
    // the sound: the clock begins that far below 0.
    app->play.audioLead = app->settings.audioOffsetFrames < 0 && soundOpen()
                              ? static_cast<double>(app->settings.audioOffsetFrames) * app->play.playList[0].frameTime
                              : 0;
    app->play.videoTime = 0;
    Trace("playing");
    playLoop(*dc);
    return true;
}

} // namespace

int PlaybackEngine()
{
    HWND mw = app->mainWindow;
    if (CheckPlayList(mw, true) != 0)
        return -1;
    // Playing from here: commands and closing are refused, and a stop
    // request is caught for the play loop.
    app->stateFlags.Set(SF_PLAYING);
    app->stateFlags.Clear(SF_END_OF_DATA | SF_ERROR);
    app->play.cutPlayFile = -1;
    app->play.shortPlayFile = -1;
    WatchStopRequests(true);
    // The device gives way to the player; its set-up is kept for the
    // reconnection at the end.
    CAPTUREPARMS savedSetup{};
    capCaptureGetSetup(app->captureWindow, &savedSetup, sizeof savedSetup);
    const int savedDevice = app->device.current;
    DisconnectDevice(app->device.current);
    app->device.current = -1;
    app->play.drawCodec = nullptr;
    app->play.drawDib = nullptr;
    app->play.waveOut = nullptr;
    // The player window in the capture window's place.
    PlacePlayer();
    if (app->captureWindow)
        DestroyWindow(app->captureWindow);
    app->captureWindow = nullptr;
    app->playerWindow = CreateChildWindow(PlayerWindowClass, mw, app->play.playerX, app->play.playerY,
                                          app->play.playerWidth, app->play.playerHeight);
    LayoutPlayerWindow(false);
    PumpPlayerMessages();

    HWND dc = nullptr;
    const bool played = setUpAndPlay(&dc);

    // Teardown. The reader's fatal message comes before the summary; without
    // a playback there is nothing to sum up.
    WaitForReaderMessage();
    WatchStopRequests(false);
    if (played)
        showSummary();
    CloseDrawCodec();
    CloseAudioOutput();
    if (dc)
        ReleaseDC(app->playerWindow, dc);
    CloseDrawDib();
    app->stateFlags.Clear(SF_PLAYING);
    LayoutPlayerWindow(true);
    if (app->playerWindow)
        DestroyWindow(app->playerWindow);
    app->playerWindow = nullptr;

    app->captureWindow = capCreateCaptureWindow("Video Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, mw, 0);
    if (savedDevice != -1 && ConnectDevice(savedDevice, true) != 0)
        ShowMessage(nullptr, "KELDAR cannot initialize this capture device!", "Fatal error", MB_ICONERROR);
    if (app->device.current == -1)
        LayoutMainWindow();
    capCaptureSetSetup(app->captureWindow, &savedSetup, sizeof savedSetup);
    if (app->settings.waveFormat && app->settings.waveFormatSize)
        capSetAudioFormat(app->captureWindow, app->settings.waveFormat, app->settings.waveFormatSize);
    ClosePlayFiles();
    app->stateFlags.Clear(SF_ERROR);
    Trace("playback over");
    return 0;
}
