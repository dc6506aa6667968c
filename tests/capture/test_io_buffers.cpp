// The pools and the chunk appends, in memory: the writer's part is played
// by Drain(), which takes the queued buffers in order as the writer would
// and keeps their bytes as the segment file would receive them.
#include "capture_fixture.h"
#include "capture/frame_copy.h"
#include "capture/io_chunks.h"

#include <algorithm>

namespace {

// The tests here mostly run in one order: setUpPools, some appends, Drain, then Chunks. Chunks
// reads only what Drain has put into `file`, and Drain sees only buffers already handed over, so a
// part-filled current buffer has to be handed over first or its chunks are missing from the check.
class IoBuffers : public CaptureFixture {
protected:
    // Pools and one segment in memory: no file is opened.
    void setUpPools(uint32_t largest, bool align, uint32_t sector = 512)
    {
        // The flag has to be settled before the allocation, because the buffer size depends on it:
        // for a largest chunk of 1000 bytes it is 1520 without alignment and 1536 with it.
        if (align)
            app->stateFlags.Set(SF_SECTOR_ALIGN);
        else
            app->stateFlags.Clear(SF_SECTOR_ALIGN);
        app->discs[0].bytesPerSector = sector;
        ASSERT_EQ(AllocateCaptureBuffers(largest, sector), 0);
        // Every segment starts just behind a 2048-byte header with its counts at zero, so a test
        // that loops over several setups can compare absolute numbers each time. Chunks relies on
        // the same 2048 to turn a position in `file` into a file offset.
        for (SegmentSlot& s : app->segmentTable) {
            s.filePos = 2048;
            s.indexBytes = 8;
            s.videoChunks = s.audioChunks = s.audioBytes = 0;
        }
        app->currentSegment = 0;
        // Chunks reads the index from its first byte, so the records of an earlier setup must not
        // stay in front of the new ones.
        app->indexLength = 0;
        file.clear();
    }

    // Takes every queued buffer, as the writer does, and gives it back.
    std::vector<uint32_t> Drain()
    {
        // One entry per buffer in queue order, so callers can check how the chunks were shared out
        // over buffers as well as their bytes.
        std::vector<uint32_t> fills;
        // The link to the next buffer is read after the buffer has gone back to the pool. That
        // works here because nothing takes a buffer while the loop runs.
        for (IoBuffer* b = captureBuffers.writerQueue.TakeAll(); b; b = b->nextInQueue) {
            EXPECT_LE(b->fill, captureBuffers.ioBufferSize) << "a buffer was filled past its end";
            // The extent counts from `memory`, not from `data`: a buffer may start some way into
            // its first block, and those leading bytes belong to its room too.
            EXPECT_LE(b->data + b->fill, b->memory + b->extent) << "past the bytes it holds in the pool";
            if (app->stateFlags.Test(SF_SECTOR_ALIGN)) {
                EXPECT_EQ(b->fill % app->discs[0].bytesPerSector, 0u) << "not whole sectors: " << b->fill;
            }
            file.append(reinterpret_cast<const char*>(b->data), b->fill);
            fills.push_back(b->fill);
            // Both the room and the count of buffers in use have to be returned; tests read
            // BytesInUse and BuffersInUse afterwards.
            captureBuffers.io.GiveBack(b);
            b->inUse = 0;
            captureBuffers.io.CountReturned();
        }
        return fills;
    }

    // `offset` is the place of the chunk's header in the file and `size` the payload length the
    // header states, without the 8 header bytes and the pad byte.
    struct Chunk {
        uint32_t offset;
        std::string tag;
        uint32_t size;
    };

