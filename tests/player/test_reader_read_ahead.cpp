// The reader's staging reads started ahead of their use: the same bytes in
// order across files, a stop and a restart mid-file, a read that fails,
// and a file a dropped read cannot give back its place to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "player/read_ahead.h"
#include "reader_fixture.h"

namespace {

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
            WithShortFrames(files[f]);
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
    EXPECT_EQ(playerBuffers.video.InUse(), 0u);
}

TEST_P(ReadAheadTest, AFileThatCannotBeMovedBackIsNotReadOnFromTheWrongPlace)
{
    // A read ahead of the first file is over when the file turns into a
    // pipe holding other bytes: the move back fails (ESPIPE), and a read
    // from where the file stands would give those bytes as the next ones.
    // Dropped by the engine's priming or by the reader asking with other
    // sizes, the read makes the next use of the file fail instead.
    for (const bool primed : {true, false}) {
        SCOPED_TRACE(primed ? "primed again" : "asked with other sizes");
        startSmallReads();
        if (HasFatalFailure())
            return;
        const HANDLE first = app->playList[0].file;
        ASSERT_TRUE(StopReadAhead());
        const int64_t behind = SetFilePointer(first, 0, FILE_CURRENT);
        StartReadAhead(first);
        for (const uint32_t start = timeGetTime();
             SetFilePointer(first, 0, FILE_CURRENT) == behind && timeGetTime() - start < 5000;)
            Sleep(1);
        ASSERT_NE(SetFilePointer(first, 0, FILE_CURRENT), behind);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], "wrong", 5), 5);
        close(fds[1]);
        ASSERT_GE(dup2(fds[0], static_cast<int>(first)), 0);
        close(fds[0]);
        if (primed) {
            EXPECT_EQ(PrimeReader(), -1);
        } else {
            app->stagingReadSize /= 2;
            app->stagingPos = app->stagingFill;
            char b[4];
            EXPECT_EQ(ReadThrough(first, b, sizeof b), -1);
        }
        EXPECT_TRUE(StopReadAhead()) << "told once";
        ClosePlayFiles();
    }
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, ReadAheadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Aligned" : "Buffered"; });

} // namespace
