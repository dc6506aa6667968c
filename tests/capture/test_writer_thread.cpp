// Files written through the real pool and the WriterThread, read back by
// ffprobe; the writer's alignment, its draining, its idle mark and its
// error handling.
#include "capture_fixture.h"
#include "capture/io_chunks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Records short captures to AVI files and checks them from three sides: the bytes and index by
// hand, the streams through ffprobe, and the flags and buffers the writer leaves behind. Most
// tests prepare the segment files, start the writer, append chunks, then finish and read the files
// back. Appending fills I/O buffers on the test's thread and the writer empties them on its own,
// so the tests meet it through the state flags, the wake-up and the exit signal. Some start the
// writer late or take away its file to force the rarer paths.
struct Probe {
    int streams = -1;
    int videoFrames = -1;
    std::string frameRate;
    int sampleRate = -1;
    long long samples = -1;
    std::string error;
};

// Streams, decoded video frames and decoded audio samples as ffprobe sees
// them.
Probe RunProbe(const std::string& path)
{
    Probe p;
    // With -count_frames ffprobe decodes the streams, so the count is of pictures that really came
    // out. Error output is mixed into the JSON on purpose: one error line makes the text
    // unreadable as JSON, and the whole output then becomes the error.
    const std::string streams = RunCommand("ffprobe -v error -count_frames -show_streams -of json '" + path + "' 2>&1");
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(streams));
    if (!doc.isObject()) {
        p.error = streams;
        return p;
    }
    const QJsonArray list = doc.object().value("streams").toArray();
    p.streams = static_cast<int>(list.size());
    for (const auto& v : list) {
        const QJsonObject s = v.toObject();
        if (s.value("codec_type").toString() == "video") {
            // ffprobe writes these numbers as JSON strings. A count that is missing or not a
            // number becomes 0, while a file without a video stream keeps -1.
            p.videoFrames = s.value("nb_read_frames").toString().toInt();
            p.frameRate = s.value("r_frame_rate").toString().toStdString();
        } else if (s.value("codec_type").toString() == "audio") {
            p.sampleRate = s.value("sample_rate").toString().toInt();
        }
    }
    if (p.sampleRate > 0) {
        // The samples of every decoded audio frame, summed.
        const std::string frames = RunCommand("ffprobe -v error -select_streams a -show_entries frame=nb_samples "
                                              "-of csv=p=0 '" +
                                              path + "' 2>&1");
        p.samples = 0;
        // One number stands on each line. For "320\n320\n" the line starts are 0 and 4, the sum is
        // 640, and the loop ends at 8. A last line without a line break ends at the size of the
        // text.
        size_t at = 0;
        while (at < frames.size()) {
            size_t end = frames.find('\n', at);
            if (end == std::string::npos)
                end = frames.size();
            p.samples += std::atoll(frames.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
    return p;
}

bool HaveProbe() { return access("/usr/bin/ffprobe", X_OK) == 0; }

// Walks the movi chunks of a finalised segment file against its idx1 index
// and checks every frame's bytes (frames are CaptureFixture::frame
// patterns). Returns the number of indexed chunks.
size_t VerifySegment(const std::string& f)
{
    // The headers fill 2048 bytes. The list size at 2040 counts from the "movi" tag at 2044, so a
    // list without chunks has size 4 and ends at 2048, where the first chunk would begin.
    const uint32_t moviEnd = 2044 + Le32(f, 2040);
    EXPECT_EQ(Tag(f, moviEnd), "idx1");
    // An index entry is 16 bytes: tag, flags, position and size. Nothing may follow the index in
    // the file.
    const size_t entries = Le32(f, moviEnd + 4) / 16;
    EXPECT_EQ(f.size(), moviEnd + 8 + 16 * entries);
    size_t entry = 0;
    for (uint32_t at = 2048; at < moviEnd;) {
        const std::string tag = Tag(f, at);
        const uint32_t size = Le32(f, at + 4);
        if (tag != "JUNK") {
            // JUNK chunks only fill space and have no index entry, so the entry number advances
            // for the other chunks alone.
            const size_t e = moviEnd + 8 + 16 * entry++;
            EXPECT_EQ(Tag(f, e), tag) << at;
            // The index holds positions from the start of the file, not from the "movi" tag.
            EXPECT_EQ(Le32(f, e + 8), at);
            EXPECT_EQ(Le32(f, e + 12), size) << at;
        }
        // In a frame, byte k is the first byte plus k, modulo 256, so a block written to the wrong
        // place breaks the run. An empty chunk has nothing to compare.
        if (tag == "00db")
            for (uint32_t k = 1; k < size; ++k)
                if (static_cast<uint8_t>(f[at + 8 + k] - f[at + 8]) != static_cast<uint8_t>(k)) {
                    ADD_FAILURE() << "frame bytes at " << at << " are not where they were appended";
                    break;
                }
        if (tag != "00db" && tag != "01wb" && tag != "JUNK") {
            // Without a known tag the size after it means nothing, so the walk cannot go on.
            ADD_FAILURE() << "no chunk at " << at;
            break;
        }
        // The 8 bytes are the tag and the size. Chunks start at even positions: a size of 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(entry, entries);
    return entries;
}

class WriterThreadTest : public CaptureFixture {
protected:
    // Video at 25 frames a second, with PCM audio (8000 Hz, 16 bit, mono)
    // of one frame's duration after each frame when asked for.
    void record(int frames, bool audio, int emptyEvery = 0)
    {
        for (int i = 0; i < frames; ++i) {
            throttle();
            // Times are in microseconds and mark the end of the frame, so the first is 40000 and
            // not 0.
            const double time = 40000.0 * (i + 1);
            // With emptyEvery 4 the frames 3, 7, 11 and so on are empty; 30 frames hold 7 of them.
            // The test for 0 comes first because the remainder by 0 is undefined.
            if (emptyEvery && i % emptyEvery == emptyEvery - 1) {
                ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, time), 0);
            } else {
                const std::vector<uint8_t> f = frame(i);
                ASSERT_EQ(AppendVideoChunk(f.data(), frameBytes(), VideoKeyFrameFlag, time), 0);
            }
            if (audio) {
                // 640 bytes are 320 samples of 16 bits, which at 8000 Hz last the 40 ms of one
                // frame.
                std::vector<uint8_t> samples(640);
                for (size_t k = 0; k < samples.size(); ++k)
                    samples[k] = static_cast<uint8_t>(i + k);
                // The append takes only a length, so the bytes must be queued before it.
                ASSERT_EQ(QueueAudioData(samples.data(), 640), 0);
                ASSERT_EQ(AppendAudioChunk(640), 0);
            }
        }
    }

    void requireDirectIo()
    {
        if (SectorSizeOf(dir.path().c_str()) != 512)
            GTEST_SKIP() << "needs a file system with 512-byte sectors, this one has "
                         << SectorSizeOf(dir.path().c_str());
    }

    // Records every write the writer makes.
    struct Write {
        int segment;
        int64_t position;
        uint32_t length;
    };
    void observeWrites()
    {
        SetWriteObserver([this](int segment, int64_t position, uint32_t length) {
            // The observer runs while the writer works on its own thread, so the list is shared
            // and needs the lock.
            std::lock_guard<std::mutex> lock(writesMutex);
            writes.push_back({segment, position, length});
        });
    }

    std::mutex writesMutex;
    std::vector<Write> writes;
};

TEST_F(WriterThreadTest, FilesAreReadByFfprobe)
{
    if (!HaveProbe())
        GTEST_SKIP() << "ffprobe is not installed";
    struct Case {
        bool audio, align;
    } const cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "audio " << c.audio << " align " << c.align);
        if (c.align && SectorSizeOf(dir.path().c_str()) != 512)
            continue; // covered by the alignment test's skip message
        // Both flags are cleared first, or the sound of an earlier case would carry over. Cases
        // with sound call setPcm() after this.
        app->stateFlags.Replace(SF_SECTOR_ALIGN | SF_AUDIO, (c.align ? SF_SECTOR_ALIGN : 0u));
        if (c.audio)
            setPcm(8000, 1, 16);
        prepare();
        startWriter();
        record(50, c.audio);
        finish();
        stopWriter();
        EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));

        const Probe p = RunProbe(segmentName(0));
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.streams, c.audio ? 2 : 1);
        EXPECT_EQ(p.videoFrames, 50);
        EXPECT_EQ(p.frameRate, "25/1");
        if (c.audio) {
            EXPECT_EQ(p.sampleRate, 8000);
            // 50 frames of 320 samples are 16000, two seconds at 8000 Hz like the picture.
            EXPECT_EQ(p.samples, 50 * 320);
        }
        // With sound there are two chunks for each frame, picture and samples.
        EXPECT_EQ(VerifySegment(ReadWholeFile(segmentName(0))), c.audio ? 100u : 50u);
        EXPECT_TRUE(DeleteFile(segmentName(0).c_str()));
    }
}

