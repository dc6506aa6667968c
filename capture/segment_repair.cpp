// A crash leaves a segment whose chunks are all there but whose header says
// nothing of them and which has no index: only a reader that walks the
// chunks plays it. Walking them once more here, with the sizes checked
// against the file, gives back what finishing would have written.
#include "capture/segment_repair.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>

#include "capture/avi_segments.h"
#include "state/app_state.h"
#include "capture/capture_report.h"
#include "platform/riff.h"

namespace {

// Codecs whose frames depend on earlier ones: only the first frame of a
// segment is known to be a key frame (every segment starts with one).
constexpr const char* InterCodecs[] = {"FMP4", "XVID", "DIVX", "DX50", "MP4V", "H264", "X264", "AVC1"};

// Compares four bytes of the header image. Offsets worked out from sizes in the file come through
// here, so the bound keeps a wrong one from reading past the image; it then simply fails to match.
bool tagAt(const uint8_t* header, uint32_t at, const char* tag)
{
    return at + 4 <= AviHeaderSize && std::memcmp(header + at, tag, 4) == 0;
}

// Looks a four-character code up in InterCodecs regardless of case: "h264" becomes "H264" and
// matches. A compression of 0 (BI_RGB) gives an empty name and matches nothing, so uncompressed
// video counts as all key frames, as does every codec missing from the list.
bool isInterCodec(uint32_t fcc)
{
    char name[5] = {};
    std::memcpy(name, &fcc, 4);
    for (char& c : name)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* inter : InterCodecs)
        if (std::strcmp(name, inter) == 0)
            return true;
    return false;
}

// Returns false in every case, so that a check can store its reason and fail in one return
// statement. `out` may be null when the caller wants no reason.
bool problem(std::string* out, const char* why)
{
    if (out)
        *out = why;
    return false;
}

// Seeks before each read, so callers need not care where the file position was left. A short read
// counts as failure.
bool readAt(HANDLE file, uint64_t offset, void* into, uint32_t bytes)
{
    uint32_t got = 0;
    return SetFilePointer(file, static_cast<int64_t>(offset), FILE_BEGIN) == static_cast<int64_t>(offset) &&
           ReadFile(file, into, bytes, &got) && got == bytes;
}

bool writeAt(HANDLE file, uint64_t offset, const void* bytes, uint32_t count)
{
    uint32_t written = 0;
    return SetFilePointer(file, static_cast<int64_t>(offset), FILE_BEGIN) == static_cast<int64_t>(offset) &&
           WriteFile(file, bytes, count, &written) && written == count;
}

// Must be called right after the step that failed, before another call replaces the last error.
// That error is an errno value here, which is why strerror can word it.
std::string errorText(const char* what)
{
    return std::string(what) + " (" + std::strerror(static_cast<int>(GetLastError())) + ")";
}

} // namespace

