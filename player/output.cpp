#include "player/output.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/device.h"
#include "app/status_line.h"
#include "app/trace.h"
#include "app/vu_meter.h"
#include "player/player_buffers.h"
#include "player/play_file.h"
#include "player/playback_engine.h"
#include "player/reader_thread.h"
#include "platform/audio/wave_out_backend.h"

namespace {

// This points at the entry's stored format, not at a copy. OpenVideoOutput keeps the pointer in
// drawRecord, so the format has to stay in place for as long as frames are drawn.
const BITMAPINFOHEADER* videoFormat()
{
    return reinterpret_cast<const BITMAPINFOHEADER*>(app->playList[0].videoFormat);
}

int videoWidth() { return videoFormat()->biWidth; }
int videoHeight()
{
    // A negative height marks a top-down picture, so -240 still means 240 rows.
    const int32_t h = videoFormat()->biHeight;
    return h < 0 ? -h : h;
}

// The audio format as the device takes it: the PCM fields only.
WAVEFORMATEX audioFormat()
{
    WAVEFORMATEX f = app->playList[0].audioFormat;
    f.cbSize = 0;
    return f;
}

// A decompressor that wants buffers is kept that many frames ahead of the
// one due: it decodes them while the play loop waits, and draws each when
// it comes due. The frames given are the ones at the head of the
// VideoQueue, still the reader's blocks until they come due.
struct Ahead {
    uint32_t wanted = 0; // frames ahead of the one due
    uint32_t given = 0;  // frames at the head of the queue already given
    bool drained = false;
    bool headDrawn = false; // without decoding ahead: the first frame drawn already
};
Ahead ahead;

// The block at `position` in the VideoQueue (0: its head), or none; and
// through `more` whether blocks come after it.
VideoBlock* queuedBlock(uint32_t position, bool* more)
{
    EnterCriticalSection(app->stateLock);
    VideoBlock* b = playerBuffers.videoQueue.Front();
    for (uint32_t i = 0; b && i < position; ++i)
        b = b->nextInQueue;
    *more = b && b->nextInQueue;
    LeaveCriticalSection(app->stateLock);
    return b;
}

bool giveFrame(const VideoBlock* block)
{
    ICDRAW record = app->drawRecord;
    record.dwFlags = ICDRAW_PREROLL;
    record.lpData = block->data;
    record.cbData = block->size;
    return ICSendMessage(app->drawCodec, ICM_DRAW, reinterpret_cast<intptr_t>(&record), sizeof record) == ICERR_OK;
}

// Gives what is queued up to `wanted` frames past the head. Once the
// reader is done and all it queued is given, the decompressor is told so
// and gives out the pictures it holds back.
void giveAhead()
{
    // The flag first: the reader sets it after queueing its last block.
    const bool ended = app->stateFlags.Test(SF_END_OF_DATA);
    bool more = true;
    while (ahead.given < ahead.wanted) {
        VideoBlock* b = queuedBlock(ahead.given, &more);
        if (!b || !giveFrame(b))
            break;
        ++ahead.given;
    }
    if (ended && !ahead.drained && !queuedBlock(ahead.given, &more)) {
        ICSendMessage(app->drawCodec, ICM_DRAW_RENDERBUFFER, 0, 0);
        ahead.drained = true;
    }
}

// The frame due, taken off the queue, drawn or dropped by a decompressor
// that decodes ahead.
intptr_t drawAhead(const VideoBlock* block, bool drop)
{
    if (ahead.given > 0)
        --ahead.given; // it was the head
    else if (!giveFrame(block))
        return drop ? intptr_t{0} : intptr_t{ICERR_ERROR};
    giveAhead();
    ICDRAW record = app->drawRecord;
    record.dwFlags = drop ? ICDRAW_UPDATE | ICDRAW_HURRYUP : uint32_t{ICDRAW_UPDATE};
    record.lpData = nullptr;
    record.cbData = 0;
    return ICSendMessage(app->drawCodec, ICM_DRAW, reinterpret_cast<intptr_t>(&record), sizeof record);
}

const char* const OtherDevice = "choose another device with KELDAR_AUDIO_OUT=alsa:DEVICE";
const char* const WithoutSound = "start KELDAR with KELDAR_AUDIO_OUT=null to play without sound";

// What went wrong at opening the sound device, in the device's own words,
// and what the user can do about it: three causes, three answers.
std::string audioOpenMessage(MMRESULT result, const WAVEFORMATEX& f)
{
    const std::string why = waveout::LastOpenError();
    const std::string reason = why.empty() ? std::string() : "\r" + why;
    if (result == MMSYSERR_ALLOCATED)
        return "The audio device is already in use!" + reason +
               "\rClose the program that holds it (a sound server such as PipeWire or PulseAudio lets programs "
               "share it), " +
               OtherDevice + ", or " + WithoutSound + ".";
    if (result == WAVERR_BADFORMAT)
        return "The audio device does not play the sound of these files (" + std::to_string(f.nSamplesPerSec) +
               " Hz, " + std::to_string(f.wBitsPerSample) + " bit, " + std::to_string(f.nChannels) +
               (f.nChannels == 1 ? " channel)." : " channels).") + reason + "\rStart a sound server (PipeWire or " +
               "PulseAudio), which converts it, " + OtherDevice + " (for example alsa:plughw:0,0, which converts " +
               "too), or " + WithoutSound + ".";
    return "No sound device could be opened to play the sound on." + reason +
           "\rStart a sound server (PipeWire or PulseAudio), " + OtherDevice + " (for example alsa:hw:1,0), or " +
           WithoutSound + ".";
}

} // namespace