TEST_F(WriterThreadTest, EverySegmentOfASeriesStandsAlone)
{
    if (!HaveProbe())
        GTEST_SKIP() << "ffprobe is not installed";
    // Segments 00 and 01 full, 02 partial, 03 reached but empty (the capture
    // stopped just after switching to it), 04 planned but never reached.
    const bool align = SectorSizeOf(dir.path().c_str()) == 512;
    if (align)
        app->stateFlags.Set(SF_SECTOR_ALIGN);
    setPcm(8000, 1, 16);
    plan(4);
    prepare();
    startWriter();
    const int frames[] = {30, 30, 7};
    for (int n = 0; n < 3; ++n) {
        record(frames[n], true, 4);
        // The buffer is handed over before currentSegment changes, so the chunks already in it
        // still belong to the old segment. After the third round segment 3 is current and nothing
        // is appended to it.
        HandOverIoBuffer(); // a segment switch
        app->currentSegment = n + 1;
    }
    finish();
    stopWriter();
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));

    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(segmentName(n));
        const std::string f = ReadWholeFile(segmentName(n));
        EXPECT_EQ(Le32(f, 4), f.size() - 8);
        // Empty chunks count here, since each holds the place of a frame in time. The decoded
        // count further down leaves them out: 30 frames give 30 - 7 = 23 pictures.
        EXPECT_EQ(Le32(f, 48), static_cast<uint32_t>(frames[n])) << "dwTotalFrames";
        EXPECT_EQ(Le32(f, 140), static_cast<uint32_t>(frames[n])) << "video dwLength";
        EXPECT_EQ(Le32(f, app->audioHeaderOffset + 32), frames[n] * 320u) << "audio dwLength";
        EXPECT_EQ(VerifySegment(f), 2u * frames[n]);
        const Probe p = RunProbe(segmentName(n));
        ASSERT_TRUE(p.error.empty()) << p.error;
        EXPECT_EQ(p.streams, 2);
        EXPECT_EQ(p.videoFrames, frames[n] - frames[n] / 4) << "every fourth frame is an empty chunk";
        EXPECT_EQ(p.samples, frames[n] * 320);
        // Decoding the whole file with only errors printed must give no output.
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + segmentName(n) + "' -f null - 2>&1"), "");
    }
    const std::string empty = ReadWholeFile(segmentName(3));
    // A segment without chunks ends right after the "movi" tag and has no index. Its RIFF size is
    // 2048 - 8 = 2040.
    ASSERT_EQ(empty.size(), 2048u);
    EXPECT_EQ(Le32(empty, 4), 2040u);
    EXPECT_EQ(Le32(empty, 48), 0u);
    EXPECT_EQ(Le32(empty, 140), 0u);
    EXPECT_EQ(Le32(empty, app->audioHeaderOffset + 32), 0u);
    EXPECT_EQ(Le32(empty, 2040), 4u);
    const Probe p = RunProbe(segmentName(3));
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.streams, 2);
    EXPECT_EQ(p.videoFrames, 0);
    EXPECT_EQ(p.samples, 0);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + segmentName(3) + "' -f null - 2>&1"), "");
    EXPECT_FALSE(FileExists(segmentName(4).c_str()));
}

