// The play-file reader. It does not parse AVI generally: it reads the layout
// by position and by a few tags, and accepts any file that fits those rules.
// Files come from anywhere, so every size read from one is bounded by the
// bytes actually read (the 1024-byte window of the header walk, the fields
// it is copied into) and every file position is 64-bit: a damaged or hostile
// file is refused with the reader's message, never read past a buffer.
#include "player/play_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "avi/header_image.h"
#include "player/play_file_scan.h"
#include "player/read_ahead.h"
#include "platform/codec/picture.h"
#include "platform/codec/vfw.h"
#include "platform/riff.h"
#include "settings/disc_list.h"

namespace {

constexpr uint32_t WindowSize = 1024;
constexpr uint64_t FirstStreamCursor = MainHeaderOffset + sizeof(MainAVIHeader); // just behind a 56-byte avih
constexpr uint32_t VideoFormatRoom = sizeof(PlayFileEntry::videoFormat);
constexpr uint32_t UnknownBlockSize = 2048;
// Files have a handful of chunks before movi; a file of millions of empty
// ones is refused rather than walked for minutes.
constexpr int WalkChunkLimit = 4096;

void closeEntry(PlayFileEntry& e)
{
    if (e.file != INVALID_HANDLE_VALUE)
        CloseHandle(e.file);
    e.file = INVALID_HANDLE_VALUE;
}

std::string framed(const char* before, const char* path, const char* after)
{
    return std::string(before) + "\n" + path + "\n" + after;
}

// A stream list found by the walk: where its strh data and its format
// chunk's data lie in the window, checked to lie inside what was read.
struct StreamChunks {
    uint32_t strhSize;
    uint64_t formatAt; // offset of the format data in the window
    uint32_t formatSize;
};

bool locateStream(const uint8_t* window, uint32_t have, StreamChunks* out)
{
    const uint32_t s = LoadLE32(window + 16);
    // The copy takes 64 bytes whatever the strh's size.
    if (20ull + std::max<uint64_t>(s, sizeof(AVIStreamHeader32)) > have)
        return false;
    const uint64_t f = PadToEven(16ull + s + 8);
    if (f + 4 > have)
        return false;
    const uint32_t size = LoadLE32(window + f);
    if (f + 4 + size > have)
        return false;
    *out = {s, f + 4, size};
    return true;
}

bool dimensionOk(int64_t v) { return v >= 1 && v <= MaxPictureDimension; }

// The format of a video stream, copied and checked: the codec layer trusts
// biSize and the colour table a format announces.
bool takeVideoFormat(PlayFileEntry& e, const uint8_t* data, uint32_t size)
{
    if (size < sizeof(BITMAPINFOHEADER) || size > VideoFormatRoom)
        return false;
    std::memset(e.videoFormat, 0, sizeof e.videoFormat);
    std::memcpy(e.videoFormat, data, size);
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, e.videoFormat, sizeof bih);
    if (bih.biSize < sizeof(BITMAPINFOHEADER) || bih.biSize > size)
        return false;
    const uint64_t colours = bih.biClrUsed ? bih.biClrUsed : (bih.biBitCount <= 8 ? 1ull << bih.biBitCount : 0);
    if (bih.biSize + 4 * colours > size)
        return false;
    const int64_t height = std::llabs(static_cast<int64_t>(bih.biHeight));
    if (!dimensionOk(bih.biWidth) || !dimensionOk(height) || !dimensionOk(bih.biBitCount))
        return false;
    // The size of one uncompressed picture; a picture beyond 32 bits of
    // bytes cannot be held by anything downstream.
    const uint64_t image = static_cast<uint64_t>(bih.biWidth) * static_cast<uint64_t>(height) * bih.biBitCount / 8;
    if (image > 0xFFFFFFFFull)
        return false;
    bih.biSizeImage = static_cast<uint32_t>(image);
    std::memcpy(e.videoFormat, &bih, sizeof bih);
    if (bih.biCompression != BI_RGB) {
        HIC hic = ICOpen(ICTYPE_VIDEO, bih.biCompression, ICMODE_DECOMPRESS);
        if (!hic)
            return false;
        ICClose(hic);
    }
    return true;
}

