#include "player/stream_sync.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app_state.h"
#include "player/player_buffers.h"
#include "player/play_file.h"
#include "player/reader_thread.h"

namespace {

// The stream so far: the picture as the engine times it (the files' own
// frame times), and the sound handed on, real and silent, in samples.
double pictureTime = 0;
uint64_t soundSamples = 0;
uint64_t soundBytesOver = 0; // bytes short of a whole sample
uint64_t silenceOwed = 0;    // samples
double nextGap = 0;          // before the next file's first frame
int gapFile = -1;            // the file whose picture ended first

// The file being read.
uint64_t fileFrames = 0;
uint64_t fileSound = 0; // bytes

bool soundPlayed() { return (app->playList[0].streamFlags & PLAY_AUDIO) != 0; }

const WAVEFORMATEX& soundFormat() { return app->playList[0].audioFormat; }

double soundMicroseconds(uint64_t samples)
{
    const uint32_t rate = soundFormat().nSamplesPerSec;
    return rate ? static_cast<double>(samples) * 1000000.0 / rate : 0;
}

// Whole samples that reach at least `microseconds`.
uint64_t samplesReaching(double microseconds)
{
    const double samples = microseconds * soundFormat().nSamplesPerSec / 1000000.0;
    return samples <= 0 ? 0 : static_cast<uint64_t>(std::ceil(samples - 1e-6));
}

// Silence up to `microseconds` of the stream, once the sound falls behind
// by half a frame or more: less only shows a frame a moment late (and the
// engine shows a last frame that is due less than a frame after the sound).
void oweSilenceUpTo(double microseconds, double frameTime)
{
    const uint64_t have = soundSamples + silenceOwed;
    const double behind = microseconds - soundMicroseconds(have);
    if (behind >= frameTime / 2 && behind >= soundMicroseconds(1))
        silenceOwed += samplesReaching(microseconds) - have;
}

uint64_t soundSoFar() { return soundSamples + silenceOwed; }

void tell(int place, ShortPlayKind kind)
{
    if (app->shortPlayFile.load() != -1)
        return;
    app->shortPlayKind = kind;
    app->shortPlayFile = place;
}

} // namespace

void ResetStreamSync()
{
    pictureTime = 0;
    soundSamples = 0;
    soundBytesOver = 0;
    silenceOwed = 0;
    nextGap = 0;
    gapFile = -1;
    fileFrames = 0;
    fileSound = 0;
}

double CountFrame(int place)
{
    const PlayFileEntry& f = app->playList[place];
    const double gap = nextGap;
    nextGap = 0;
    // A picture that ended first matters only where more picture follows:
    // at the end of the list the last frame ends playback, as ever.
    if (gap > 0 && gapFile >= 0)
        tell(gapFile, SHORT_PICTURE);
    gapFile = -1;
    pictureTime += f.frameTime;
    ++fileFrames;
    const uint64_t indexed = f.indexedSound; // packed field: read, not bound
    if (soundPlayed() && indexed != NoIndexedSound && fileSound >= indexed)
        oweSilenceUpTo(pictureTime, f.frameTime);
    return gap;
}

void CountSound(uint32_t bytes)
{
    fileSound += bytes;
    const uint32_t align = std::max<uint32_t>(soundFormat().nBlockAlign, 1);
    soundBytesOver += bytes;
    soundSamples += soundBytesOver / align;
    soundBytesOver %= align;
}

void EndFileSync(int place, bool last)
{
    const PlayFileEntry& f = app->playList[place];
    const uint64_t frames = fileFrames, sound = fileSound;
    fileFrames = 0;
    fileSound = 0;
    if (!soundPlayed())
        return;
    // Whether this file ended short is judged by its own exact lengths, so
    // that whole microseconds of frame time add up to nothing over hours.
    const uint32_t rate = f.videoHeader.dwRate, scale = f.videoHeader.dwScale;
    const double picture = rate ? static_cast<double>(frames) * scale * 1000000.0 / rate : 0;
    const uint32_t align = std::max<uint32_t>(soundFormat().nBlockAlign, 1);
    const double heard = soundMicroseconds(sound / align);
    const double half = f.frameTime / 2;
    if (picture - heard >= half)
        tell(place, sound == 0 ? NO_SOUND : SHORT_SOUND);

    const double soundTime = soundMicroseconds(soundSamples + silenceOwed);
    if (soundTime < pictureTime) {
        oweSilenceUpTo(pictureTime, f.frameTime);
    } else if (!last && soundTime - pictureTime >= half) {
        // The last picture stays while the rest of this file's sound plays.
        nextGap = soundTime - pictureTime;
        pictureTime = soundTime;
        if (heard - picture >= half)
            gapFile = place;
    }
}

bool WriteOwedSilence()
{
    if (silenceOwed == 0 || !soundPlayed())
        return true;
    const uint32_t align = std::max<uint32_t>(soundFormat().nBlockAlign, 1);
    // Unsigned 8-bit samples are silent at their middle.
    const uint8_t silent = soundFormat().wBitsPerSample == 8 ? 0x80 : 0x00;
    while (silenceOwed > 0) {
        AudioBlock* block = playerBuffers.audio.Take();
        if (!block)
            return false;
        if (block->state.load() == AUDIO_BLOCK_TAKEN) {
            block->size = 0;
            block->playFile = app->playIndex;
            block->state = AUDIO_BLOCK_FILLING;
        }
        const uint32_t limit = std::min(block->fillLimit ? block->fillLimit : block->capacity, block->capacity);
        const uint32_t room = limit > block->size ? (limit - block->size) / align * align : 0;
        if (room == 0) {
            if (block->size == 0)
                return false; // a block that holds no sample: nothing to be done
            QueueAudioBlock(block);
            continue;
        }
        const uint64_t bytes = std::min<uint64_t>(room, silenceOwed * align);
        std::memset(block->data + block->size, silent, bytes);
        block->size += static_cast<uint32_t>(bytes);
        soundSamples += bytes / align;
        silenceOwed -= bytes / align;
    }
    return true;
}

void OweSilenceWhenStalled(int place, uint32_t framesQueued)
{
    if (!soundPlayed() || framesQueued == 0)
        return;
    // The oldest frame queued is due this far into the stream. Silence for
    // all the frames queued, not only that one: a frame's worth at a time
    // would leave the device starving between the reader's passes.
    const double due = pictureTime - (framesQueued - 1) * app->playList[place].frameTime;
    if (soundMicroseconds(soundSoFar()) < due) {
        const uint64_t target = samplesReaching(pictureTime);
        if (target > soundSoFar())
            silenceOwed += target - soundSoFar();
    }
}
