#pragma once
// Measures picture-to-sound sync in a written segment series, read as one
// stream: the test pattern generator flashes a white frame and starts a
// 1 kHz beep at every whole second, so each beep onset paired with the
// nearest flash gives the offset at that second mark.
//
// Video time = frame index x frame period (every 00db chunk counts, empty
// ones too: they repeat the frame before); audio time = sample index /
// rate. Offset = audio time - video time: positive when the sound comes
// late.

#include <cstdint>
#include <string>
#include <vector>

struct SyncMark {
    double audioUs = 0;  // the beep onset
    bool paired = false; // a flash lay within half a second
    double videoUs = 0;  // that flash
    double offsetUs = 0; // audioUs - videoUs
};

struct SyncReport {
    uint64_t frames = 0;      // video chunks of the series
    uint64_t emptyFrames = 0; // of them without data (inserted to keep sync)
    uint64_t samples = 0;     // audio sample blocks of the series
    uint32_t sampleRate = 0;
    double framePeriodUs = 0;
    std::vector<double> flashesUs; // onsets of flash frames, in order
    std::vector<SyncMark> marks;   // one per beep onset, in order
    uint32_t unpairedFlashes = 0;  // flashes with no beep near them
    double maxAbsOffsetUs = 0;     // over the paired marks

    uint32_t pairedMarks() const;
    // The mark lines and the summary, as the measuring tool prints them.
    std::string text(bool everyMark = true) const;
};

// False, with `error` naming the file and what is wrong, when a file cannot
// be read, is not a well-formed AVI, the files' formats differ, the video
// format cannot be looked at, or the series has no PCM sound.
bool MeasureSync(const std::vector<std::string>& paths, SyncReport& report, std::string& error);
