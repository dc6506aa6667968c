// A segment left as a crash leaves it (written, never finished) and cut at
// every kind of place, then repaired: whole chunks kept, the index and the
// sizes what finishing would have written, ffprobe content.
#include <filesystem>

#include "capture/segment_repair.h"
#include "capture/io_chunks.h"
#include "tests/capture/capture_fixture.h"

namespace {

// Records segments through the buffer pool and the writer, leaves them unfinished, and damages
// them on disc before RepairSegmentFile or RepairCrashedSegments sees them. crashLeft returns the
// recorder's own index, from which the cut test works out which chunks must survive and what each
// rebuilt index entry must say. The other tests use the same recording to check which files are
// removed, left alone or named to the user. Each run records under the same segment names, so
// bytes needed later must be read before the next crashLeft.
class SegmentRepair : public CaptureFixture {
protected:
    // Frames (with a sound chunk after each) written to segment 0, the
    // writer drained, and the file closed unfinished.
    std::vector<IndexRecord> crashLeft(int frames, bool audio, bool align)
    {
        // Both flags are reset because one test calls this repeatedly; alignment or sound from the
        // case before would otherwise change the chunk layout.
        app->stateFlags.Replace(SF_SECTOR_ALIGN | SF_AUDIO, align ? SF_SECTOR_ALIGN : 0u);
        if (audio)
            setPcm(8000, 1, 16);
        prepare();
        startWriter();
        for (int i = 0; i < frames; ++i) {
            // Every fifth frame is empty and the other odd-numbered ones are a byte short, so
            // chunks without data and chunks of odd length both occur.
            const std::vector<uint8_t> f = frame(i, i % 5 == 4 ? 0 : frameBytes() - (i & 1));
            EXPECT_EQ(AppendVideoChunk(f.empty() ? nullptr : f.data(), static_cast<uint32_t>(f.size()), 0,
                                       40000.0 * (i + 1)),
                      0);
            if (audio) {
                // 640 bytes are 320 samples of 16 bits, 40 ms at 8000 Hz, which is one frame
                // period.
                std::vector<uint8_t> samples(640, static_cast<uint8_t>(i));
                EXPECT_EQ(QueueAudioData(samples.data(), 640), 0);
                EXPECT_EQ(AppendAudioChunk(640), 0);
            }
        }
        // The partly filled buffer has to reach the writer, and the writer has to go idle, before
        // the thread stops; otherwise the index would list chunks the file lacks.
        HandOverIoBuffer();
        waitWriterIdle();
        stopWriter();
        for (SegmentSlot& s : app->segmentTable) {
            if (s.file != INVALID_HANDLE_VALUE)
                CloseHandle(s.file);
            s.file = INVALID_HANDLE_VALUE;
        }
        std::vector<IndexRecord> records(app->indexLength / sizeof(IndexRecord));
        std::memcpy(records.data(), app->indexBuffer, records.size() * sizeof(IndexRecord));
        return records;
    }
};

TEST_F(SegmentRepair, ACutAtEveryKindOfPlaceKeepsEveryWholeChunk)
{
    struct Case {
        const char* name;
        bool audio, align;
        int chunk;      // the chunk the cut falls in (or before)
        uint32_t extra; // bytes of it that reached the disc; ~0u: the file as written
    } const cases[] = {
        {"as written", true, false, 0, ~0u},
        {"inside a chunk header", false, false, 7, 3},
        {"inside a chunk's data", true, false, 9, 8 + 100},
        {"at a chunk boundary", true, false, 12, 0},
        {"inside data, sector aligned", true, true, 5, 8 + 40},
        {"inside an alignment chunk", false, true, 6, 8 + 32 * 24 * 3 - 1 + 1 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The aligned cases are tried only where the test directory reports 512-byte sectors.
        if (c.align && SectorSizeOf(dir.path().c_str()) != 512)
            continue;
        const std::vector<IndexRecord> records = crashLeft(20, c.audio, c.align);
        const std::string name = segmentName(0);
        const std::string before = ReadWholeFile(name);
        ASSERT_EQ(Le32(before, 4), 0u) << "left unfinished";
        size_t kept = records.size();
        // The cut is placed by the recorded offset of the chunk it falls in, so the chunks before
        // it are whole. In the alignment case frame 6 has 2304 bytes and ends 2312 bytes after its
        // offset; the cut at 2316 is past that, so kept goes from 6 to 7.
        if (c.extra != ~0u) {
            kept = static_cast<size_t>(c.chunk);
            std::filesystem::resize_file(name, records[kept].offset + c.extra);
        }
        // The chunk the cut falls in is whole when only its alignment chunk was cut.
        if (c.extra != ~0u && records[kept].offset + ChunkSpan(records[kept].size) <= records[kept].offset + c.extra)
            ++kept;
        // Expected totals come from the surviving records alone. For the cut at chunk 9, frames
        // and sound alternate, so chunks 0 to 8 are five frames, the empty one included, and four
        // sound chunks: 2560 bytes, a dwLength of 1280 samples.
        uint32_t frames = 0, audioBytes = 0;
        for (size_t i = 0; i < kept; ++i)
            records[i].kind == INDEX_AUDIO ? audioBytes += records[i].size : ++frames;

        const RepairResult r = RepairSegmentFile(name);
        ASSERT_EQ(r.kind, RepairResult::Repaired) << r.problem;
        EXPECT_EQ(r.chunks, kept);
        EXPECT_EQ(r.frames, frames);

        const std::string f = ReadWholeFile(name);
        EXPECT_EQ(Le32(f, 4), f.size() - 8);
        EXPECT_EQ(Le32(f, 48), frames) << "dwTotalFrames";
        EXPECT_EQ(Le32(f, 140), frames) << "video dwLength";
        if (c.audio) {
            EXPECT_EQ(Le32(f, app->audioHeaderOffset + 32), audioBytes / 2) << "audio dwLength";
        }
        // The movi list's size is at 2040 and counts from 2044, so the sum is the first byte after
        // the list, where the index must follow directly.
        const uint32_t movi = 2044 + Le32(f, 2040);
        ASSERT_EQ(Tag(f, movi), "idx1");
        ASSERT_EQ(Le32(f, movi + 4), 16u * kept);
        EXPECT_EQ(f.size(), movi + 8 + 16 * kept);
        for (size_t i = 0; i < kept; ++i) {
            const size_t e = movi + 8 + 16 * i;
            const bool sound = records[i].kind == INDEX_AUDIO;
            const uint32_t offset = records[i].offset, size = records[i].size; // packed: no references
            EXPECT_EQ(Tag(f, e), sound ? "01wb" : "00db") << i;
            EXPECT_EQ(Le32(f, e + 4), 0x10u) << "uncompressed frames and sound: all key";
            EXPECT_EQ(Le32(f, e + 8), offset) << i;
            EXPECT_EQ(Le32(f, e + 12), size) << i;
        }
        EXPECT_EQ(RunCommand("ffprobe -v error '" + name + "' 2>&1"), "");
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets "
                             "-of csv=p=0 '" +
                             name + "'"),
                  std::to_string(frames) + "\n");
        EXPECT_EQ(VlcWarnings(name), "");
        EXPECT_EQ(RepairSegmentFile(name).kind, RepairResult::Untouched) << "a repaired file is finished";
        DeleteFile(name.c_str());
    }
}

