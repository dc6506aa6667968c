// The header is laid out with the chunk writer, which refuses to write past
// the image, so formats of any size either fit or are refused whole.
#include "avi/header_image.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t MainHeaderFlags = AVIF_HASINDEX | AVIF_WASCAPTUREFILE; // not interleaved, also with audio

MainAVIHeader mainHeader(const HeaderStreams& s)
{
    MainAVIHeader main{};
    // The cast drops the fraction, as DeclaredFramePeriodUs does for positive periods. The frame
    // count stays 0 until PatchHeaderImage fills it in.
    main.dwMicroSecPerFrame = static_cast<uint32_t>(s.framePeriod);
    main.dwFlags = MainHeaderFlags;
    main.dwStreams = s.wave ? 2 : 1;
    main.dwWidth = s.width;
    main.dwHeight = s.height;
    return main;
}

AVIStreamHeader32 videoStreamHeader(const HeaderStreams& s)
{
    AVIStreamHeader32 video{};
    video.fccType = FourCC("vids");
    video.fccHandler = s.videoHandler;
    // 100/2997 s is about 33366.7 microseconds, which a whole number cannot hold. Any other period
    // is stored as whole microseconds over a million, so 40000 gives 1000000 / 40000 = 25 frames
    // per second. DeclaredFramePeriodUs makes the same choice and must change with this one.
    if (s.framePeriod == NtscFramePeriod) {
        video.dwScale = 100;
        video.dwRate = 2997;
    } else {
        video.dwScale = static_cast<uint32_t>(s.framePeriod);
        video.dwRate = 1000000;
    }
    video.dwQuality = 0xFFFFFFFFu;
    return video;
}

AVIStreamHeader32 audioStreamHeader(const WAVEFORMATEX& wave)
{
    AVIStreamHeader32 sound{};
    sound.fccType = FourCC("auds");
    // Scale 1 and the sample rate, with one block as the sample size, make the stream's unit one
    // block; its length is therefore patched in blocks, not chunks.
    sound.dwScale = 1;
    sound.dwRate = wave.nSamplesPerSec;
    sound.dwQuality = 0xFFFFFFFFu;
    sound.dwSampleSize = wave.nBlockAlign;
    return sound;
}

// A stream's strl list; returns where its strh record lies in the image,
// for finishing to patch its length.
uint32_t putStreamList(RiffWriter& w, const AVIStreamHeader32& header, const void* format, uint32_t formatSize)
{
    const uint32_t strl = w.beginList(FourCC("LIST"), FourCC("strl"));
    const uint32_t strh = w.begin(FourCC("strh"));
    // Taken after begin, so it points behind the 8-byte chunk header at the record itself, where
    // the patching adds its field offsets.
    const uint32_t record = w.tell();
    w.put(&header, sizeof header);
    w.end(strh);
    w.chunk(FourCC("strf"), format, formatSize);
    w.end(strl);
    return record;
}

} // namespace

double DeclaredFramePeriodUs(double framePeriod)
{
    if (framePeriod == NtscFramePeriod)
        return 100e6 / 2997;
    return std::floor(framePeriod);
}

bool LayHeaderImage(const HeaderStreams& s, uint8_t* image, HeaderOffsets* offsets)
{
    std::memset(image, 0, AviHeaderSize);
    *offsets = HeaderOffsets{};
    RiffWriter w(image, AviHeaderSize);
    w.beginList(FourCC("RIFF"), FourCC("AVI ")); // its size is patched when a file is finished
    const uint32_t hdrl = w.beginList(FourCC("LIST"), FourCC("hdrl"));
    const MainAVIHeader main = mainHeader(s);
    w.chunk(FourCC("avih"), &main, sizeof main);
    offsets->video = putStreamList(w, videoStreamHeader(s), s.videoFormat, s.videoFormatSize);
    if (s.wave)
        offsets->audio = putStreamList(w, audioStreamHeader(*s.wave), s.wave, s.waveFormatSize);
    w.end(hdrl);
    // A JUNK chunk needs 8 bytes for its own header, so the header list must end by 2036 - 8 =
    // 2028 for movi to land on its fixed offset.
    if (w.overflowed() || w.tell() > LastJunkStart) {
        std::memset(image, 0, AviHeaderSize);
        *offsets = HeaderOffsets{};
        return false;
    }
    w.junk(MoviListOffset - w.tell());
    w.beginList(FourCC("LIST"), FourCC("movi")); // its size too
    return true;
}

void PatchHeaderImage(uint8_t* image, const HeaderOffsets& offsets, const MoviContents& movi, uint32_t fileSize,
                      uint32_t blockAlign)
{
    StoreLE32(image + 4, fileSize - 8);
    StoreLE32(image + MainHeaderOffset + offsetof(MainAVIHeader, dwTotalFrames), movi.video);
    StoreLE32(image + offsets.video + offsetof(AVIStreamHeader32, dwLength), movi.video);
    // Zero marks a file without sound, and then blockAlign is not used as a divisor.
    if (offsets.audio)
        StoreLE32(image + offsets.audio + offsetof(AVIStreamHeader32, dwLength),
                  static_cast<uint32_t>(movi.audioBytes / blockAlign));
    // The size counts from behind the size field and so includes the movi tag: with no chunks, end
    // is 2048 and the size is 4.
    StoreLE32(image + MoviListOffset + 4, movi.end - (MoviListOffset + 8));
}