void takeStreamHeader(AVIStreamHeader32& header, const uint8_t* window, uint32_t strhSize)
{
    std::memcpy(&header, window + 20, sizeof header);
    if (strhSize == sizeof(AVIStreamHeader)) {
        RECT16 r;
        std::memcpy(&r, window + 20 + offsetof(AVIStreamHeader, rcFrame), sizeof r);
        header.rcFrame = {r.left, r.top, r.right, r.bottom};
    }
}

// The hdrl list up to movi: the stream headers and formats of the one
// video stream and of the audio stream if there is one. False rejects the
// file.
bool walkHeaders(PlayFileEntry& e, HANDLE file)
{
    uint8_t window[WindowSize];
    e.streamFlags = 0;
    int videoCount = 0, audioCount = 0;
    uint64_t cursor = FirstStreamCursor;
    for (int walked = 0;; ++walked) {
        if (walked == WalkChunkLimit)
            return false;
        std::memset(window, 0, sizeof window);
        const int64_t got = ReadAt(file, cursor, window, WindowSize);
        if (got < 8)
            return false;
        const uint32_t have = static_cast<uint32_t>(got);
        const bool list = TagIs(window, "LIST") && have >= 12;
        if (list && TagIs(window + 8, "movi"))
            break;
        const bool stream = list && have >= 24 && TagIs(window + 8, "strl") && TagIs(window + 12, "strh");
        StreamChunks chunks{};
        if (stream && TagIs(window + 20, "vids")) {
            e.streamFlags |= videoCount == 0 ? PLAY_VIDEO : PLAY_SECOND_VIDEO;
            ++videoCount;
            if (!locateStream(window, have, &chunks))
                return false;
            takeStreamHeader(e.videoHeader, window, chunks.strhSize);
            if (!takeVideoFormat(e, window + chunks.formatAt, chunks.formatSize))
                return false;
        } else if (stream && TagIs(window + 20, "auds")) {
            e.streamFlags |= audioCount == 0 ? PLAY_AUDIO : PLAY_SECOND_AUDIO;
            ++audioCount;
            if (!locateStream(window, have, &chunks) || chunks.formatAt + sizeof(WAVEFORMATEX) > have)
                return false;
            takeStreamHeader(e.audioHeader, window, chunks.strhSize);
            std::memcpy(&e.audioFormat, window + chunks.formatAt, sizeof e.audioFormat);
            e.audioFormat.cbSize = 0;
            // Sound the output cannot play, or whose rate and sizes do not
            // agree (a clock that would never move), is a damaged file.
            if (!PlayableSound(e.audioFormat))
                return false;
        }
        cursor += PadToEven(8ull + LoadLE32(window + 4));
    }
    return true;
}

// Frame time; a rate or scale of 0 has none, and playback needs one.
bool takeFrameTime(PlayFileEntry& e)
{
    const uint32_t rate = e.videoHeader.dwRate, scale = e.videoHeader.dwScale;
    if (rate == 0 || scale == 0)
        return false;
    const double frameTime = 1000000.0 / (static_cast<double>(rate) / static_cast<double>(scale)) + 0.5;
    if (frameTime < 1.0 || frameTime >= 4294967296.0)
        return false;
    e.frameTime = static_cast<double>(static_cast<uint32_t>(frameTime));
    return true;
}

// movi by position: exactly one chunk between the hdrl and movi lists. The
// offset of the movi list and its size field, its first chunk header taken.
bool locateMovi(PlayFileEntry& e, HANDLE file, uint64_t* movi, uint32_t* moviSize)
{
    uint8_t head[20];
    if (!ReadExactly(file, 0, head, 20))
        return false;
    uint64_t p = LoadLE32(head + 16) + 20ull;
    if (!ReadExactly(file, p, head, 8))
        return false;
    p += LoadLE32(head + 4) + 8ull;
    if (!ReadExactly(file, p, head, 20) || !TagIs(head, "LIST") || !TagIs(head + 8, "movi"))
        return false;
    std::memcpy(&e.chunkHeader, head + 12, sizeof e.chunkHeader);
    *movi = p;
    *moviSize = LoadLE32(head + 4);
    return true;
}