    // The chunks of the drained bytes, which start at file offset 2048;
    // checks that they tile the bytes exactly and match the index records.
    std::vector<Chunk> Chunks()
    {
        // Works for chunks of a single segment whose index has not wrapped round, since offsets
        // are counted from 2048 and records from the start of the index.
        std::vector<Chunk> chunks;
        size_t at = 0;
        while (at + 8 <= file.size()) {
            const Chunk c{static_cast<uint32_t>(2048 + at), Tag(file, at), Le32(file, at + 4)};
            EXPECT_TRUE(c.tag == "00db" || c.tag == "01wb" || c.tag == "JUNK") << c.tag << " at " << c.offset;
            // EXPECT_TRUE does not stop the loop, and behind an unknown tag the size field would
            // send the walk to an arbitrary place.
            if (c.tag != "00db" && c.tag != "01wb" && c.tag != "JUNK")
                break;
            // An odd payload is followed by one pad byte that its size leaves out: a 499-byte
            // chunk takes 8 + 499 + 1 = 508 bytes.
            at += 8 + c.size + (c.size & 1);
            chunks.push_back(c);
        }
        EXPECT_EQ(at, file.size()) << "chunks do not tile the written bytes";
        // Counted apart from the chunks, because JUNK padding has no index record and must not use
        // one up.
        size_t record = 0;
        for (const Chunk& c : chunks) {
            if (c.tag == "JUNK")
                continue;
            IndexRecord r;
            // Records are 9 bytes and lie back to back, so most are not aligned; copying the bytes
            // avoids reading one through a misaligned pointer.
            std::memcpy(&r, app->indexBuffer + 9 * record++, 9);
            // Copies: the record is packed, and EXPECT_EQ binds references.
            const uint32_t offset = r.offset, size = r.size;
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(r.kind == INDEX_AUDIO, c.tag == "01wb");
        }
        // Catches records left over in the index that belong to no written chunk.
        EXPECT_EQ(record * 9, app->indexLength);
        return chunks;
    }

    std::string file;
};

// Takes the head of any of the three pools, as their blocks all link through `nextInPool`; an
// empty pool, a null head, gives 0.
int PoolLength(auto* pool)
{
    int n = 0;
    for (; pool; pool = pool->nextInPool)
        ++n;
    return n;
}

// The buffer size is the largest chunk plus 512 bytes of smaller chunks gathered before it plus
// its 8-byte header: 1000 + 512 + 8 = 1520.
TEST_F(IoBuffers, CapturePools)
{
    ASSERT_EQ(AllocateCaptureBuffers(1000, 512), 0);
    EXPECT_EQ(captureBuffers.ioBufferSize, 1000u + 512 + 8);
    EXPECT_GE(PoolLength(captureBuffers.io.First()), 100);
    EXPECT_GE(captureBuffers.io.Bytes(), 100u * captureBuffers.ioBufferSize)
        << "as many of the largest chunks as 100 buffers held";
    EXPECT_EQ(PoolLength(captureBuffers.video.First()), 100);
    EXPECT_EQ(PoolLength(captureBuffers.audio.First()), 40);
    for (AudioBlock* b = captureBuffers.audio.First(); b; b = b->nextInPool)
        EXPECT_EQ(b->capacity, 1000u);

    // The second allocation runs without a free in between, so it must replace the pools already
    // there.
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    ASSERT_EQ(AllocateCaptureBuffers(1000, 512), 0);
    EXPECT_EQ(captureBuffers.ioBufferSize, 1536u); // 1520 in whole sectors

    FreeCaptureBuffers();
    EXPECT_EQ(captureBuffers.io.First(), nullptr);
    EXPECT_EQ(captureBuffers.video.First(), nullptr);
    EXPECT_EQ(captureBuffers.audio.First(), nullptr);
    // With the pools gone, asking for a buffer has to fail rather than follow a stale pointer.
    EXPECT_EQ(GetIoBuffer(), -1);
}

// Empties the video and audio pools completely, so an off-by-one in the counts or a block that is
// not returned shows at once.
TEST_F(IoBuffers, TakingBlocksAndGivingEverythingBack)
{
    ASSERT_EQ(AllocateCaptureBuffers(64, 512), 0); // 100 and 40
    std::vector<VideoBlock*> frames;
    for (int i = 0; i < CaptureVideoBlockCount; ++i) {
        frames.push_back(captureBuffers.video.Take());
        ASSERT_NE(frames.back(), nullptr);
    }
    EXPECT_EQ(captureBuffers.video.Take(), nullptr);
    EXPECT_EQ(captureBuffers.video.InUse(), 100u);
    captureBuffers.video.Release(frames[7]);
    EXPECT_EQ(captureBuffers.video.InUse(), 99u);
    // All other blocks are still taken, so the pool can only hand out this one.
    EXPECT_EQ(captureBuffers.video.Take(), frames[7]) << "the block given back is the free one";

    // 64 bytes for each of the 40 audio blocks: the sound fills the pool exactly, with no block
    // part-used.
    std::vector<uint8_t> sound(64 * CaptureAudioBlockCount, 1);
    ASSERT_EQ(QueueAudioData(sound.data(), static_cast<uint32_t>(sound.size())), 0);
    EXPECT_EQ(captureBuffers.audio.InUse(), 40u);
    EXPECT_EQ(captureBuffers.audio.Take(), nullptr);

    // The reset must also recover blocks nobody released: 100 frames are still held by the test
    // and 40 sound blocks still wait in the queue.
    ResetCaptureBuffers();
    EXPECT_EQ(captureBuffers.video.InUse(), 0u);
    EXPECT_EQ(captureBuffers.audio.InUse(), 0u);
    EXPECT_TRUE(captureBuffers.audioQueue.Empty());
    EXPECT_TRUE(app->stateFlags.Test(SF_WRITER_IDLE));
    EXPECT_NE(captureBuffers.video.Take(), nullptr);
    for (AudioBlock* b = captureBuffers.audio.First(); b; b = b->nextInPool)
        EXPECT_EQ(b->state, AUDIO_BLOCK_FREE);
}

// An empty chunk is a bare 8-byte header, so 64 of them make 512 bytes, which still stay in the
// current buffer. The 65th brings it to 520, past 512, and the buffer goes to the writer.
TEST_F(IoBuffers, TheSixtyFifthEmptyChunkHandsTheBufferOver)
{
    for (const bool align : {false, true}) {
        SCOPED_TRACE(align ? "aligned" : "not aligned");
        setUpPools(frameBytes(), align);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 40000.0 * i), 0);
        EXPECT_TRUE(captureBuffers.writerQueue.Empty());
        ASSERT_NE(captureBuffers.current, nullptr);
        EXPECT_EQ(captureBuffers.current->fill, 512u);
        ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
        EXPECT_EQ(captureBuffers.current, nullptr);
        const auto fills = Drain();
        // Aligned, the 520 bytes are padded to whole sectors for the unbuffered write.
        EXPECT_EQ(fills, std::vector<uint32_t>{align ? 1024u : 520u});
        const auto chunks = Chunks();
        ASSERT_EQ(chunks.size(), align ? 66u : 65u);
        // The padding is itself a chunk: from 520 to 1024 there are 504 bytes, 8 for the JUNK
        // header and 496 of payload.
        if (align) {
            EXPECT_EQ(chunks.back().tag, "JUNK");
            EXPECT_EQ(chunks.back().size, 1024u - 520 - 8);
        }
        // The file position moves by what is written, padding included, while the chunk count
        // leaves the JUNK chunk out.
        EXPECT_EQ(app->segmentTable[0].filePos, 2048u + fills[0]);
        EXPECT_EQ(app->segmentTable[0].videoChunks, 65u);
    }
}

