// Files whose sound and picture do not end together, as a capture cut off
// after its last sound chunk leaves them (and its repair keeps them): each
// plays to its end, alone and inside a list, with silence for the missing
// sound or the last picture held for the missing picture; the next file
// follows in sync and the summary names the file.
#include "playback_fixture.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "capture/segment_repair.h"
#include "platform/riff.h"
#include "platform/ui/ui.h"

namespace {

// Frames of 40 ms at 8000 samples a second, 16-bit mono: 640 bytes a frame.
constexpr uint32_t FrameBytes = 640;

// `path` as a kill leaves a capture's file: no sizes, no index, and the
// `cut` bytes before where the index was gone too.
void CutAsKilled(const std::string& path, size_t cut)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    bytes.resize(index - cut);
    const size_t movi = bytes.find("movi");
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, 0);
    StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + movi - 4, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ShortCase {
    const char* name;
    int frames;          // of the short file
    int soundExtra;      // its sound frames beyond (or short of) its frames
    const char* summary; // with %s for the file's path
};

class ShortStreams : public PlaybackTest, public ::testing::WithParamInterface<ShortCase> {
protected:
    // Writes the given series one after another, each a file of its own,
    // and lists them all.
    void writeList(const std::vector<SeriesSpec>& specs)
    {
        closeWindow();
        written = specs[0];
        series = {};
        sounds.clear();
        for (size_t i = 0; i < specs.size(); ++i) {
            WrittenSeries one;
            ASSERT_EQ(WriteSeries(dir.file("s" + std::to_string(i) + ".avi"), specs[i], &one), "");
            series.paths.insert(series.paths.end(), one.paths.begin(), one.paths.end());
            sounds.push_back(one.sound);
        }
    }

    std::string summaryFor(const std::string& path) const
    {
        std::string text = GetParam().summary;
        text.replace(text.find("%s"), 2, path);
        return text;
    }

    std::vector<std::vector<uint8_t>> sounds;
    std::vector<double> clocks; // the clock at every frame shown
};