TEST_F(WriterThreadTest, NtscRateAndDroppedFramesAreRead)
{
    if (!HaveProbe())
        GTEST_SKIP() << "ffprobe is not installed";
    // 1000000 / 33367 is about 29.97, which the file states as 2997/100. The chunk times from
    // record() still step by 40 ms, so they do not decide the rate.
    app->framePeriod = 33367;
    prepare();
    startWriter();
    record(30, false, 5);
    finish();
    const Probe p = RunProbe(segmentName(0));
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.frameRate, "2997/100");
    EXPECT_EQ(p.videoFrames, 24) << "the six empty chunks carry no picture";
    EXPECT_EQ(Le32(ReadWholeFile(segmentName(0)), 48), 30u) << "but they count as frames";
}

TEST_F(WriterThreadTest, AlignedWritesAreWholeSectorsAtSectorBoundaries)
{
    requireDirectIo();
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    setPcm(8000, 1, 16);
    plan(1);
    prepare(6000);
    // Without unbuffered access any write would be accepted, and the checks on the writes would
    // not show what the disc demands.
    ASSERT_TRUE(FileIsUnbuffered(app->segmentTable[0].file)) << "O_DIRECT was refused here";
    observeWrites();
    startWriter();
    record(20, true, 3);
    // Waiting before each append lets the writer finish the previous chunk, so the partial block
    // at the end is written again and again.
    for (int i = 0; i < 6; ++i) { // a writer that keeps up: one pass per chunk
        waitWriterIdle();
        if (i % 2)
            ASSERT_EQ(AppendAudioChunk(640), 0);
        else
            ASSERT_EQ(AppendVideoChunk(frame(i).data(), frameBytes(), 0, 0), 0);
    }
    // An empty chunk is just its 8-byte head, so 70 of them take 560 bytes, more than one sector.
    for (int i = 0; i < 70; ++i) // one buffer full of empty chunks, and a few more
        ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    HandOverIoBuffer(); // a segment switch after empty chunks
    app->currentSegment = 1;
    record(5, true, 2);
    ASSERT_EQ(AppendAudioChunk(20000), 0); // more than one buffer holds
    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
    finish(); // the last buffer holds an empty chunk only
    stopWriter();
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR)) << "an unbuffered write failed";

    std::lock_guard<std::mutex> lock(writesMutex);
    ASSERT_GE(writes.size(), 6u); // one pass at least per chunk written while the writer keeps up
    // Both segments begin with 2048 bytes of headers already in place. That is inside the first
    // block, so the first write must start at 0.
    int64_t end[2] = {2048, 2048};
    for (const Write& w : writes) {
        EXPECT_EQ(w.length % 512, 0u) << w.length;
        // Whole 4096-byte blocks at block boundaries, but for the last,
        // partial block of a pass, which the next pass writes again.
        EXPECT_EQ(w.position % 4096, 0) << w.position;
        EXPECT_LE(w.position, end[w.segment]) << "a hole";
        // Together the two checks allow just the block that holds the current end. With the end at
        // 5120 a write must start at 4096: 8192 would leave a hole, and 0 would repeat a finished
        // block.
        EXPECT_GT(w.position + 4096, end[w.segment]) << "only the last partial block is written again";
        end[w.segment] = std::max(end[w.segment], w.position + w.length);
    }
    // The index comes after the chunks and is not among the observed writes, so its length is
    // taken off the file position.
    EXPECT_EQ(end[0], app->segmentTable[0].filePos - app->segmentTable[0].indexBytes);
    EXPECT_EQ(end[1], app->segmentTable[1].filePos - app->segmentTable[1].indexBytes);
    // 40 chunks from record(), 6 single ones and 70 empty ones make 116 appended to this segment.
    EXPECT_GT(VerifySegment(ReadWholeFile(segmentName(0))), 80u);
    EXPECT_GT(VerifySegment(ReadWholeFile(segmentName(1))), 10u);
    if (HaveProbe())
        for (int n = 0; n < 2; ++n) {
            const Probe p = RunProbe(segmentName(n));
            EXPECT_TRUE(p.error.empty()) << p.error;
            EXPECT_EQ(p.streams, 2);
        }
}