// The sizes lie around the points where header plus payload meets a sector end. 504 + 8 fills 512
// exactly, 503 does so with its pad byte, and 496 leaves 8 bytes, just enough for a JUNK header
// without payload.
TEST_F(IoBuffers, AlignedBuffersAreWholeSectors)
{
    setUpPools(4000, true);
    const uint32_t sizes[] = {1, 3, 496, 499, 500, 503, 504, 505, 511, 512, 1016, 1017, 4000};
    for (const uint32_t n : sizes) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> f = frame(n, n);
        ASSERT_EQ(AppendVideoChunk(f.data(), n, 0, 0), 0);
        // No sound is queued, so these chunks hold silence; the mask keeps their size even, and
        // for a frame of 1 byte it gives an audio chunk of size 0.
        ASSERT_EQ(AppendAudioChunk(n & ~1u), 0);
        ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0); // an empty one between them
    }
    // The last append was an empty chunk, which does not hand its buffer over, so without this
    // call Drain would miss it.
    HandOverIoBuffer();
    Drain();
    const auto chunks = Chunks();
    bool aligned = true; // the first chunk follows the 2048-byte header
    for (const Chunk& c : chunks) {
        if (c.tag == "JUNK")
            continue;
        if (aligned) {
            EXPECT_EQ(c.offset % 512, 0u) << "a chunk after an aligned one starts on a sector";
        }
        // Sound chunks and frames with data end their buffer, which is then padded to a sector. An
        // empty video chunk leaves the buffer open, so the next chunk may start 8 bytes further on
        // and is not checked.
        aligned = c.tag == "01wb" || c.size > 0;
    }
    EXPECT_EQ(app->segmentTable[0].filePos, 2048 + file.size());
    // The 516-byte case: 8 + 500 ends four bytes before the boundary.
    const auto at500 = std::find_if(chunks.begin(), chunks.end(),
                                    [](const Chunk& c) { return c.tag == "01wb" && c.size == 500; });
    ASSERT_NE(at500, chunks.end());
    EXPECT_EQ(at500[1].tag, "JUNK");
    EXPECT_EQ(at500[1].size, 508u);
}

