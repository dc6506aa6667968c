/*
 * Maps AVI files read-only and walks their RIFF trees, refusing a chunk that would run past its
 * parent. A successful open() has to come first: it checks the RIFF size against the file, fills
 * streams_ through parseHeaderList() and records where the movi payload lies. walk() then sends
 * walkList() over that range and hands the visitor pointers into the mapping, so chunk data is not
 * copied and lives as long as the mapping. OpenAviSeries() opens a list of paths in order and
 * holds each file to the format of the first.
 */
#include "avi_series.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t le32(const uint8_t* p)
{
    // Chunks may start at any address, so the bytes are copied instead of read through a cast
    // pointer; the result is in host byte order, which suits a little-endian machine.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::string tagText(uint32_t tag)
{
    std::string s(4, ' ');
    std::memcpy(s.data(), &tag, 4);
    for (char& c : s)
        if (c < 32 || c > 126)
            c = '?';
    return s;
}

// "00db", "01wb": the stream number in two decimal digits.
int streamOfChunk(uint32_t tag)
{
    // The first character is the low byte: "01wb" gives '0' and '1', hence stream 1. The last two
    // characters are not looked at, and "JUNK" gives -1.
    const char a = static_cast<char>(tag & 0xFF), b = static_cast<char>((tag >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

// Deep enough for any AVI; a file nesting lists deeper is not one.
constexpr int MaxListDepth = 8;

} // namespace

bool AviStreams::sameFormatAs(const AviStreams& o) const
{
    // The whole strf is compared, bytes after the bitmap header included, but only the first 16
    // bytes of the audio format, which leaves out cbSize. Stream numbers may differ, as walk()
    // goes by each file's own.
    return hasVideo == o.hasVideo && videoHandler == o.videoHandler && videoScale == o.videoScale &&
           videoRate == o.videoRate && videoFormat == o.videoFormat && hasAudio == o.hasAudio &&
           std::memcmp(&audioFormat, &o.audioFormat, 16) == 0;
}

AviFile::~AviFile()
{
    if (map_)
        munmap(const_cast<uint8_t*>(map_), size_);
}

AviFile::AviFile(AviFile&& o) noexcept
    : path_(std::move(o.path_)), map_(o.map_), size_(o.size_), moviBegin_(o.moviBegin_), moviEnd_(o.moviEnd_),
      streams_(std::move(o.streams_))
{
    // The mapping has one owner: without this both destructors would unmap it. Its address stays
    // the same, so pointers into it survive the move.
    o.map_ = nullptr;
    o.size_ = 0;
}

std::string AviFile::where(uint64_t offset) const { return path_ + ", byte " + std::to_string(offset) + ": "; }

bool AviFile::open(const std::string& path, std::string& error)
{
    path_ = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Twelve bytes hold "RIFF", the size and "AVI ", which are read below without a further check;
    // the test also keeps a zero length from mmap().
    if (fstat(fd, &st) != 0 || st.st_size < 12) {
        ::close(fd);
        error = path + ": too short for a RIFF file";
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    void* m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) {
        size_ = 0;
        error = path + ": cannot be mapped: " + std::strerror(errno);
        return false;
    }
    map_ = static_cast<const uint8_t*>(m);
    madvise(m, size_, MADV_SEQUENTIAL);

    if (le32(map_) != FourCC("RIFF") || le32(map_ + 8) != FourCC("AVI ")) {
        error = where(0) + "not a RIFF AVI file";
        return false;
    }
    // The writer patches the RIFF size when it finishes a file.
    if (le32(map_ + 4) < 4) {
        error = where(4) + "the RIFF chunk is empty: the file was never finished";
        return false;
    }
    // The size field leaves out its own 8-byte header: 1000 means the chunk ends at byte 1008. The
    // sum is 64-bit so that a size near 4 GiB cannot wrap. Bytes of the file after riffEnd are
    // ignored.
    const uint64_t riffEnd = 8 + static_cast<uint64_t>(le32(map_ + 4));
    if (riffEnd > size_) {
        error = where(4) + "the RIFF chunk claims " + std::to_string(riffEnd) + " bytes, the file has " +
                std::to_string(size_) + " (cut short?)";
        return false;
    }
    bool headers = false;
    for (uint64_t at = 12; at < riffEnd;) {
        if (riffEnd - at < 8) {
            error = where(at) + "a chunk header does not fit into the RIFF chunk";
            return false;
        }
        const uint32_t tag = le32(map_ + at);
        const uint64_t size = le32(map_ + at + 4);
        const uint64_t end = at + 8 + size;
        if (end > riffEnd) {
            error = where(at) + "chunk \"" + tagText(tag) + "\" of " + std::to_string(size) +
                    " bytes runs past the end of the RIFF chunk";
            return false;
        }
        if (tag == FourCC("LIST")) {
            if (size < 4) {
                error = where(at) + "a LIST without its type";
                return false;
            }
            const uint32_t type = le32(map_ + at + 8);
            if (type == FourCC("hdrl")) {
                if (!parseHeaderList(at + 12, end, error))
                    return false;
                headers = true;
            } else if (type == FourCC("movi")) {
                // A movi list ends at byte 24 or later, so 0 can stand for none seen yet.
                if (moviEnd_ != 0) {
                    error = where(at) + "a second movi list";
                    return false;
                }
                moviBegin_ = at + 12;
                moviEnd_ = end;
            }
        }
        // Chunks start on even offsets: a size of 5 takes 6 bytes. A pad byte missing after the
        // last chunk only puts the position one past riffEnd, which ends the loop.
        at = end + (size & 1);
    }
    // Checked after the loop, so hdrl may come before or after movi.
    if (!headers || !streams_.hasVideo) {
        error = path + ": no hdrl list with a video stream";
        return false;
    }
    if (moviEnd_ == 0) {
        error = path + ": no movi list";
        return false;
    }
    return true;
}

bool AviFile::parseHeaderList(uint64_t begin, uint64_t end, std::string& error)
{
    // Streams are numbered by the order of their strl lists, and movi chunk tags refer to that
    // number.
    int stream = 0;
    for (uint64_t at = begin; at < end;) {
        if (end - at < 8) {
            error = where(at) + "a chunk header does not fit into hdrl";
            return false;
        }
        const uint32_t tag = le32(map_ + at);
        const uint64_t size = le32(map_ + at + 4);
        const uint64_t next = at + 8 + size;
        if (next > end) {
            error = where(at) + "chunk \"" + tagText(tag) + "\" runs past the end of hdrl";
            return false;
        }
        if (tag == FourCC("LIST") && size >= 4 && le32(map_ + at + 8) == FourCC("strl")) {
            // strh, then strf.
            const uint64_t lend = next;
            uint64_t p = at + 12;
            const uint8_t* strh = nullptr;
            const uint8_t* strf = nullptr;
            uint32_t strhSize = 0, strfSize = 0;
            while (p < lend) {
                if (lend - p < 8) {
                    error = where(p) + "a chunk header does not fit into strl";
                    return false;
                }
                const uint32_t t = le32(map_ + p);
                const uint64_t s = le32(map_ + p + 4);
                if (p + 8 + s > lend) {
                    error = where(p) + "chunk \"" + tagText(t) + "\" runs past the end of strl";
                    return false;
                }
                if (t == FourCC("strh")) {
                    strh = map_ + p + 8;
                    strhSize = static_cast<uint32_t>(s);
                } else if (t == FourCC("strf")) {
                    strf = map_ + p + 8;
                    strfSize = static_cast<uint32_t>(s);
                }
                p += 8 + s + (s & 1);
            }
            // fccType .. dwRate: the first 28 bytes of strh.
            if (!strh || strhSize < 28 || !strf) {
                error = where(at) + "stream " + std::to_string(stream) + " lacks a whole strh or strf";
                return false;
            }
            const uint32_t type = le32(strh);
            if (type == FourCC("vids") && !streams_.hasVideo) {
                // bitmap() reads videoFormat as a BITMAPINFOHEADER, so it must be at least that
                // long.
                if (strfSize < sizeof(BITMAPINFOHEADER)) {
                    error = where(at) + "the video format is shorter than a BITMAPINFOHEADER";
                    return false;
                }
                streams_.hasVideo = true;
                streams_.videoStream = stream;
                streams_.videoHandler = le32(strh + 4);
                streams_.videoScale = le32(strh + 20);
                streams_.videoRate = le32(strh + 24);
                streams_.videoFormat.assign(strf, strf + strfSize);
                const BITMAPINFOHEADER& h = streams_.bitmap();
                // A negative height means rows stored from the top down. The limits keep its
                // absolute value and the image size in range for later arithmetic.
                if (streams_.videoScale == 0 || streams_.videoRate == 0 || h.biWidth <= 0 || h.biWidth > 16384 ||
                    h.biHeight == 0 || h.biHeight > 16384 || h.biHeight < -16384) {
                    error = where(at) + "the video stream has no frame rate or an impossible size";
                    return false;
                }
            } else if (type == FourCC("auds") && !streams_.hasAudio) {
                if (strfSize < 16) {
                    error = where(at) + "the audio format is shorter than a PCM format";
                    return false;
                }
                // A PCM strf may end after 16 bytes, without cbSize; what goes beyond the struct
                // is cut off.
                std::memcpy(&streams_.audioFormat, strf, std::min<uint32_t>(strfSize, sizeof(WAVEFORMATEX)));
                if (strfSize < sizeof(WAVEFORMATEX))
                    streams_.audioFormat.cbSize = 0;
                const WAVEFORMATEX& w = streams_.audioFormat;
                if (w.nBlockAlign == 0 || w.nSamplesPerSec == 0) {
                    error = where(at) + "the audio format has no block size or rate";
                    return false;
                }
                streams_.hasAudio = true;
                streams_.audioStream = stream;
            }
            // Streams that were not taken count too, or the numbers after them would no longer
            // match the chunk tags.
            ++stream;
        }
        at = next + (size & 1);
    }
    return true;
}

bool AviFile::walk(int fileIndex, const std::function<bool(const AviChunk&)>& visit, std::string& error) const
{
    // One flag for all nesting levels, so that a visitor's refusal ends the outer lists too. The
    // result is still true then: the caller has to note its own reason for stopping.
    bool stop = false;
    return walkList(moviBegin_, moviEnd_, fileIndex, visit, stop, 0, error);
}

bool AviFile::walkList(uint64_t begin, uint64_t end, int fileIndex, const std::function<bool(const AviChunk&)>& visit,
                       bool& stop, int depth, std::string& error) const
{
    for (uint64_t at = begin; at < end && !stop;) {
        if (end - at < 8) {
            error = where(at) + "a chunk header does not fit into its list";
            return false;
        }
        const uint32_t tag = le32(map_ + at);
        const uint64_t size = le32(map_ + at + 4);
        const uint64_t next = at + 8 + size;
        if (next > end) {
            error = where(at) + "chunk \"" + tagText(tag) + "\" of " + std::to_string(size) +
                    " bytes runs past the end of its list";
            return false;
        }
        if (tag == FourCC("LIST")) {
            // The movi payload is depth 0, so lists may nest eight deep inside it; the limit
            // bounds the recursion.
            if (size < 4 || depth >= MaxListDepth) {
                error = where(at) + "a LIST without its type, or nested too deep";
                return false;
            }
            if (!walkList(at + 12, next, fileIndex, visit, stop, depth + 1, error))
                return false;
        } else {
            const int stream = streamOfChunk(tag);
            const bool video = stream == streams_.videoStream;
            // audioStream is -1 without sound, the same value streamOfChunk() gives a tag that
            // names no stream, hence the tests for hasAudio and for stream >= 0.
            const bool audio = streams_.hasAudio && stream == streams_.audioStream;
            if (stream >= 0 && (video || audio)) {
                AviChunk c;
                c.video = video;
                c.data = map_ + at + 8;
                c.size = static_cast<uint32_t>(size);
                c.file = fileIndex;
                c.offset = at;
                if (!visit(c))
                    stop = true;
            }
        }
        at = next + (size & 1);
    }
    return true;
}

bool OpenAviSeries(const std::vector<std::string>& paths, std::vector<AviFile>& files, std::string& error)
{
    files.clear();
    if (paths.empty()) {
        error = "no files given";
        return false;
    }
    for (const std::string& p : paths) {
        // Each path gets a fresh object, as open() expects streams_ and moviEnd_ to be in their
        // initial state.
        AviFile f;
        if (!f.open(p, error))
            return false;
        // The first file has nothing to match and sets the format for the rest. On failure the
        // files accepted so far stay in the list.
        if (!files.empty() && !f.streams().sameFormatAs(files.front().streams())) {
            error = p + ": its streams differ from those of " + paths.front();
            return false;
        }
        files.push_back(std::move(f));
    }
    return true;
}
