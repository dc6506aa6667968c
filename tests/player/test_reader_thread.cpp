// The reader thread: files written by the program's own segment writer read
// back as one stream, identical to what was recorded; the dispatch on chunk
// tags over hand-built files; the size and read failures with their
// messages; the thread's fill handshake and its silence after the files
// are closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include "avi_builder.h"
#include "capture/capture_fixture.h"
#include "player/read_ahead.h"
#include "reader_fixture.h"
#include "support/temp_dir.h"

namespace {

// ------------------------------------------------------------------ series written by the program

struct SeriesCase {
    int segments;
    bool sound;
    bool align;
};

class WrittenSeries : public CaptureFixture, public ::testing::WithParamInterface<SeriesCase> {
protected:
    // Records `frames` frames per segment, every fifth an empty (dropped)
    // chunk, with one frame's PCM after each frame when sound is on.
    void recordSeries(const SeriesCase& c, int frames)
    {
        if (c.sound)
            setPcm(8000, 1, 16);
        plan(c.segments - 1);
        prepare();
        startWriter();
        int number = 0;
        for (int n = 0; n < c.segments; ++n) {
            for (int i = 0; i < frames; ++i, ++number) {
                throttle();
                if (number % 5 == 4) {
                    ASSERT_EQ(AppendVideoChunk(nullptr, 0, 0, 0), 0);
                    expectedFrames.emplace_back();
                } else {
                    const std::vector<uint8_t> f = frame(number);
                    ASSERT_EQ(AppendVideoChunk(f.data(), frameBytes(), VideoKeyFrameFlag, 0), 0);
                    expectedFrames.emplace_back(f.begin(), f.end());
                }
                expectedPlayFiles.push_back(n);
                if (c.sound) {
                    std::string samples(640, '\0');
                    for (size_t k = 0; k < samples.size(); ++k)
                        samples[k] = static_cast<char>(number * 3 + k);
                    ASSERT_EQ(QueueAudioData(samples.data(), 640), 0);
                    ASSERT_EQ(AppendAudioChunk(640), 0);
                    expectedAudio += samples;
                }
            }
            HandOverIoBuffer();
            app->currentSegment = n + 1;
        }
        app->currentSegment = c.segments - 1;
        finish();
        stopWriter();
        ASSERT_FALSE(app->stateFlags.Test(SF_ERROR));
        app->playFileCount = c.segments;
        for (int n = 0; n < c.segments; ++n)
            CopyField(app->playList[n].path, segmentName(n).c_str());
    }

    std::vector<std::string> expectedFrames;
    std::vector<int> expectedPlayFiles;
    std::string expectedAudio;
};

TEST_P(WrittenSeries, IsReadAsOneStreamIdenticalToWhatWasWritten)
{
    const SeriesCase c = GetParam();
    if (c.align)
        app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries(c, 73); // more frames per file than the pool holds
    if (HasFatalFailure())
        return;

    StartReading(frameBytes(), 2000);
    if (HasFatalFailure())
        return;
    if (c.align && SectorSizeOf(dir.path().c_str()) == 512) {
        for (int n = 0; n < c.segments; ++n)
            EXPECT_TRUE(FileIsUnbuffered(app->playList[n].file)) << "read without the system's cache";
    }
    Delivered d;
    const int passes = ReadToTheEnd(&d);
    EXPECT_GT(passes, 1) << "the pools run dry along the way";
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_TRUE(responder->messages.empty());
    EXPECT_EQ(TakeReaderMessage(), nullptr);

    ASSERT_EQ(d.frames.size(), expectedFrames.size());
    for (size_t i = 0; i < d.frames.size(); ++i) {
        EXPECT_EQ(d.frames[i].size(), expectedFrames[i].size()) << "frame " << i;
        EXPECT_TRUE(d.frames[i] == expectedFrames[i]) << "frame " << i;
    }
    EXPECT_EQ(d.framePlayFiles, expectedPlayFiles);
    EXPECT_EQ(d.audio.size(), expectedAudio.size());
    EXPECT_TRUE(d.audio == expectedAudio) << "every audio byte in order";
    for (uint32_t size : d.audioBlockSizes)
        EXPECT_LE(size, 2000u) << "the fill limit";
    StopReading();
}

INSTANTIATE_TEST_SUITE_P(Series, WrittenSeries,
                         ::testing::Values(SeriesCase{1, false, false}, SeriesCase{1, true, false},
                                           SeriesCase{1, true, true}, SeriesCase{5, false, true},
                                           SeriesCase{5, true, false}, SeriesCase{5, true, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.segments) + "segments" +
                                    (info.param.sound ? "WithPcm" : "VideoOnly") +
                                    (info.param.align ? "Aligned" : "Buffered");
                         });

TEST_F(WrittenSeries, AlignedReadsAreWholeBlocksAtBlockBoundaries)
{
    if (SectorSizeOf(dir.path().c_str()) != 512)
        GTEST_SKIP() << "needs a file system with 512-byte sectors";
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries({2, true, true}, 40);
    if (HasFatalFailure())
        return;
    StartReading(frameBytes() + 1, 2000); // an odd chunk limit: reads stay whole blocks
    if (HasFatalFailure())
        return;
    ASSERT_EQ(app->stagingReadSize % 512, 0u);
    Delivered d;
    int passes = 0;
    while (!app->stateFlags.Test(SF_END_OF_DATA) && passes++ < 10000) {
        RunFillPass();
        TakeQueued(&d);
        // Every read so far started on a block boundary and covered whole
        // blocks: the file stands on one, or at its end.
        for (int n = 0; n < 2; ++n) {
            const PlayFileEntry& f = app->playList[n];
            const int64_t at = SetFilePointer(f.file, 0, FILE_CURRENT);
            EXPECT_TRUE(at % 512 == 0 || at == GetFileSize(f.file)) << at;
        }
    }
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR)) << "an unbuffered read was refused";
    EXPECT_EQ(d.frames.size(), expectedFrames.size());
    EXPECT_EQ(d.audio, expectedAudio);
    StopReading();
}