TEST_F(IoBuffers, NothingIsWrittenPastABuffersEnd)
{
    // Chunks of the largest size after runs of empty chunks, for sizes whose
    // end falls anywhere in the last sector.
    for (const bool align : {false, true})
        for (const uint32_t largest : {2304u, 2305u, 2297u, 2299u, 499u, 500u, 503u, 505u, 1017u})
            for (const int empties : {0, 1, 10, 63, 64}) {
                // 64 empty chunks are the worst case: they fill 512 bytes without a hand-over, and
                // the largest chunk must still fit behind them. For 2304 bytes that is 512 + 8 +
                // 2304 = 2824, the whole unaligned buffer.
                SCOPED_TRACE(testing::Message()
                             << "align " << align << " largest " << largest << " empties " << empties);
                setUpPools(largest, align);
                const std::vector<uint8_t> f = frame(1, largest);
                // The second round starts on whatever the first one left behind, so the chunks
                // also meet other file positions.
                for (int round = 0; round < 2; ++round) {
                    for (int i = 0; i < empties; ++i)
                        ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
                    ASSERT_EQ(AppendVideoChunk(f.data(), largest, 0, 0), 0);
                    for (int i = 0; i < empties; ++i)
                        ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
                    ASSERT_EQ(AppendAudioChunk(largest & ~1u), 0);
                }
                HandOverIoBuffer();
                // The checks for overruns sit in Drain and those for the chunk layout in Chunks,
                // so both are called for their expectations and their results are dropped.
                Drain();
                Chunks();
                EXPECT_EQ(app->segmentTable[0].filePos, 2048 + file.size());
                EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
            }
}