bool PlayListHasAudio() { return (app->playList[0].streamFlags & PLAY_AUDIO) != 0; }

// ---------------------------------------------------------------- video

int OpenVideoOutput(HWND dc)
{
    const PlayFileEntry& f = app->playList[0];
    const BITMAPINFOHEADER* format = videoFormat();
    app->drawRecord = ICDRAW{};
    app->drawRecord.lpFormat = format;
    app->drawRecord.lTime = static_cast<int32_t>(f.videoHeader.dwRate);

    app->drawCodec = ICLocate(ICTYPE_VIDEO, format->biCompression, format, nullptr, ICMODE_DECOMPRESS);
    if (app->drawCodec) {
        ICDRAWBEGIN begin;
        begin.dwFlags = ICDRAW_HDC;
        begin.hpal = nullptr;
        begin.hwnd = app->playerWindow;
        begin.hdc = dc;
        begin.xDst = 0;
        begin.yDst = 0;
        // The target is the player's size and the source the format's own, so scaling is left to
        // the codec.
        begin.dxDst = app->playerWidth;
        begin.dyDst = app->playerHeight;
        begin.lpbi = format;
        begin.xSrc = 0;
        begin.ySrc = 0;
        begin.dxSrc = videoWidth();
        begin.dySrc = videoHeight();
        begin.dwRate = f.videoHeader.dwRate;
        begin.dwScale = f.videoHeader.dwScale;
        if (ICSendMessage(app->drawCodec, ICM_DRAW_BEGIN, reinterpret_cast<intptr_t>(&begin), sizeof begin) !=
            ICERR_OK) {
            // A codec that refuses to begin is closed and forgotten, so the test below falls
            // through to DrawDib.
            ICClose(app->drawCodec);
            app->drawCodec = nullptr;
        }
    }
    if (app->drawCodec)
        return 0;

    app->drawDib = DrawDibOpen();
    if (!app->drawDib)
        return -1;
    // A failure here leaves app->drawDib set, so CloseDrawDib is still needed after a return of
    // -1.
    if (!DrawDibBegin(app->drawDib, dc, app->playerWidth, app->playerHeight, format, videoWidth(), videoHeight(), 0))
        return -1;
    DrawDibRealize(app->drawDib, dc, false);
    return 0;
}

int PrerollVideo()
{
    if (!app->drawCodec)
        return 0;
    uint32_t wanted = 0;
    if (ICSendMessage(app->drawCodec, ICM_GETBUFFERSWANTED, reinterpret_cast<intptr_t>(&wanted), 0) != ICERR_OK)
        wanted = 0;
    VideoBlock* head = nullptr;
    if (PeekVideoQueue(&head) != 0)
        return -1;
    // The first frames in their order, not the first one again and again:
    // each is drawn when it comes due, so the picture keeps time with the
    // sound. (A decompressor keeps no more frames than a pool holds.)
    const uint32_t blocks = static_cast<uint32_t>(playerBuffers.video.Count());
    ahead = Ahead{};
    ahead.wanted = std::min<uint32_t>(wanted, blocks / 2);
    giveAhead();
    // The first picture is shown at once, not a frame time after the
    // start, when the clock makes it due (and it is drawn again): the
    // window is not left empty meanwhile. Without decoding ahead it is
    // decoded here, once.
    ICDRAW first = app->drawRecord;
    if (ahead.wanted) {
        first.dwFlags = ICDRAW_UPDATE | ICDRAW_PREROLL;
        first.lpData = nullptr;
        first.cbData = 0;
    } else {
        first.dwFlags = 0;
        first.lpData = head->data;
        first.cbData = head->size;
    }
    const bool drawn = (ahead.wanted || head->size != 0) &&
                       ICSendMessage(app->drawCodec, ICM_DRAW, reinterpret_cast<intptr_t>(&first), sizeof first) ==
                           ICERR_OK;
    ahead.headDrawn = drawn && !ahead.wanted;
    if (drawn)
        Trace("first picture");
    return 0;
}