// Checks the image from front to back, each size before the offsets built on it are used. `h` must
// hold AviHeaderSize bytes. On false the layout may be partly filled and must not be used.
bool ReadSegmentLayout(const uint8_t* h, SegmentLayout* layout, std::string* why)
{
    *layout = SegmentLayout{};
    if (!tagAt(h, 0, "RIFF") || !tagAt(h, 8, "AVI ") || !tagAt(h, 12, "LIST") || !tagAt(h, 20, "hdrl") ||
        !tagAt(h, 24, "avih") || LoadLE32(h + 28) != sizeof(MainAVIHeader))
        return problem(why, "it does not begin with the header of a capture file");
    // The bound leaves room for the 8 bytes of a JUNK header between the header list and the movi
    // list, so `junk` and every offset checked against it stay inside the image.
    const uint32_t hdrlSize = LoadLE32(h + 16);
    if (hdrlSize > MoviListOffset - 8 - 20)
        return problem(why, "its header list is larger than the header");
    const uint32_t junk = 20 + hdrlSize; // where the header list ends
    const uint32_t streams = LoadLE32(h + MainHeaderOffset + offsetof(MainAVIHeader, dwStreams));
    if (streams != 1 && streams != 2)
        return problem(why, "its header names neither one nor two streams");
    // The video stream sits at fixed offsets: LIST tag, size, "strl", then the strh tag and size
    // make 20 bytes before the stream header. The assertion breaks the build if those constants
    // and the record size drift apart.
    constexpr uint32_t v = VideoListOffset;
    constexpr uint32_t strhSize = sizeof(AVIStreamHeader32);
    static_assert(VideoHeaderOffset == v + 20 && VideoFormatOffset == VideoHeaderOffset + strhSize + 8);
    if (!tagAt(h, v, "LIST") || !tagAt(h, v + 8, "strl") || !tagAt(h, v + 12, "strh") ||
        LoadLE32(h + v + 16) != strhSize || !tagAt(h, VideoHeaderOffset, "vids") ||
        !tagAt(h, VideoFormatOffset - 8, "strf"))
        return problem(why, "its video stream header is not where it belongs");
    // Held in 64 bits so that a huge format size from the file cannot wrap around when the offset
    // is added and slip past the check below.
    const uint64_t videoFormat = LoadLE32(h + VideoFormatOffset - 4);
    const uint64_t audioList = v + 8 + PadToEven(LoadLE32(h + v + 4));
    if (videoFormat < sizeof(BITMAPINFOHEADER) || VideoFormatOffset + videoFormat > junk || audioList > junk)
        return problem(why, "its video format does not fit into its header");
    const uint32_t handler = LoadLE32(h + VideoHeaderOffset + offsetof(AVIStreamHeader32, fccHandler));
    const uint32_t compression = LoadLE32(h + VideoFormatOffset + offsetof(BITMAPINFOHEADER, biCompression));
    // Either field may name the codec, so one match is enough to give up on every frame being a
    // key frame.
    layout->everyFrameIsKey = !isInterCodec(handler) && !isInterCodec(compression);
    if (streams == 2) {
        // The audio list follows the video list, whose length varies with its format. From its
        // start, 20 bytes lead to the stream header, 64 more to the strf tag at 84, and 8 more to
        // the format at 92. The narrowing loses nothing, as audioList was checked against `junk`.
        const uint32_t a = static_cast<uint32_t>(audioList);
        if (a + 92 + sizeof(WAVEFORMATEX) > junk || !tagAt(h, a, "LIST") || !tagAt(h, a + 8, "strl") ||
            !tagAt(h, a + 12, "strh") || LoadLE32(h + a + 16) != 64 || !tagAt(h, a + 20, "auds") ||
            !tagAt(h, a + 84, "strf"))
            return problem(why, "its audio stream header is not where it belongs");
        layout->audioHeader = a + 20;
        layout->blockAlign = LoadLE16(h + a + 92 + offsetof(WAVEFORMATEX, nBlockAlign));
        if (layout->blockAlign == 0)
            return problem(why, "its audio format has no sample size");
    }
    // The filler has to end exactly at the movi list. With a header list of 500 bytes, JUNK stands
    // at 520 and its size must be MoviListOffset - 528.
    if (!tagAt(h, junk, "JUNK") || LoadLE32(h + junk + 4) != MoviListOffset - 8 - junk ||
        !tagAt(h, MoviListOffset, "LIST") || !tagAt(h, MoviListOffset + 8, "movi"))
        return problem(why, "its header does not end where the chunks begin");
    layout->unfinished = LoadLE32(h + 4) == 0;
    return true;
}