TEST_F(IoBuffers, AudioRunningDryIsCompletedWithSilence)
{
    struct {
        // 8-bit PCM is unsigned with its middle at 0x80, 16-bit PCM is signed with silence at 0;
        // filling 8-bit sound with zeros would be heard as a click.
        uint16_t bits;
        char silence;
    } const cases[] = {{8, '\x80'}, {16, '\0'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        setPcm(8000, 1, c.bits);
        setUpPools(1000, false);
        const std::vector<uint8_t> samples(300, 0x11);
        ASSERT_EQ(QueueAudioData(samples.data(), 300), 0);
        EXPECT_EQ(captureBuffers.audio.InUse(), 1u);
        ASSERT_EQ(AppendAudioChunk(100), 0);
        EXPECT_EQ(captureBuffers.audioQueue.Front()->copied, 100u) << "the rest of the block stays queued";
        // 200 of the 300 queued bytes are left, so this chunk takes them all and adds 50 bytes of
        // silence to reach the 250 asked for. The emptied block must go back to the pool.
        ASSERT_EQ(AppendAudioChunk(250), 0);
        EXPECT_TRUE(captureBuffers.audioQueue.Empty());
        EXPECT_EQ(captureBuffers.audio.InUse(), 0u);
        EXPECT_EQ(captureBuffers.audio.First()->state, AUDIO_BLOCK_FREE);
        // No hand-over is needed here: a sound chunk sends its buffer to the writer by itself,
        // even one this short.
        Drain();
        const auto chunks = Chunks();
        ASSERT_EQ(chunks.size(), 2u);
        const std::string second = file.substr(chunks[1].offset - 2048 + 8, 250);
        EXPECT_EQ(second, std::string(200, '\x11') + std::string(50, c.silence));
        // The added silence counts as sound: 100 + 250 = 350 bytes, though only 300 were queued.
        EXPECT_EQ(app->segmentTable[0].audioBytes, 350u);
        EXPECT_EQ(app->segmentTable[0].audioChunks, 2u);
    }
}

// The sound must come out byte for byte across two different splits: into blocks when it is queued
// and into chunks when it is appended.
TEST_F(IoBuffers, AnAudioAmountLargerThanABufferBecomesSeveralChunks)
{
    setPcm(48000, 2, 16);
    for (const bool align : {false, true}) {
        SCOPED_TRACE(align);
        setUpPools(2304, align);
        std::vector<uint8_t> samples(10000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 13 + i / 256);
        ASSERT_EQ(QueueAudioData(samples.data(), 10000), 0);
        // 10000 bytes in blocks of 2304 need four full ones and a fifth for the last 784.
        EXPECT_EQ(captureBuffers.audio.InUse(), 5u) << "a buffer larger than a block fills several";
        ASSERT_EQ(AppendAudioChunk(10000), 0);
        Drain();
        std::string payload;
        for (const Chunk& c : Chunks())
            if (c.tag == "01wb") {
                // Two channels of 16 bits make 4 bytes per sample block; a chunk that ended inside
                // one would swap or shift the channels for a reader starting at the next chunk.
                EXPECT_EQ(c.size % 4, 0u) << "whole sample blocks";
                payload += file.substr(c.offset - 2048 + 8, c.size);
            }
        EXPECT_EQ(payload, std::string(samples.begin(), samples.end()));
        EXPECT_GT(app->segmentTable[0].audioChunks, 1u);
        EXPECT_EQ(app->segmentTable[0].audioBytes, 10000u);
        EXPECT_EQ(captureBuffers.audio.InUse(), 0u);
    }
}

// 4001 bytes would need a 41st block. The call must refuse all of it and not keep the part that
// fits; the following 4000 bytes, which need all 40 blocks, show that none was lost.
TEST_F(IoBuffers, QueueAudioDataTakesNothingWhenBlocksRunShort)
{
    setPcm(8000, 1, 8);
    setUpPools(100, false);
    std::vector<uint8_t> samples(100 * 40 + 1);
    EXPECT_EQ(QueueAudioData(samples.data(), static_cast<uint32_t>(samples.size())), -1);
    EXPECT_EQ(captureBuffers.audio.InUse(), 0u);
    EXPECT_TRUE(captureBuffers.audioQueue.Empty());
    EXPECT_EQ(QueueAudioData(samples.data(), 4000), 0);
    EXPECT_EQ(captureBuffers.audio.InUse(), 40u);
}

// A buffer lies in its block as its data in the file, holds room for the
// largest chunk while it is filled and only what its chunks took once
// handed over; room given back is taken again from the lowest first.
TEST_F(IoBuffers, BuffersTakeTheBytesTheirChunksNeed)
{
    setUpPools(100000, false);
    // This puts the next chunk at file offset 14436, which is 2148 bytes past a multiple of 4096,
    // so the buffer's data must also start 2148 bytes into its room.
    app->segmentTable[0].filePos = 2048 + 4096 * 3 + 100;
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    IoBuffer* b = captureBuffers.current;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->memory) % WriterBlockSize, 0u);
    EXPECT_EQ(b->data - b->memory, 2048 + 100);
    // While the buffer is open its size is not known yet, so it keeps room for a full one behind
    // the 2148 leading bytes.
    EXPECT_GE(b->extent, 2048 + 100 + captureBuffers.ioBufferSize);
    EXPECT_EQ(captureBuffers.io.BytesInUse(), b->extent);
    const std::vector<uint8_t> f(5000, 7);
    ASSERT_EQ(AppendVideoChunk(f.data(), 5000, 0, 0), 0);
    ASSERT_EQ(captureBuffers.current, nullptr);
    // 2148 leading bytes, 8 for the empty chunk and 5008 for the frame come to 7164, which rounds
    // up to two blocks of 4096.
    EXPECT_EQ(b->extent, 8192u) << "its two chunks, from where it lies in its block";
    EXPECT_EQ(captureBuffers.io.BytesInUse(), 8192u);
    // 8192 bytes are far below one percent of a pool of more than 10 MB, so the figure is raised
    // to 1 and reads 0 only when nothing is held.
    EXPECT_EQ(IoPoolFullness(), 1u) << "a little held shows";
    ASSERT_EQ(AppendVideoChunk(f.data(), 5000, 0, 0), 0);
    const uint8_t* second = captureBuffers.writerQueue.Front()->nextInQueue->memory;
    // The first buffer gave up its unused room at the hand-over, so the second one starts directly
    // behind its 8192 bytes.
    EXPECT_EQ(second, captureBuffers.io.Memory() + 8192);
    Drain();
    EXPECT_EQ(captureBuffers.io.BytesInUse(), 0u);
    EXPECT_EQ(IoPoolFullness(), 0u);
    ASSERT_EQ(AppendVideoChunk(f.data(), 5000, 0, 0), 0);
    EXPECT_EQ(captureBuffers.writerQueue.Front()->memory, captureBuffers.io.Memory()) << "the lowest room again";
    EXPECT_EQ(Drain().size(), 1u);
}