TEST_F(WriterThreadTest, QueuedBuffersAreStillWrittenWhenThePoolRunsDry)
{
    if (!HaveProbe())
        GTEST_SKIP() << "ffprobe is not installed";
    prepare();
    // The writer is held back (a slow disc) until the pool is full.
    int taken = 0;
    // No writer is running, so no buffer comes back and the append must fail in the end. The limit
    // of 1000 keeps the loop finite if it does not.
    for (; taken < 1000; ++taken) {
        const std::vector<uint8_t> f = frame(taken);
        if (AppendVideoChunk(f.data(), frameBytes(), 0, 40000.0 * taken) != 0)
            break;
    }
    EXPECT_GE(taken, 100) << "at least as many frames as 100 buffers held";
    // Each frame occupies a buffer of its own here, and the refused one holds none.
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), static_cast<uint32_t>(taken));
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{"Sorry, no more I/O buffers available, reduce the data rate!"});
    EXPECT_EQ(responder->captions(), std::vector<std::string>{"Fatal error"});
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));

    // The error flag is already set at this point. The writer must still empty the queue, so that
    // the file holds the frames taken before the pool ran out.
    startWriter();
    finish();
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 0u);
    const Probe p = RunProbe(segmentName(0));
    ASSERT_TRUE(p.error.empty()) << p.error;
    EXPECT_EQ(p.videoFrames, taken);
}