TEST_F(SegmentRepair, FilesWithoutAWholeChunkAreRemovedAndStrangeOnesLeftAlone)
{
    // Removal needs a header that is understood, or a file of no bytes at all. A file of 1000
    // bytes holds no chunk either, but is kept because it can't be recognised.
    struct Case {
        const char* name;
        uint32_t size; // of the crash-left file, cut from one with frames
        bool garbleHeader;
        RepairResult::Kind kind;
    } const cases[] = {
        {"right after a segment switch: the header only (an empty movi)", 2048, false, RepairResult::Removed},
        {"killed while the planned files were made: not even the header", 0, false, RepairResult::Removed},
        {"the first chunk cut", 2048 + 20, false, RepairResult::Removed},
        {"shorter than a header", 1000, false, RepairResult::NotUnderstood},
        {"a header of another kind", 4096, true, RepairResult::NotUnderstood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crashLeft(4, false, false);
        const std::string name = segmentName(0);
        std::filesystem::resize_file(name, c.size);
        if (c.garbleHeader) {
            FILE* f = std::fopen(name.c_str(), "r+b");
            // Overwrites the four-byte type of the stream list and nothing else; fputs writes no
            // terminating zero.
            std::fseek(f, 96, SEEK_SET);
            std::fputs("xxxx", f);
            std::fclose(f);
        }
        const std::string before = ReadWholeFile(name);
        const RepairResult r = RepairSegmentFile(name);
        EXPECT_EQ(r.kind, c.kind) << r.problem;
        if (c.kind == RepairResult::Removed) {
            EXPECT_FALSE(FileExists(name.c_str()));
        } else {
            EXPECT_EQ(ReadWholeFile(name), before) << "left untouched";
        }
        DeleteFile(name.c_str());
    }
}

TEST_F(SegmentRepair, AFileACaptureHoldsIsNotTouched)
{
    crashLeft(4, false, false);
    const std::string name = segmentName(0);
    // The lock lasts as long as this handle is open, so it must not be closed before the repair
    // has been tried and the bytes compared.
    HANDLE held = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_TRUE(TryLockFile(held));
    const std::string before = ReadWholeFile(name);
    EXPECT_EQ(RepairSegmentFile(name).kind, RepairResult::Untouched);
    EXPECT_EQ(ReadWholeFile(name), before);
    CloseHandle(held);
}

} // namespace

namespace {

TEST_F(SegmentRepair, TheStartUpMessageNamesEveryRepairedFileWithItsFrames)
{
    crashLeft(3, true, false);
    // Read now, because the next crashLeft writes its one-frame recording over segment 0.
    const std::string three = ReadWholeFile(segmentName(0));
    crashLeft(1, true, false); // planned files 1 and up hold the header only
    WriteWholeFile(segmentName(1), three);
    WriteWholeFile(segmentName(2), ""); // killed while the planned files were made
    ScopedResponder responder;
    RepairCrashedSegments(nullptr);
    // Only the two repaired files are counted and listed, each with its own frame count. The empty
    // file and the header-only one are removed without a word.
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{"KELDAR found 2 capture files left unfinished when a capture was cut short (a "
                                       "crash or a power loss) and repaired them:\r" +
                                       segmentName(0) + ": 1 frame kept.\r" + segmentName(1) + ": 3 frames kept."});
    EXPECT_FALSE(FileExists(segmentName(2).c_str()));
    EXPECT_FALSE(FileExists(segmentName(3).c_str()));
}

} // namespace