// Nothing is drained while the loop runs, so the pool can only fill up. The limit of 1000 ends the
// loop should an append never fail.
TEST_F(IoBuffers, WithThePoolFullTheNextAppendFails)
{
    setUpPools(frameBytes(), false);
    const std::vector<uint8_t> f = frame(3);
    int taken = 0;
    while (taken < 1000 && AppendVideoChunk(f.data(), frameBytes(), 0, 0) == 0)
        ++taken;
    EXPECT_GE(taken, 100) << "at least as many frames as 100 buffers held";
    EXPECT_LT(taken, 1000);
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), static_cast<uint32_t>(taken));
    EXPECT_GE(IoPoolFullness(), 95u);
    // Even a chunk without payload needs a buffer for its header, so it fails too and brings the
    // second of the two messages.
    EXPECT_EQ(AppendAudioChunk(0), -1);
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>(2, "Sorry, no more I/O buffers available, reduce the data rate!"));
    EXPECT_EQ(responder->captions(), std::vector<std::string>(2, "Fatal error"));
    EXPECT_EQ(responder->messages[0].style & MB_ICONERROR, MB_ICONERROR);
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(app->segmentTable[0].videoChunks, static_cast<uint32_t>(taken)) << "the lost chunk is not accounted";
    // A failed append must not harm what is already queued: every buffer taken before it still
    // reaches the writer, with matching index records.
    EXPECT_EQ(Drain().size(), static_cast<size_t>(taken));
    Chunks();
}

// The index holds the records of the segments not finished yet: full of
// them, it takes no more; a segment finished gives its room back.
TEST_F(IoBuffers, ACaptureThatWouldOverrunTheIndexStops)
{
    setPcm(8000, 1, 8);
    setUpPools(100, false);
    // The totals only ever grow. Written less finished gives the records held, here the capacity
    // less 2, so there is room for two more; the place in the ring is worked out from the total.
    app->indexRecords = IndexRecordCapacity * 3ull - 2;
    app->indexRecordsDone = IndexRecordCapacity * 2ull;
    app->indexLength = static_cast<uint32_t>(IndexRecordPlace(app->indexRecords));
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    // One record is left at this point and the sound needs two. Writing the first half would leave
    // part of the sound in the file, so the room is checked for all the chunks together.
    EXPECT_EQ(AppendAudioChunk(1000), -1) << "split into two chunks, which no longer fit";
    EXPECT_EQ(app->segmentTable[0].audioChunks, 0u) << "no part of it was written";
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(app->indexRecords, IndexRecordCapacity * 3ull);
    EXPECT_EQ(app->indexLength, 0u) << "round to the start of the ring";
    EXPECT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(app->indexRecords, IndexRecordCapacity * 3ull);
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    // Finishing one record frees exactly one place, the first in the ring, which is why the next
    // append leaves the index length at 9.
    app->indexRecordsDone += 1;
    EXPECT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0) << "the room of a finished segment's record";
    EXPECT_EQ(app->indexLength, 9u);
    ASSERT_EQ(responder->messages.size(), 2u);
    for (const MessageRecord& m : responder->messages) {
        EXPECT_EQ(m.caption, "Fatal error");
        EXPECT_NE(m.text.find("index is full"), std::string::npos) << m.text;
    }
}