TEST_P(ShortStreams, PlaysToItsEndAloneAndTheNextFileFollowsInSync)
{
    const ShortCase& c = GetParam();
    const int soundFrames = c.frames + c.soundExtra;
    const int length = std::max(c.frames, soundFrames); // in frames
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "followed by a whole file");
        std::vector<SeriesSpec> specs{{.frames = c.frames, .segments = 1, .extraSoundFrames = c.soundExtra}};
        if (!alone)
            specs.push_back({.frames = 10, .segments = 1});
        writeList(specs);
        if (HasFatalFailure())
            return;
        responder->clear();
        shown.clear();
        clocks.clear();
        ASSERT_EQ(play(0, 0, [&](int) { clocks.push_back(app->play.clock); }), 0);

        // Every frame of the short file, then every frame of the next.
        std::vector<int> expected = upTo(c.frames);
        if (!alone)
            for (int k = 0; k < 10; ++k)
                expected.push_back(k);
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(app->play.dropCount, 0u);

        // The missing sound was played as silence of its length; a missing
        // picture costs no sound.
        std::vector<uint8_t> heard = sounds[0];
        if (soundFrames < c.frames)
            heard.resize(heard.size() + static_cast<size_t>(c.frames - soundFrames) * FrameBytes, 0);
        if (!alone)
            heard.insert(heard.end(), sounds[1].begin(), sounds[1].end());
        if (alone && soundFrames > c.frames) {
            // Playback ends at the last frame: the rest of the sound may be
            // cut short, never changed.
            EXPECT_GE(delivered.size(), static_cast<size_t>(c.frames) * FrameBytes);
            EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), heard.begin()));
        } else {
            EXPECT_EQ(delivered.size(), heard.size());
            EXPECT_TRUE(delivered == heard);
        }

        // Each frame came due at its time on the sound's clock: the next
        // file's frame k once the short file's whole length and k + 1
        // frames have played.
        ASSERT_EQ(clocks.size(), expected.size());
        for (size_t i = 0; i < clocks.size(); ++i) {
            const int at = i < static_cast<size_t>(c.frames) ? static_cast<int>(i) : length + expected[i];
            EXPECT_GE(clocks[i], 40000.0 * (at + 1)) << "frame " << i;
            EXPECT_LT(clocks[i], 40000.0 * (at + 2)) << "frame " << i;
        }

        // At the end of the list a picture that ends first ends playback
        // at its last frame, as any sound longer than its picture does.
        const bool told = soundFrames < c.frames || !alone;
        EXPECT_EQ(summaries(), told ? std::vector<std::string>{summaryFor(series.paths[0])} : PlayedFine);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShortStreams,
    ::testing::Values(
        ShortCase{"SoundEndsEarly", 20, -8,
                  "The file(s) played back, but the sound of the file \n%s\n ends before its picture: silence was "
                  "played for the rest!"},
        ShortCase{"NoSoundChunk", 12, -12,
                  "The file(s) played back, but the file \n%s\n holds no sound: silence was played for it!"},
        ShortCase{"PictureEndsEarly", 10, 6,
                  "The file(s) played back, but the picture of the file \n%s\n ends before its sound: its last "
                  "picture stayed!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A capture killed in the middle of a frame, after its last sound chunk,
// and repaired at the next start: every whole frame is shown, silence
// covers the frames whose sound never reached the disc, and the summary
// says so.
TEST_F(PlaybackTest, ACaptureKilledMidWayAndRepairedPlaysToItsEnd)
{
    write({.frames = 20, .segments = 1, .extraSoundFrames = -3});
    if (HasFatalFailure())
        return;
    const std::string path = series.paths[0];
    // As the kill left it: the last frame cut too.
    ASSERT_NO_FATAL_FAILURE(CutAsKilled(path, 100));
    const RepairResult repaired = RepairSegmentFile(path);
    ASSERT_EQ(repaired.kind, RepairResult::Repaired) << repaired.problem;
    ASSERT_EQ(repaired.frames, 19u);

    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(19));
    std::vector<uint8_t> heard = series.sound;
    heard.resize(heard.size() + 2 * FrameBytes, 0);
    EXPECT_TRUE(delivered == heard);
    EXPECT_EQ(summaries(), std::vector<std::string>{"The file(s) played back, but the sound of the file \n" + path +
                                                    "\n ends before its picture: silence was played for the rest!"});
}

// A capture killed long after its sound stopped, and never repaired: no
// index says that no more sound comes, and more frames wait than the
// blocks hold. Silence moves the clock on a frame at a time.
TEST_F(PlaybackTest, ACutFileWhoseSoundStoppedLongBeforeItsEndPlaysToItsEnd)
{
    write({.frames = 90, .segments = 1, .framePeriod = 10000, .extraSoundFrames = -80});
    if (HasFatalFailure())
        return;
    const std::string path = series.paths[0];
    ASSERT_NO_FATAL_FAILURE(CutAsKilled(path, 0));

    ASSERT_EQ(play(), 0);
    EXPECT_EQ(shown, upTo(90));
    EXPECT_EQ(delivered.size(), 90u * 160);
    EXPECT_TRUE(std::equal(series.sound.begin(), series.sound.end(), delivered.begin()));
    EXPECT_EQ(summaries(),
              std::vector<std::string>{"The file(s) played back, but the file \n" + path + "\n ends cut off!"});
}

// A play list entry that is no regular file is refused at the list check,
// at once: a FIFO without a writer would otherwise hold the open for ever.
TEST_F(PlaybackTest, AFifoOrADeviceInThePlayListIsRefusedWithoutWaiting)
{
    write({.frames = 4, .segments = 1});
    if (HasFatalFailure())
        return;
    const std::string fifo = dir.file("pipe.avi");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& odd : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
        SCOPED_TRACE(odd);
        series.paths = {series.paths[0], odd};
        closeWindow();
        responder->clear();
        shown.clear();
        EXPECT_EQ(play(), -1);
        ASSERT_EQ(responder->messages.size(), 1u);
        EXPECT_EQ(responder->messages[0].text, "The file \n" + odd + "\n does not exist or is invalid!");
        EXPECT_TRUE(shown.empty());
        EXPECT_FALSE(app->stateFlags.Test(SF_PLAYING));
    }
}

} // namespace