// Follows the chunks by their sizes alone and holds no list of them, so the same walk serves first
// for counting and then for writing the index. With no whole chunk it returns FirstChunkOffset.
uint32_t ScanSegmentChunks(const ReadAt& read, uint64_t fileSize, const SegmentLayout& layout,
                           const std::function<void(const ScannedChunk&)>& found)
{
    // Offsets in the index are 32-bit: nothing past that can be kept.
    const uint64_t limit = std::min<uint64_t>(fileSize, 0xFFFFFFFFull);
    uint64_t at = FirstChunkOffset;
    uint32_t end = FirstChunkOffset;
    bool firstFrame = true;
    while (at + 8 <= limit) {
        uint8_t header[8];
        if (!read(at, header, sizeof header))
            break;
        // The size is not believed until the chunk's end is compared with the limit: a header at
        // 4096 that announces 2000 bytes in a file of 5000 ends the walk, and `end` stays at 4096.
        const uint32_t size = LoadLE32(header + 4);
        const uint64_t next = at + ChunkSpan(size);
        if (next > limit)
            break; // cut by the crash
        ScannedChunk c{INDEX_VIDEO, static_cast<uint32_t>(at), size};
        if (std::memcmp(header, "00db", 4) == 0) {
            c.kind = layout.everyFrameIsKey || firstFrame ? INDEX_VIDEO_KEY : INDEX_VIDEO;
            firstFrame = false;
        } else if (std::memcmp(header, "01wb", 4) == 0 && layout.audioHeader) {
            c.kind = INDEX_AUDIO;
        } else if (std::memcmp(header, "JUNK", 4) != 0) {
            break; // an index begun, or bytes never written
        }
        // JUNK is not reported, so it gets no index record, yet it still moves `end` forward:
        // padding behind the last frame stays in the file.
        if (std::memcmp(header, "JUNK", 4) != 0 && found)
            found(c);
        at = next;
        end = static_cast<uint32_t>(next);
    }
    return end;
}

// Decides from the file's state what to do: remove it, leave it, or rebuild its index and header.
// `result` starts as Untouched, so a return that sets no kind reports that nothing was done.
RepairResult RepairSegmentFile(const std::string& name)
{
    RepairResult result;
    const HANDLE file = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ENOENT) {
            result.kind = RepairResult::Failed;
            result.problem = errorText("it could not be opened");
        }
        return result;
    }
    // Closes the handle on every return below, also after the file has been deleted.
    struct Closer {
        HANDLE f;
        ~Closer() { CloseHandle(f); }
    } closer{file};
    // The lock comes before the size is looked at: a segment just being created also has size 0
    // and would otherwise be deleted under its writer.
    if (!TryLockFile(file))
        return result; // a capture of another instance is writing it

    const int64_t size = GetFileSize(file);
    // Killed while the planned files were being made: this one got its
    // name but not yet its header, and is as unused as one holding only it.
    if (size == 0) {
        result.kind = DeleteFile(name.c_str()) ? RepairResult::Removed : RepairResult::Failed;
        if (result.kind == RepairResult::Failed)
            result.problem = errorText("it could not be removed");
        return result;
    }
    uint8_t header[AviHeaderSize];
    SegmentLayout layout;
    if (size < AviHeaderSize || !readAt(file, 0, header, AviHeaderSize)) {
        result.kind = RepairResult::NotUnderstood;
        result.problem = "it is shorter than the header of a capture file";
        return result;
    }
    // A finished file of another writer is no business of this pass.
    if (tagAt(header, 0, "RIFF") && LoadLE32(header + 4) == static_cast<uint64_t>(size) - 8)
        return result;
    // The reason goes straight into result.problem.
    if (!ReadSegmentLayout(header, &layout, &result.problem)) {
        result.kind = RepairResult::NotUnderstood;
        return result;
    }
    // Only a RIFF size of 0 calls for repair. A file with some other size that does not match its
    // length is left alone without a message.
    if (!layout.unfinished)
        return result;

    const ReadAt read = [file](uint64_t offset, void* into, uint32_t bytes) {
        return readAt(file, offset, into, bytes);
    };
    // First pass: the index writer must be told the number of chunks when it is made, and the
    // index's size decides whether the file can be finished at all.
    MoviContents movi;
    movi.end = ScanSegmentChunks(read, static_cast<uint64_t>(size), layout,
                                 [&](const ScannedChunk& c) { movi.count(c.kind, c.size); });
    const uint64_t chunks = movi.chunks();
    // Nothing whole after the header: a planned file the capture never
    // reached, or reached only by a chunk the crash cut.
    if (chunks == 0) {
        result.kind = DeleteFile(name.c_str()) ? RepairResult::Removed : RepairResult::Failed;
        if (result.kind == RepairResult::Failed)
            result.problem = errorText("it could not be removed");
        return result;
    }
    // Added up in 64 bits, because sizes in the header are 32-bit. Nothing has been written up to
    // here, so giving up leaves the file as it was.
    const uint64_t total = movi.end + IndexChunkBytes(chunks);
    if (total > 0xFFFFFFFFull) {
        result.kind = RepairResult::NotUnderstood;
        result.problem = "its index would not fit into a capture file";
        return result;
    }

    // The index goes where the whole chunks end, over what the crash cut.
    IndexChunkWriter index(file, movi.end, static_cast<uint32_t>(chunks));
    // Second pass, bounded by movi.end instead of the file size. It finds the same chunks again
    // and cannot run into the index being written behind them.
    ScanSegmentChunks(read, movi.end, layout, [&](const ScannedChunk& c) { index.add(c.kind, c.offset, c.size); });
    bool ok = index.finish();
    // Sets the file's length to the end of the index, dropping what is left of a cut chunk beyond
    // it. Skipped when the index failed.
    ok = ok && SetFilePointer(file, static_cast<int64_t>(total), FILE_BEGIN) == static_cast<int64_t>(total) &&
         SetEndOfFile(file);

    PatchHeaderImage(header, HeaderOffsets{VideoHeaderOffset, layout.audioHeader}, movi, static_cast<uint32_t>(total),
                     layout.blockAlign);
    // The header goes last and only after the other steps succeeded. Until then the RIFF size on
    // disc is still 0, so a repair that breaks off earlier is taken up again at the next start.
    ok = ok && writeAt(file, 0, header, AviHeaderSize);
    if (!ok) {
        result.kind = RepairResult::Failed;
        result.problem = errorText("it could not be written");
        return result;
    }
    result.kind = RepairResult::Repaired;
    result.frames = movi.video;
    result.chunks = static_cast<uint32_t>(chunks);
    return result;
}