// Both refusals must come before anything is accounted or kept: no chunk is counted and no buffer
// stays in use.
TEST_F(IoBuffers, OversizedFramesAndFilesAreRefused)
{
    setUpPools(1000, true);
    // A payload as long as the whole buffer cannot fit, since its 8-byte header comes on top.
    std::vector<uint8_t> big(captureBuffers.ioBufferSize);
    EXPECT_EQ(AppendVideoChunk(big.data(), captureBuffers.ioBufferSize, 0, 0), -1);
    EXPECT_NE(responder->texts().at(0).find("larger than the I/O buffers"), std::string::npos);

    // 600 bytes are left below the 32-bit limit. The chunk alone, 508 bytes, would fit, but padded
    // to whole sectors it comes to 1024, so the check has to count more than the chunk.
    app->segmentTable[0].filePos = 0xFFFFFFFFu - 600;
    EXPECT_EQ(AppendVideoChunk(big.data(), 500, 0, 0), -1);
    EXPECT_NE(responder->texts().at(1).find("4 GB"), std::string::npos);
    EXPECT_EQ(app->segmentTable[0].videoChunks, 0u);
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 0u);
}

TEST_F(IoBuffers, ABufferNeverCarriesChunksOfTwoSegments)
{
    // Without a second planned segment, setting the current segment to 1 would mean the end of the
    // plan and the append would be refused.
    plan(1);
    setUpPools(frameBytes(), true);
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    app->currentSegment = 1;
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    ASSERT_FALSE(captureBuffers.writerQueue.Empty());
    EXPECT_EQ(captureBuffers.writerQueue.Front()->segment, 0);
    EXPECT_EQ(captureBuffers.current->segment, 1);
    // The change of segment hands over a buffer holding only 8 bytes, padded to one sector. The
    // new segment's buffer is still open, so its position has moved by the bare header only.
    EXPECT_EQ(app->segmentTable[0].filePos, 2048u + 512);
    EXPECT_EQ(app->segmentTable[1].filePos, 2048u + 8);
}

} // namespace

namespace {

// Both appends fail, yet unlike a full pool or index this is an expected end of a capture, so no
// message box may appear and no buffer or index record is used.
TEST_F(IoBuffers, PastTheEndOfThePlanNothingIsWritten)
{
    setUpPools(frameBytes(), true);
    app->currentSegment = 1; // the end marker: the discs are full
    const std::vector<uint8_t> f = frame(1);
    EXPECT_EQ(AppendVideoChunk(f.data(), frameBytes(), 0, 0), -1);
    EXPECT_EQ(AppendAudioChunk(100), -1);
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 0u);
    EXPECT_EQ(app->indexLength, 0u);
    EXPECT_TRUE(responder->messages.empty()) << "the status line reports the full disc";
}

// Frames past the caches: every byte lands, whatever the alignment of the
// destination and however the size ends, and nothing beside it is touched.
TEST(CopyFrame, StreamedCopiesAreExact)
{
    // The 200 spare bytes leave room to read from an odd start, 5 bytes in, even for the largest
    // size of 300013.
    std::vector<uint8_t> from(300000 + 200);
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<uint8_t>(i * 131 + 7);
    for (const uint32_t size : {1u, 4095u, 4096u, 4097u, 65536u + 63, 300000u + 13})
        for (const size_t at : {size_t{0}, size_t{1}, size_t{8}, size_t{63}})
            for (const uint32_t streamFrom : {0u, UINT32_MAX}) {
                // The filler shows stray writes: at least 64 bytes lie in front of the copy and,
                // with the largest shift of 63, still 129 behind it.
                std::vector<uint8_t> to(size + 256, 0xEE);
                // The last argument is the size from which the copy is streamed: 0 streams each of
                // these sizes, UINT32_MAX none of them, so both ways are held to the same result.
                CopyFrame(to.data() + 64 + at, from.data() + 5, size, streamFrom);
                EXPECT_TRUE(std::equal(from.begin() + 5, from.begin() + 5 + size, to.begin() + 64 + at))
                    << size << " bytes at " << at << (streamFrom ? " cached" : " streamed");
                EXPECT_TRUE(std::all_of(to.begin(), to.begin() + 64 + at, [](uint8_t b) { return b == 0xEE; }));
                EXPECT_TRUE(std::all_of(to.begin() + 64 + at + size, to.end(), [](uint8_t b) { return b == 0xEE; }));
            }
}

} // namespace