TEST_F(WriterThreadTest, OnQuitTheWriterFirstWritesWhatIsQueued)
{
    prepare();
    record(10, false);
    // The flags are shared with the writer, so they are changed under the state lock.
    EnterCriticalSection(app->stateLock);
    app->stateFlags.Set(SF_QUIT);
    LeaveCriticalSection(app->stateLock);
    startWriter(); // finds the wake-up of the hand-overs and SF_QUIT together
    app->threadExit->Wait();
    JoinThread(writer);
    // The thread has been joined and its handle must not be used again.
    writer = nullptr;
    EXPECT_EQ(captureBuffers.io.BuffersInUse(), 0u);
    EXPECT_TRUE(app->stateFlags.Test(SF_WRITER_IDLE));
    // Nothing has called finish(), so the file has no index yet: 2048 bytes of headers and ten
    // chunks, each with an 8-byte head.
    EXPECT_EQ(GetFileSize(app->segmentTable[0].file), 2048 + 10 * (8 + frameBytes()));
}

TEST_F(WriterThreadTest, AWakeUpWithNothingQueuedLeavesTheWriterIdle)
{
    prepare();
    // The mark is set before the writer even starts, so waiting for an idle writer ends at once
    // when nothing was handed over.
    EXPECT_TRUE(app->stateFlags.Test(SF_WRITER_IDLE)) << "a capture that writes nothing must not wait";
    app->writerWake->Release(); // a hand-over already written by an earlier pass
    EnterCriticalSection(app->stateLock);
    app->stateFlags.Set(SF_QUIT);
    LeaveCriticalSection(app->stateLock);
    startWriter();
    app->threadExit->Wait();
    JoinThread(writer);
    writer = nullptr;
    EXPECT_TRUE(app->stateFlags.Test(SF_WRITER_IDLE));
}

TEST_F(WriterThreadTest, AFailedWriteSetsTheErrorAndTheWriterGoesOn)
{
    plan(1);
    prepare();
    // Segment 00's handle can no longer be written.
    const std::string name = segmentName(0);
    // The file is opened again for reading only, so it is still a valid handle but writes to it
    // fail.
    CloseHandle(app->segmentTable[0].file);
    app->segmentTable[0].file = CreateFile(name.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0);
    startWriter();
    record(3, false);
    app->currentSegment = 1;
    record(2, false);
    // Hands over what is still in the current buffer; otherwise the writer could be idle without
    // having seen it.
    HandOverIoBuffer();
    waitWriterIdle();
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    EXPECT_TRUE(responder->messages.empty()) << "the writer shows no message";
    // The failure in segment 0 must not cost segment 1 any data: both of its chunks are there in
    // full.
    EXPECT_EQ(GetFileSize(app->segmentTable[1].file), 2048 + 2 * (8 + frameBytes()));
}

TEST_F(WriterThreadTest, BufferedFallbackWhereDirectIoIsRefused)
{
    // A file system that refuses O_DIRECT still gets every aligned write.
    const std::string folder = "/dev/shm";
    const std::string probe = folder + "/keldar-direct-probe";
    // Tries the flag itself, since the folder's name does not tell whether it is taken. A refused
    // open may already have created the file, so it is removed in that case too.
    const int fd = ::open(probe.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        GTEST_SKIP() << "no file system here refuses O_DIRECT (" << folder << " takes it)";
    }
    ::unlink(probe.c_str());
    // The sector size is given as 512 so that aligned writing is planned although the file itself
    // will be buffered.
    setDisc(0, folder + "/keldar-fallback.avi", 512);
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    prepare();
    EXPECT_FALSE(FileIsUnbuffered(app->segmentTable[0].file));
    startWriter();
    record(10, false, 3);
    finish();
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(Le32(ReadWholeFile(segmentName(0)), 48), 10u);
    // This file lies outside the test's own folder, so it is deleted here.
    DeleteFile(segmentName(0).c_str());
}

} // namespace
