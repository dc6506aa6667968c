// The reader's fill pass over hand-built files: the dispatch on chunk tags,
// the pools and limits that end a pass, the size and read failures with
// their messages.
#include <gtest/gtest.h>

#include "reader_fixture.h"

namespace {

// Plays small AVI files, built chunk by chunk, through the reader and compares what arrives in the
// queues with what was put in. A test hands its files to list(), starts the reader with
// StartReading() and then runs either a single RunFillPass() or ReadToTheEnd(). Frames and sound
// are collected in a Delivered, while the end and error flags in app->stateFlags and the reader's
// message tell how reading ended. Single passes are used where it matters what one pass leaves
// behind.
size_t FillingBlocks()
{
    size_t n = 0;
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool)
        n += b->state.load() == AUDIO_BLOCK_FILLING;
    return n;
}

TEST_F(ReaderTest, AFullVideoPoolEndsThePassAfterQueueingThePartialAudioBlock)
{
    std::vector<Chunk> movi;
    // Ten frames more than the video pool has blocks, so the first pass must stop for lack of a
    // block. By then 50 sound chunks of 10 bytes have been read, which makes the one block of 500
    // bytes expected below.
    for (int i = 0; i < 60; ++i) {
        movi.push_back({"00db", Frame(i)});
        movi.push_back({"01wb", Sound(i, 10)});
    }
    list({WithSound(movi)});
    StartReading(1000);
    RunFillPass();
    EXPECT_EQ(playerBuffers.video.InUse(), static_cast<uint32_t>(PlayerVideoBlockCount));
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
    // The header of the frame that found no block has already been read. It has to be kept, or the
    // next pass would take the frame's data for a header.
    EXPECT_EQ(+app->playList[0].chunkHeader.ckid, FourCC("00db")) << "the next pass resumes at frame 50";

    // Adds to the same Delivered, so frame 50 must follow directly on the 50 collected before,
    // neither lost nor repeated.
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
    // The second argument is the fill limit. The block with 300 is closed because 300 + 100 + 8
    // exceeds 250, and the one with 242 because 242 + 100 + 8 = 350 does.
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
    // One pass only: ReadToTheEnd() would also succeed if the partial block needed a second pass
    // to reach the queue.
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
    // The rec list carries its type, then a complete "00dc" chunk of 5 bytes and a pad byte. The
    // explicit length 8 is needed because the size field contains zero bytes, which would end a
    // plain string literal early. Frame(9) stands behind the "00pc" chunk and must not appear.
    first.movi = {{"00db", Frame(0)},
                  {"LIST", "rec " + std::string("00dc\x05\0\0\0", 8) + "ABCDE" + std::string(1, '\0')},
                  {"JUNK", std::string(7, 'j')},
                  {"01wb", Sound(0, 5)},
                  {"00pc", "pal!"},
                  {"00db", Frame(9)}};
    AviLayout second;
    // Frame(8) lies behind the index chunk, so it must not be delivered.
    second.movi = {{"00db", Frame(1, 7)}, {"ix00", "index"}, {"00db", Frame(8)}};
    AviLayout third;
    // A chunk of size 0 still counts as a frame and arrives as an empty string.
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
    // Sound(1, 1) had been read into a new block when the oversized frame ended reading. That
    // unfinished block is not delivered, unlike at a normal end of the list.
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
        {"audio fill beyond the limit",
         {{"01wb", Sound(0, 600)}, {"01wb", Sound(1, 600)}},
         {},
         "bigger block than header defines!"},
        {"chunk size near 2^32",
         {{"00db", Frame(0)}},
         [](std::string& f) {
             // In 32 bits, adding the pad byte and the 8 bytes of the next header to this size
             // wraps round to 8, so a check made on such a sum would let the chunk through.
             const uint32_t huge = 0xFFFFFFFFu;
             std::memcpy(&f[f.find("00db") + 4], &huge, 4);
         },
         "bigger block than header defines!"},
        {"the file ends inside a chunk",
         {{"00db", Frame(0, 500)}},
         [](std::string& f) { f.resize(f.find("00db") + 300); },
         "This file is invalid!"},
        {"the file ends before the next header",
         {{"00db", Frame(0, 500)}},
         [](std::string& f) { f.resize(f.find("00db") + 8 + 500); },
         "This file is invalid!"},
        {"a JUNK chunk running past the end",
         {{"JUNK", std::string(10, 'j')}},
         [](std::string& f) {
             // The search starts at "movi", so that a JUNK chunk in the file's headers is not hit
             // instead. Skipped chunks need no buffer, so this size meets no block limit and fails
             // only when the reader moves past the end.
             const uint32_t huge = 0x7FFFFFF0u;
             std::memcpy(&f[f.find("JUNK", f.find("movi")) + 4], &huge, 4);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopReading();
        // Has to be set before list(), which builds the files and applies it. Rows without damage
        // hold an empty function, and calling that would throw.
        damage = [&c](std::string& f, size_t) {
            if (c.damage)
                c.damage(f);
        };
        list({WithSound(c.movi)});
        // The fill limit of 2000 is above the chunk limit of 1000 on purpose. In the first row 600
        // + 600 + 8 stays below 2000, so the second chunk goes to the same block, where 1200 bytes
        // are more than it may hold.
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
        EXPECT_EQ(playerBuffers.video.InUse(), 0u) << "a block taken for a chunk that failed goes back";
    }
}

} // namespace