void StartVideoOutput()
{
    if (!app->drawCodec)
        return;
    ICSendMessage(app->drawCodec, ICM_DRAW_START, 0, 0);
    NotifyDrawWindow(app->drawCodec);
}

intptr_t ShowFrame(HWND dc, const VideoBlock* block)
{
    if (app->drawCodec && ahead.wanted)
        return drawAhead(block, false);
    if (app->drawCodec) {
        // The first frame, decoded and drawn at the start, is drawn again.
        const bool again = ahead.headDrawn;
        ahead.headDrawn = false;
        app->drawRecord.lpData = again ? nullptr : block->data;
        app->drawRecord.cbData = again ? 0 : block->size;
        return ICSendMessage(app->drawCodec, ICM_DRAW, reinterpret_cast<intptr_t>(&app->drawRecord),
                             sizeof app->drawRecord);
    }
    return DrawFrame(dc, block);
}

int DrawFrame(HWND dc, const VideoBlock* block)
{
    if (!block || !app->frameBuffer)
        return 0;
    // frameBuffer must hold the largest chunk, as the size is not checked here. An empty block
    // leaves the earlier bytes in place.
    if (block->size != 0)
        std::memcpy(app->frameBuffer, block->data, block->size);
    // The chunk's own size goes with it, so a compressed frame is decoded
    // from exactly its bytes and a short uncompressed one is refused; 0
    // draws the last picture again.
    const bool drawn = DrawDibDraw(app->drawDib, dc, 0, 0, app->playerWidth, app->playerHeight, videoFormat(),
                                   app->frameBuffer, 0, 0, videoWidth(), videoHeight(), DDF_SAME_HDC | DDF_SAME_DRAW,
                                   block->size);
    // An uncompressed frame shorter than a picture is damage, not a frame.
    return drawn || block->size == 0 || videoFormat()->biCompression != BI_RGB ? 0 : -1;
}

void SkipFrame(HWND dc, const VideoBlock* block)
{
    if (app->drawCodec && ahead.wanted && block) {
        drawAhead(block, true);
        return;
    }
    if (ahead.headDrawn) { // decoded at the start already
        ahead.headDrawn = false;
        return;
    }
    if (!block || block->size == 0)
        return;
    if (app->drawCodec) {
        ICDRAW skip = app->drawRecord;
        skip.dwFlags |= ICDRAW_HURRYUP;
        skip.lpData = block->data;
        skip.cbData = block->size;
        ICSendMessage(app->drawCodec, ICM_DRAW, reinterpret_cast<intptr_t>(&skip), sizeof skip);
        return;
    }
    if (app->drawDib)
        DrawDibDraw(app->drawDib, dc, 0, 0, app->playerWidth, app->playerHeight, videoFormat(), block->data, 0, 0,
                    videoWidth(), videoHeight(), DDF_SAME_HDC | DDF_SAME_DRAW | DDF_DONTDRAW, block->size);
}

void CloseDrawCodec()
{
    if (!app->drawCodec)
        return;
    ICSendMessage(app->drawCodec, ICM_DRAW_FLUSH, 0, 0);
    ICSendMessage(app->drawCodec, ICM_DRAW_STOP, 0, 0);
    ICSendMessage(app->drawCodec, ICM_DRAW_END, 0, 0);
    ICClose(app->drawCodec);
    app->drawCodec = nullptr;
    ahead = Ahead{};
}

void CloseDrawDib()
{
    if (app->drawDib)
        DrawDibClose(app->drawDib);
    app->drawDib = nullptr;
}

// ---------------------------------------------------------------- audio