// Where the movi list ends, and the buffer its chunks need. The sizes come
// from the chunks themselves: the index lists every one; without an index
// (a recording cut off before it was finished) the first chunks are doubled
// for the larger ones to come, and the headers' suggestions count as a
// hint. Either way no more than one chunk of the streams' formats can take.
void takeChunkSizes(PlayFileEntry& e, HANDLE file, uint64_t movi, uint32_t moviSize, uint64_t fileSize)
{
    const uint64_t sizedEnd = movi + 8 + uint64_t{moviSize};
    // A movi list still unsized: the writing stopped before the file was
    // closed. (One longer than the file is a file cut short later, damage.)
    e.cut = moviSize < 4;
    e.moviEnd = e.cut ? fileSize : sizedEnd;
    e.fileSize = fileSize;
    e.chunkPos = movi + 12;

    FoundSizes found;
    uint64_t anyChunk = 0;
    ScanFirstChunks(file, movi + 12, e.moviEnd, false, &found, &anyChunk);
    ScanFirstChunks(file, movi + 12, e.moviEnd, true, &found, nullptr);
    // The suggested buffer size must hold the largest chunk seen near the
    // start, whatever the header says.
    const uint32_t suggested = e.mainHeader.dwSuggestedBufferSize; // packed: no reference to it
    e.mainHeader.dwSuggestedBufferSize = std::max<uint32_t>(suggested, std::min<uint64_t>(anyChunk, 0xFFFFFFFFu));

    uint64_t video = found.video, audio = found.audio;
    e.indexedSound = NoIndexedSound;
    if (e.cut || !ReadIndexSizes(file, PadToEven(sizedEnd), fileSize, &found)) {
        video = std::max<uint64_t>({2 * found.video, suggested, e.videoHeader.dwSuggestedBufferSize});
        audio = std::max<uint64_t>(2 * found.audio, e.audioHeader.dwSuggestedBufferSize);
    } else {
        video = found.video;
        audio = found.audio;
        e.indexedSound = found.soundBytes;
    }
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, e.videoFormat, sizeof bih);
    video = std::min(video, FrameBound(bih));
    audio = (e.streamFlags & PLAY_AUDIO) ? std::min(audio, SoundChunkBound(e.audioFormat)) : 0;
    e.chunkBytes = static_cast<uint32_t>(std::min<uint64_t>(std::max(video, audio), 0xFFFFFFFFu));
}

bool parse(PlayFileEntry& e, HANDLE file, uint64_t* firstData)
{
    uint8_t window[WindowSize];
    const int64_t got = ReadAt(file, 0, window, WindowSize);
    if (got < static_cast<int64_t>(MainHeaderOffset + sizeof(MainAVIHeader)))
        return false;
    if (!TagIs(window, "RIFF") || !TagIs(window + 8, "AVI "))
        return false;
    std::memcpy(&e.mainHeader, window + MainHeaderOffset, sizeof e.mainHeader);

    if (!walkHeaders(e, file))
        return false;
    // One video stream, and at most one audio stream.
    if (!(e.streamFlags & PLAY_VIDEO) || (e.streamFlags & PLAY_SECOND_VIDEO) || (e.streamFlags & PLAY_SECOND_AUDIO))
        return false;
    if (!takeFrameTime(e))
        return false;
    uint64_t movi = 0;
    uint32_t moviSize = 0;
    const int64_t fileSize = GetFileSize(file);
    if (fileSize < 0 || !locateMovi(e, file, &movi, &moviSize))
        return false;
    *firstData = movi + 20;
    takeChunkSizes(e, file, movi, moviSize, static_cast<uint64_t>(fileSize));
    return true;
}

uint32_t blockSizeFor(const char* path)
{
    if (RefreshDiscSpace(path, ScratchDisc) != 0)
        return UnknownBlockSize;
    const uint32_t b = app->discs[ScratchDisc].bytesPerSector;
    return b ? b : UnknownBlockSize;
}

// The file open for playing, positioned behind the aligned block
// that holds the first chunk's data.
bool keepOpen(PlayFileEntry& e, const char* path, uint64_t firstData)
{
    VirtualFree(e.firstBlock);
    e.firstBlock = static_cast<uint8_t*>(VirtualAlloc(e.blockSize));
    e.firstBlockFill = 0;
    if (!e.firstBlock)
        return false;
    const uint32_t flags = app->stateFlags.Test(SF_SECTOR_ALIGN) ? FILE_FLAG_NO_BUFFERING : FILE_FLAG_RANDOM_ACCESS;
    e.file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, flags);
    if (e.file == INVALID_HANDLE_VALUE)
        return false;
    e.firstBlockOffset = static_cast<uint32_t>(firstData % e.blockSize);
    const int64_t got = ReadAt(e.file, firstData - e.firstBlockOffset, e.firstBlock, e.blockSize);
    if (got <= 0) {
        closeEntry(e);
        return false;
    }
    e.firstBlockFill = static_cast<uint32_t>(got);
    return true;
}