TEST_F(WrittenSeries, ReadBufferedWhereDirectIoIsRefused)
{
    app->stateFlags.Set(SF_SECTOR_ALIGN);
    recordSeries({2, true, true}, 30);
    if (HasFatalFailure())
        return;
    RefuseDirectIoForTesting(true);
    StartReading(frameBytes(), 2000);
    RefuseDirectIoForTesting(false);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(FileIsUnbuffered(app->playList[0].file));
    Delivered d;
    ReadToTheEnd(&d);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(d.frames.size(), expectedFrames.size());
    EXPECT_TRUE(d.frames == expectedFrames);
    EXPECT_TRUE(d.audio == expectedAudio);
    StopReading();
}

// ------------------------------------------------------------------ hand-built files

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppState(); }
    void TearDown() override
    {
        StopReading();
        ResetAppState();
    }

    void list(const std::vector<AviLayout>& layouts)
    {
        app->playFileCount = static_cast<int>(layouts.size());
        for (size_t i = 0; i < layouts.size(); ++i) {
            std::string bytes = BuildAvi(layouts[i]);
            if (damage)
                damage(bytes, i);
            const std::string path = dir.file("f" + std::to_string(i) + ".avi");
            WriteWholeFile(path, bytes);
            CopyField(app->playList[i].path, path.c_str());
        }
    }

    std::function<void(std::string&, size_t)> damage;
    TempDir dir;
    ScopedResponder responder;
};

std::string Frame(int n, size_t size = 100) { return std::string(size, static_cast<char>('A' + n)); }
std::string Sound(int n, size_t size) { return std::string(size, static_cast<char>('a' + n)); }

AviLayout WithSound(std::vector<Chunk> movi)
{
    AviLayout s;
    s.audio = {AudioStream{}};
    s.movi = std::move(movi);
    return s;
}

size_t FillingBlocks()
{
    size_t n = 0;
    for (AudioBlock* b = app->audioBlockPool; b; b = b->nextInPool)
        n += b->state.load() == AUDIO_BLOCK_FILLING;
    return n;
}