// Tries every possible segment number on each listed disc and gathers the outcomes into a single
// message. Files that were removed or left untouched are not mentioned in it.
void RepairCrashedSegments(HWND owner)
{
    std::set<std::string> seen;
    uint32_t repaired = 0;
    std::string repairedFiles, notUnderstood;
    for (int d = 0; d < app->settings.discCount && d < MaxDiscs; ++d) {
        // A copy, since MakeSegmentName alters the path it is given; the settings keep theirs. The
        // same copy serves all numbers, as each call takes the earlier number out.
        char path[PathLength];
        CopyField(path, app->settings.discs[d].path);
        if (!path[0])
            continue;
        for (int n = 0; n < SegmentNumberCount; ++n) {
            const std::string name = MakeSegmentName(path, n);
            // Two list entries with the same path give the same names; the set lets each file be
            // handled and reported once. Numbers may have gaps, so a missing file does not end the
            // loop.
            if (!seen.insert(name).second || !FileExists(name.c_str()))
                continue;
            const RepairResult r = RepairSegmentFile(name);
            if (r.kind == RepairResult::Repaired) {
                repaired += 1;
                repairedFiles += "\r" + name + ": " + std::to_string(r.frames) +
                                 (r.frames == 1 ? " frame" : " frames") + " kept.";
            } else if (r.kind == RepairResult::NotUnderstood || r.kind == RepairResult::Failed) {
                notUnderstood += "\r" + name + ": " + r.problem + ".";
            }
        }
    }
    // Runs once after all discs are done, and before the message is shown.
    if (repaired > 0)
        CompleteReportAfterRepair();
    if (repaired == 0 && notUnderstood.empty())
        return;
    std::string text;
    if (repaired > 0)
        text = "KELDAR found " + std::to_string(repaired) + (repaired == 1 ? " capture file" : " capture files") +
               " left unfinished when a capture was cut short (a crash or a power loss) and repaired " +
               (repaired == 1 ? "it:" : "them:") + repairedFiles;
    if (!notUnderstood.empty())
        text += std::string(text.empty() ? "" : "\r") +
                "These files of the capture series could not be made sense of and were left as they are:" +
                notUnderstood;
    // One file that could not be dealt with is enough for the warning icon, even when others were
    // repaired.
    ShowMessage(owner, text, "Information", notUnderstood.empty() ? MB_ICONINFORMATION : MB_ICONWARNING);
}