bool sameFormat(const PlayFileEntry& a, const PlayFileEntry& b)
{
    BITMAPINFOHEADER va, vb;
    std::memcpy(&va, a.videoFormat, sizeof va);
    std::memcpy(&vb, b.videoFormat, sizeof vb);
    if (a.videoHeader.fccHandler != b.videoHeader.fccHandler || va.biWidth != vb.biWidth ||
        va.biHeight != vb.biHeight || va.biBitCount != vb.biBitCount)
        return false;
    if (!(a.streamFlags & PLAY_AUDIO))
        return true;
    // A later file without sound has no sound fields to compare.
    if (!(b.streamFlags & PLAY_AUDIO))
        return false;
    const WAVEFORMATEX &wa = a.audioFormat, &wb = b.audioFormat;
    return a.audioHeader.fccHandler == b.audioHeader.fccHandler && wa.wFormatTag == wb.wFormatTag &&
           wa.nChannels == wb.nChannels && wa.nSamplesPerSec == wb.nSamplesPerSec && wa.nBlockAlign == wb.nBlockAlign &&
           wa.wBitsPerSample == wb.wBitsPerSample;
}

// Uncompressed pictures the drawing has no conversion for (15, 48 or 64
// bits, or a depth no picture has): told by name at the list check, since
// playback could only fail on them later.
bool showable(const PlayFileEntry& e, HWND owner, const char* name)
{
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, e.videoFormat, sizeof bih);
    if (bih.biCompression != BI_RGB || codec::IsUncompressed(bih))
        return true;
    ShowMessage(owner,
                framed("The file ", name,
                       (" holds uncompressed RGB pictures of " + std::to_string(bih.biBitCount) +
                        " bits per pixel, a format KELDAR cannot show!")
                           .c_str()),
                "Format error", MB_ICONERROR);
    return false;
}

} // namespace

bool OpenPlayFile(HWND owner, const char* path, int place, bool keep)
{
    if (place < 0 || place > ScratchEntry)
        return false;
    if (RefuseLongPath(owner, path))
        return false;
    PlayFileEntry& e = app->playList[place];
    char name[PathLength];
    CopyField(name, path); // path may be the entry's own
    closeEntry(e);

    e.file = CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN);
    uint64_t firstData = 0;
    bool ok = e.file != INVALID_HANDLE_VALUE;
    if (ok) {
        e.blockSize = blockSizeFor(name);
        ok = parse(e, e.file, &firstData);
    }
    closeEntry(e);
    if (!ok) {
        ShowMessage(owner, framed("The file ", name, " does not exist or is invalid!"), "Invalid play file",
                    MB_ICONERROR);
        return false;
    }
    if (!showable(e, owner, name))
        return false;
    if (!keep)
        return true;
    return keepOpen(e, name, firstData);
}

int CheckPlayList(HWND owner, bool keep)
{
    const int count = std::clamp(app->playFileCount, 0, PlayListCapacity);
    for (int i = 0; i < count; ++i) {
        if (!OpenPlayFile(owner, app->playList[i].path, i, keep)) {
            ClosePlayFiles();
            return -1;
        }
    }
    for (int i = 1; i < count; ++i) {
        if (!sameFormat(app->playList[0], app->playList[i])) {
            ClosePlayFiles();
            ShowMessage(owner,
                        framed("The file ", app->playList[i].path, " does not match the format of the previous files!"),
                        "incompatible files", MB_ICONERROR);
            return -1;
        }
    }
    if (keep) {
        std::lock_guard lock(app->readerPassLock);
        app->playFilesOpen = true;
    }
    return 0;
}

void ClosePlayFiles()
{
    // Waits for a pass still running on these files; none starts after.
    std::lock_guard lock(app->readerPassLock);
    app->playFilesOpen = false;
    StopReadAhead(); // no read outlives its file (closed, it stands nowhere)
    for (PlayFileEntry& e : app->playList) {
        closeEntry(e);
        VirtualFree(e.firstBlock);
        e.firstBlock = nullptr;
        e.firstBlockFill = 0;
    }
}