TEST_F(ReaderTest, AFullVideoPoolEndsThePassAfterQueueingThePartialAudioBlock)
{
    std::vector<Chunk> movi;
    for (int i = 0; i < 60; ++i) {
        movi.push_back({"00db", Frame(i)});
        movi.push_back({"01wb", Sound(i, 10)});
    }
    list({WithSound(movi)});
    StartReading(1000);
    RunFillPass();
    EXPECT_EQ(app->videoBlocksInUse, static_cast<uint32_t>(PlayerVideoBlockCount));
    EXPECT_FALSE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_EQ(FillingBlocks(), 0u) << "the partly filled block went to the queue";
    Delivered d;
    TakeQueued(&d);
    EXPECT_EQ(d.frames.size(), 50u);
    std::string sound;
    for (int i = 0; i < 50; ++i)
        sound += Sound(i, 10);
    EXPECT_EQ(d.audio, sound) << "all the sound read so far, in one block";
    EXPECT_EQ(d.audioBlockSizes, std::vector<uint32_t>{500});
    EXPECT_EQ(+app->playList[0].chunkHeader.ckid, FourCC("00db")) << "the next pass resumes at frame 50";

    ReadToTheEnd(&d);
    EXPECT_EQ(d.frames.size(), 60u);
    EXPECT_EQ(d.frames[50], Frame(50));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(ReaderTest, AudioAccumulatesUpToTheFillLimitCountingTheNextHeader)
{
    list({WithSound({{"01wb", Sound(0, 300)},
                     {"01wb", Sound(1, 100)},
                     {"01wb", Sound(2, 100)},
                     {"01wb", Sound(3, 42)},
                     {"01wb", Sound(4, 100)},
                     {"00db", Frame(0)}})});
    StartReading(1000, 250);
    Delivered d;
    ReadToTheEnd(&d);
    // 300 is more than the limit but goes into an empty block; 100 + 100 +
    // 8 fits into 250, and 200 + 42 + 8 = 250 still does; a third 100 not.
    EXPECT_EQ(d.audioBlockSizes, (std::vector<uint32_t>{300, 242, 100}));
    EXPECT_EQ(d.audio, Sound(0, 300) + Sound(1, 100) + Sound(2, 100) + Sound(3, 42) + Sound(4, 100));
    EXPECT_EQ(d.frames, std::vector<std::string>{Frame(0)});
    EXPECT_EQ(FillingBlocks(), 0u) << "the last partial block is queued when the list ends";
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
}

TEST_F(ReaderTest, TheLastFileEndsWithThePartialBlockQueuedInTheSamePass)
{
    list({WithSound({{"00db", Frame(0)}, {"01wb", Sound(0, 64)}})});
    StartReading(1000);
    RunFillPass();
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    Delivered d;
    TakeQueued(&d);
    EXPECT_EQ(d.audio, Sound(0, 64));
    EXPECT_EQ(d.frames.size(), 1u);
}

TEST_F(ReaderTest, ChunkTagsDispatch)
{
    // A rec list is entered; JUNK is skipped; sound in a list whose first
    // file has none is skipped like JUNK; "00pc" and an index chunk end
    // their file, and the next file goes on.
    AviLayout first;
    first.movi = {{"00db", Frame(0)},
                  {"LIST", "rec " + std::string("00dc\x05\0\0\0", 8) + "ABCDE" + std::string(1, '\0')},
                  {"JUNK", std::string(7, 'j')},
                  {"01wb", Sound(0, 5)},
                  {"00pc", "pal!"},
                  {"00db", Frame(9)}};
    AviLayout second;
    second.movi = {{"00db", Frame(1, 7)}, {"ix00", "index"}, {"00db", Frame(8)}};
    AviLayout third;
    third.movi = {{"00db", Frame(2, 0)}};
    list({first, second, third});
    StartReading(1000);
    Delivered d;
    ReadToTheEnd(&d);
    EXPECT_EQ(d.frames, (std::vector<std::string>{Frame(0), "ABCDE", Frame(1, 7), ""}));
    EXPECT_EQ(d.framePlayFiles, (std::vector<int>{0, 0, 1, 2}));
    EXPECT_TRUE(d.audio.empty());
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(app->currentSegment, 2) << "the place of the last frame taken";
}

TEST_F(ReaderTest, AChunkOfExactlyTheLimitPassesOneByteMoreIsRefused)
{
    constexpr uint32_t Limit = 4097; // odd: the pad byte and the next header come along
    list({WithSound({{"00db", Frame(0, Limit)},
                     {"01wb", Sound(0, Limit)},
                     {"00db", Frame(1, Limit)},
                     {"01wb", Sound(1, 1)}, // queues the full block first
                     {"00db", Frame(2, Limit + 1)}})});
    StartReading(Limit);
    Delivered d;
    ReadToTheEnd(&d);
    EXPECT_EQ(d.frames, (std::vector<std::string>{Frame(0, Limit), Frame(1, Limit)}));
    EXPECT_EQ(d.audio, Sound(0, Limit));
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    const char* message = TakeReaderMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "bigger block than header defines!");
    EXPECT_TRUE(responder->messages.empty()) << "shown by the thread, after the pass";
}

