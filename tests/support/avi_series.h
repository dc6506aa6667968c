#pragma once
// A small, strict reader of AVI files for the tests' own checks, apart from
// the program's play-file reader: it maps each file and walks its RIFF tree,
// every chunk bounded by its parent and by the file, and hands the movi
// chunks of a series of files to a visitor in file order, as one stream.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/riff.h"

struct AviStreams {
    bool hasVideo = false;
    uint32_t videoHandler = 0;              // strh fccHandler
    uint32_t videoScale = 0, videoRate = 0; // frame period = scale / rate seconds
    std::vector<uint8_t> videoFormat;       // the whole strf: BITMAPINFOHEADER and what follows
    int videoStream = -1;
    bool hasAudio = false;
    WAVEFORMATEX audioFormat{};
    int audioStream = -1;

    const BITMAPINFOHEADER& bitmap() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(videoFormat.data()); }
    double framePeriodUs() const { return videoRate ? 1e6 * videoScale / videoRate : 0; }
    bool sameFormatAs(const AviStreams& other) const;
};

// One movi chunk: data points into the mapped file, valid during the call.
struct AviChunk {
    bool video = false; // else audio
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int file = 0;        // index into the series
    uint64_t offset = 0; // of the chunk header in its file
};

class AviFile {
public:
    AviFile() = default;
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;
    AviFile(AviFile&& other) noexcept;

    // False, with `error` saying where and what, for a file that cannot be
    // read or is not a well-formed AVI with a video stream.
    bool open(const std::string& path, std::string& error);
    const AviStreams& streams() const { return streams_; }
    // Calls `visit` for each video and audio chunk of movi in order; other
    // chunks (JUNK, index, unknown streams) are passed over. Stops early
    // when visit returns false.
    bool walk(int fileIndex, const std::function<bool(const AviChunk&)>& visit, std::string& error) const;

private:
    bool parseHeaderList(uint64_t begin, uint64_t end, std::string& error);
    bool walkList(uint64_t begin, uint64_t end, int fileIndex, const std::function<bool(const AviChunk&)>& visit,
                  bool& stop, int depth, std::string& error) const;
    std::string where(uint64_t offset) const;

    std::string path_;
    const uint8_t* map_ = nullptr;
    uint64_t size_ = 0;
    uint64_t moviBegin_ = 0, moviEnd_ = 0; // payload of LIST movi, after its type
    AviStreams streams_;
};

// Every file of a series, opened and checked to share one format.
bool OpenAviSeries(const std::vector<std::string>& paths, std::vector<AviFile>& files, std::string& error);