int OpenAudioOutput()
{
    const WAVEFORMATEX format = audioFormat();
    MMRESULT rc = waveOutOpen(&app->waveOut, WAVE_MAPPER, &format, WaveOutDone, 0, CALLBACK_FUNCTION);
    if (rc != MMSYSERR_NOERROR) {
        sndPlaySound(nullptr, SND_SYNC);
        rc = waveOutOpen(&app->waveOut, WAVE_MAPPER, &format, WaveOutDone, 0, CALLBACK_FUNCTION);
    }
    if (rc != MMSYSERR_NOERROR) {
        app->waveOut = nullptr;
        ShowMessage(app->mainWindow, audioOpenMessage(rc, format), "Audio error", MB_ICONERROR);
        return -1;
    }
    const uint32_t halfSecond = static_cast<uint32_t>(
        std::min<uint64_t>(0xFFFFFFFFu, static_cast<uint64_t>(format.nBlockAlign) * format.nSamplesPerSec / 2));
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool) {
        b->waveHeader = WAVEHDR{};
        b->waveHeader.lpData = reinterpret_cast<char*>(b->data);
        b->waveHeader.dwBufferLength = b->capacity;
        b->fillLimit = std::min(b->capacity, halfSecond);
        if (waveOutPrepareHeader(app->waveOut, &b->waveHeader, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            ShowMessage(app->mainWindow, "Error preparing wave headers!", "Audio error", MB_ICONERROR);
            return -1;
        }
    }
    return 0;
}

void StartAudio()
{
    if (!PlayListHasAudio() || !app->waveOut)
        return;
    waveOutReset(app->waveOut);
    StartClock();
    // A negative offset starts the sound at once too: the picture waits.
    if (app->audioOffsetFrames <= 0)
        FeedAudio();
}

namespace {

// Blocks taken off the queue that never reached the device, from `block`
// along its links.
void giveBackUnwritten(AudioBlock* block)
{
    while (block) {
        AudioBlock* next = block->nextInQueue;
        playerBuffers.audio.Release(block);
        block = next;
    }
}

} // namespace

void FeedAudio()
{
    EnterCriticalSection(app->stateLock);
    AudioBlock* block = playerBuffers.audioQueue.TakeAll();
    LeaveCriticalSection(app->stateLock);
    if (!block)
        return;
    ShowCaptureStatus(StatusKind::Playback);
    const bool vu = app->stateFlags.Test(SF_VU_METER) && (app->playerFlags & PF_ZOOM) != PF_ZOOM_FULL;
    const WAVEFORMATEX format = audioFormat();
    while (block) {
        // The link is read before the write: once written, the block
        // belongs to the device and may come back and be taken again.
        AudioBlock* next = block->nextInQueue;
        block->nextInQueue = nullptr;
        if (vu)
            UpdateVuMeter(block->data, block->size, VideoAreaWidth(app->playerWidth),
                          VideoAreaHeight(app->playerHeight), &format);
        block->waveHeader.dwBufferLength = block->size;
        if (!app->waveOut || waveOutWrite(app->waveOut, &block->waveHeader, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            app->stateFlags.Set(SF_END_OF_DATA | SF_ERROR);
            // The device has none of them: they go back to the pool, or the
            // play loop would wait for them to finish playing.
            block->nextInQueue = next;
            giveBackUnwritten(block);
            return;
        }
        block = next;
    }
}

void WaveOutDone(HWAVEOUT, uint32_t message, uintptr_t, uintptr_t header, uintptr_t)
{
    if (message != WOM_DONE)
        return;
    bool freed = false;
    EnterCriticalSection(app->stateLock);
    if (app->stateFlags.Test(SF_PLAYING)) {
        for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
            if (reinterpret_cast<uintptr_t>(&b->waveHeader) == header) {
                playerBuffers.audio.Release(b);
                freed = true;
                break;
            }
    }
    LeaveCriticalSection(app->stateLock);
    if (!freed)
        return;
    // The wake-up for the reader ends the play loop's sleep too; once the
    // data has ended the loop alone wants to know (its end test counts the
    // blocks still playing).
    if (!app->stateFlags.Test(SF_END_OF_DATA))
        PostUserWake(app->mainWindow);
    else
        WakeStopRequestWait();
}

void CloseAudioOutput()
{
    if (!PlayListHasAudio() || !app->waveOut)
        return;
    waveOutReset(app->waveOut);
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
        waveOutUnprepareHeader(app->waveOut, &b->waveHeader, sizeof(WAVEHDR));
    waveOutClose(app->waveOut);
    app->waveOut = nullptr;
}