TEST_F(ReaderTest, FailuresOfAFillPass)
{
    const struct {
        const char* name;
        std::vector<Chunk> movi;
        std::function<void(std::string&)> damage;
        const char* message; // nullptr: the error flag without a message
    } cases[] = {
        {"audio fill beyond the limit", {{"01wb", Sound(0, 600)}, {"01wb", Sound(1, 600)}}, {},
         "bigger block than header defines!"},
        {"chunk size near 2^32",
         {{"00db", Frame(0)}},
         [](std::string& f) {
             const uint32_t huge = 0xFFFFFFFFu;
             std::memcpy(&f[f.find("00db") + 4], &huge, 4);
         },
         "bigger block than header defines!"},
        {"the file ends inside a chunk", {{"00db", Frame(0, 500)}},
         [](std::string& f) { f.resize(f.find("00db") + 300); }, "This file is invalid!"},
        {"the file ends before the next header", {{"00db", Frame(0, 500)}},
         [](std::string& f) { f.resize(f.find("00db") + 8 + 500); }, "This file is invalid!"},
        {"a JUNK chunk running past the end", {{"JUNK", std::string(10, 'j')}},
         [](std::string& f) {
             const uint32_t huge = 0x7FFFFFF0u;
             std::memcpy(&f[f.find("JUNK", f.find("movi")) + 4], &huge, 4);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopReading();
        damage = [&c](std::string& f, size_t) {
            if (c.damage)
                c.damage(f);
        };
        list({WithSound(c.movi)});
        StartReading(1000, 2000);
        Delivered d;
        ReadToTheEnd(&d);
        EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
        EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
        const char* message = TakeReaderMessage();
        if (c.message) {
            ASSERT_NE(message, nullptr);
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_EQ(message, nullptr);
        }
        EXPECT_EQ(app->videoBlocksInUse, 0u) << "a block taken for a chunk that failed goes back";
    }
}

// ------------------------------------------------------------------ reading ahead

// Bytes that differ from chunk to chunk and along each one, so that a
// refill out of order, twice or from the wrong file shows.
std::string Pattern(int seed, size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed * 131 + i * 7 + i / 251);
    return s;
}

class ReadAheadTest : public ReaderTest, public ::testing::WithParamInterface<bool> {
protected:
    // Two files of 40 frames and their sound, a short last one of a single
    // frame; frames up to 2200 bytes, sound chunks of odd sizes.
    void SetUp() override
    {
        ReaderTest::SetUp();
        std::vector<AviLayout> files(3);
        for (int f = 0; f < 3; ++f) {
            files[f].audio = {AudioStream{}};
            files[f].movi.clear();
            for (int i = 0; i < (f < 2 ? 40 : 1); ++i) {
                const int n = f * 40 + i;
                frames.push_back(Pattern(n, f < 2 ? 700 + 37 * i : 100));
                files[f].movi.push_back({"00db", frames.back()});
                files[f].movi.push_back({"01wb", Pattern(1000 + n, 1 + 13 * i % 301)});
                sound += files[f].movi.back().data;
            }
        }
        list(files);
    }

    // Opens the list for playing, with staging reads of two blocks: every
    // chunk takes several, and each read is started ahead of its use.
    void startSmallReads()
    {
        if (GetParam())
            app->stateFlags.Set(SF_SECTOR_ALIGN);
        StartReading(3000, 2000);
        if (HasFatalFailure())
            return;
        uint32_t block = 0;
        for (int i = 0; i < app->playFileCount; ++i)
            block = std::max(block, +app->playList[i].blockSize);
        // A read dropped after it has read (the file has moved on) gives
        // its bytes back: priming again finds the file where it stood.
        const HANDLE first = app->playList[0].file;
        StopReadAhead();
        const int64_t behindFirstBlock = SetFilePointer(first, 0, FILE_CURRENT);
        StartReadAhead(first);
        for (const uint32_t start = timeGetTime();
             SetFilePointer(first, 0, FILE_CURRENT) == behindFirstBlock && timeGetTime() - start < 5000;)
            Sleep(1);
        ASSERT_NE(SetFilePointer(first, 0, FILE_CURRENT), behindFirstBlock);
        app->stagingReadSize = 2 * block;
        ASSERT_EQ(PrimeReader(), 0);
        // (or one small read further on: the one PrimeReader starts)
        const int64_t at = SetFilePointer(first, 0, FILE_CURRENT);
        ASSERT_TRUE(at == behindFirstBlock || at == behindFirstBlock + app->stagingReadSize) << at;
    }

    std::vector<std::string> frames;
    std::string sound;
};

TEST_P(ReadAheadTest, DeliversTheSameBytesInOrderAcrossFilesToAShortLastOne)
{
    startSmallReads();
    if (HasFatalFailure())
        return;
    Delivered d;
    EXPECT_GT(ReadToTheEnd(&d), 1);
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(TakeReaderMessage(), nullptr);
    ASSERT_EQ(d.frames.size(), frames.size());
    EXPECT_TRUE(d.frames == frames);
    EXPECT_TRUE(d.audio == sound);
    EXPECT_EQ(d.framePlayFiles.back(), 2);
}

TEST_P(ReadAheadTest, StoppedMidFileAndStartedAgainReadsFromTheStart)
{
    startSmallReads();
    if (HasFatalFailure())
        return;
    RunFillPass(); // 50 frames: ten into the second file, a read under way
    Delivered first;
    TakeQueued(&first);
    ASSERT_EQ(first.frames.size(), 50u);
    EXPECT_EQ(app->playIndex, 1);
    EXPECT_TRUE(std::equal(first.frames.begin(), first.frames.end(), frames.begin()));
    // ESC: the files close with the read ahead outstanding.
    ClosePlayFiles();
    uint32_t got = 0;
    bool ok = false;
    EXPECT_FALSE(TakeReadAhead(app->playList[1].file, &ok, &got)) << "nothing left in flight";

    startSmallReads();
    if (HasFatalFailure())
        return;
    Delivered again;
    ReadToTheEnd(&again);
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_TRUE(again.frames == frames);
    EXPECT_TRUE(again.audio == sound);
}

TEST_P(ReadAheadTest, AReadThatFailsEndsWithTheMessageWhereTheReaderNeedsIt)
{
    startSmallReads();
    if (HasFatalFailure())
        return;
    // The second file's reads fail from behind its first block (a folder
    // in its place: read gives EISDIR); its first frame reaches beyond
    // that block, so everything of the first file arrives and nothing else.
    ASSERT_GT(frames[40].size() + 8, +app->playList[1].blockSize);
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_GE(dup2(folder, static_cast<int>(app->playList[1].file)), 0);
    close(folder);
    Delivered d;
    ReadToTheEnd(&d);
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    const char* message = TakeReaderMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "This file is invalid!");
    ASSERT_EQ(d.frames.size(), 40u);
    EXPECT_TRUE(std::equal(d.frames.begin(), d.frames.end(), frames.begin()));
    EXPECT_EQ(app->videoBlocksInUse, 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ReadAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Aligned" : "Buffered"; });

// ------------------------------------------------------------------ the thread

class ReaderThreadTest : public ReaderTest {
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        app->readerWake = new Semaphore;
        app->fillDone = new Semaphore;
        app->threadExit = new Semaphore;
        thread = CreateThread(ReaderThread);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override
    {
        EnterCriticalSection(app->stateLock);
        app->stateFlags.Set(SF_QUIT);
        LeaveCriticalSection(app->stateLock);
        app->readerWake->Release();
        while (app->threadExit->Wait(1) != WAIT_OBJECT_0)
            ProcessPendingEvents(1); // a message still being answered
        JoinThread(thread);
        delete app->readerWake;
        delete app->fillDone;
        delete app->threadExit;
        ReaderTest::TearDown();
    }

    // Handles events until the responder has seen `count` messages.
    void waitForMessages(size_t count)
    {
        const uint32_t start = timeGetTime();
        while (responder->messages.size() < count && timeGetTime() - start < 5000)
            ProcessPendingEvents(5);
        ASSERT_EQ(responder->messages.size(), count);
    }

    HTHREAD thread = nullptr;
};

TEST_F(ReaderThreadTest, APreFillIsAnsweredByFillDone)
{
    list({AviLayout{}});
    StartReading(10000);
    RequestFill();
    ASSERT_TRUE(WaitFillDone(5000));
    EXPECT_FALSE(app->stateFlags.Test(SF_SIGNAL_FILL));
    EXPECT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    EXPECT_EQ(app->videoBlocksInUse, 1u);

    // Stopped for this playback: wake-ups are taken and ignored, and a
    // pre-fill request is still answered.
    RequestFill();
    EXPECT_TRUE(WaitFillDone(5000));
}

TEST_F(ReaderThreadTest, WokenForEveryBlockTakenTheThreadDeliversTheWholeList)
{
    std::vector<AviLayout> files(3);
    std::vector<std::string> frames;
    std::string sound;
    for (int f = 0; f < 3; ++f) {
        files[f].audio = {AudioStream{}};
        files[f].movi.clear();
        for (int i = 0; i < 70; ++i) {
            frames.push_back(Frame(f * 70 + i, 50 + i));
            files[f].movi.push_back({"00db", frames.back()});
            files[f].movi.push_back({"01wb", Sound(f + i, 30 + i)});
            sound += files[f].movi.back().data;
        }
    }
    list(files);
    StartReading(1000, 400);
    RequestFill();
    ASSERT_TRUE(WaitFillDone(5000));
    // The engine's side: take what is queued, wake the reader for more.
    Delivered d;
    const uint32_t start = timeGetTime();
    for (;;) {
        const bool ended = app->stateFlags.Test(SF_END_OF_DATA);
        const size_t before = d.frames.size() + d.audioBlockSizes.size();
        TakeQueued(&d);
        if (ended || timeGetTime() - start > 10000)
            break;
        if (d.frames.size() + d.audioBlockSizes.size() > before)
            app->readerWake->Release();
        else
            Sleep(1);
    }
    EXPECT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_EQ(d.frames, frames);
    EXPECT_EQ(d.audio, sound);
    EXPECT_TRUE(responder->messages.empty());
}

TEST_F(ReaderThreadTest, FatalMessagesAreShownWithoutOwnerWhileTheLoopGoesOn)
{
    const struct {
        std::function<void(std::string&)> damage;
        const char* text;
    } cases[] = {
        {[](std::string& f) {
             const uint32_t huge = 20000;
             std::memcpy(&f[f.find("00db") + 4], &huge, 4);
         },
         "bigger block than header defines!"},
        {[](std::string& f) { f.resize(f.find("00db") + 50); }, "This file is invalid!"},
    };
    size_t shown = 0;
    for (const auto& c : cases) {
        StopReading();
        damage = [&c](std::string& f, size_t) { c.damage(f); };
        list({AviLayout{}});
        StartReading(10000);
        RequestFill();
        // fillDone comes before the message: the engine never waits on the user.
        ASSERT_TRUE(WaitFillDone(5000));
        EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
        waitForMessages(++shown);
        const MessageRecord& m = responder->messages.back();
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.caption, "Fatal error");
        EXPECT_EQ(m.owner, nullptr);
        EXPECT_EQ(m.style, MB_ICONERROR);
    }
}

TEST_F(ReaderThreadTest, NoPassRunsAfterThePlayFilesAreClosed)
{
    list({AviLayout{}});
    StartReading(10000);
    // ESC: the engine closes the files with neither end flag set, while
    // wake-ups from the wave output are still on their way.
    ClosePlayFiles();
    for (int i = 0; i < 5; ++i) {
        app->readerWake->Release();
        Sleep(2);
    }
    RequestFill(); // answered without a pass
    ASSERT_TRUE(WaitFillDone(5000));
    ProcessPendingEvents(20);
    EXPECT_TRUE(responder->messages.empty()) << "no pass failed on a closed file";
    EXPECT_FALSE(app->stateFlags.Test(SF_END_OF_DATA | SF_ERROR));
    EXPECT_EQ(app->videoBlocksInUse, 0u);
}

// Without a responder: a real box, not modal, while the loop that shows it
// keeps running; the thread gets the button pressed.
TEST(ThreadMessage, ABoxForABackgroundThreadDoesNotBlockTheLoop)
{
    InstallResponder(nullptr);
    std::atomic<int> answer{-1};
    HTHREAD asker = CreateThread([&] {
        answer = ShowMessageFromThread("This file is invalid!", "Fatal error", MB_ICONERROR, [] { return false; });
    });
    QMessageBox* box = nullptr;
    for (const uint32_t start = timeGetTime(); !box && timeGetTime() - start < 5000;) {
        ProcessPendingEvents(5);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle().toStdString(), "Fatal error");
    EXPECT_EQ(box->text().toStdString(), "This file is invalid!");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_FALSE(box->isModal());
    for (int i = 0; i < 5; ++i)
        ProcessPendingEvents(1); // the loop goes on while the box is up
    EXPECT_EQ(answer.load(), -1) << "the thread waits for its answer";
    box->button(QMessageBox::Ok)->click();
    for (const uint32_t start = timeGetTime(); answer.load() == -1 && timeGetTime() - start < 5000;)
        ProcessPendingEvents(5);
    JoinThread(asker);
    EXPECT_EQ(answer.load(), IDOK);
}

} // namespace
