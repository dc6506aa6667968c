// The reader thread itself: its fill handshake, the whole list delivered
// when woken for every block taken, fatal messages shown while the loop goes
// on, its silence after the files are closed, a held message shown on
// release and its box awaited without blocking the loop; the wake-ups
// that end the play loop's sleep, and the sound blocks a failed write
// gives back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "player/output.h"
#include "reader_fixture.h"

namespace {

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
        app->threadExit->Wait(); // the reader never waits on the user
        JoinThread(thread);
        ProcessPendingEvents(); // a message it posted is shown here, not in the next test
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
    EXPECT_EQ(playerBuffers.video.InUse(), 1u);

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
        WithShortFrames(files[f]);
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

// The play loop sleeps until a frame is due: a pass that queued a block,
// and a sound block played after the data has ended, each end that sleep
// at once, without the loop looking in the meantime.
TEST_F(ReaderThreadTest, ABlockReadOrASoundBlockPlayedEndsThePlayLoopsSleep)
{
    AviLayout layout;
    layout.movi.clear();
    for (int i = 0; i < 60; ++i) // more frames than the pool's 50 blocks
        layout.movi.push_back({"00db", Frame(i, 50)});
    list({layout});
    StartReading(1000);
    WatchStopRequests(true);
    RequestFill();
    ASSERT_TRUE(WaitFillDone(5000));
    ASSERT_FALSE(app->stateFlags.Test(SF_END_OF_DATA));
    for (int i = 0; i < 5; ++i)
        PumpStopRequests(0);            // the pre-fill's own wake
    constexpr int64_t limit = 20000000; // 20 s: far more than any wake takes

    // A frame taken and the reader woken, as the loop does after a frame.
    VideoBlock* taken = nullptr;
    ASSERT_EQ(DequeueVideoBlock(&taken), 0);
    taken->inUse = 0;
    const uint32_t queued = playerBuffers.video.InUse();
    app->readerWake->Release();
    uint32_t start = timeGetTime();
    EXPECT_FALSE(PumpStopRequests(limit));
    EXPECT_LT(timeGetTime() - start, 10000u) << "ended by the block read, not by the limit";
    EXPECT_EQ(playerBuffers.video.InUse(), queued + 1);

    // The device hands a played block back once the data has ended: the
    // reader is not woken any more, the loop is (its end test counts the
    // blocks still playing).
    app->stateFlags.Set(SF_PLAYING | SF_END_OF_DATA);
    AudioBlock* played = playerBuffers.audio.First();
    ASSERT_NE(played, nullptr);
    played->state = AUDIO_BLOCK_TAKEN;
    playerBuffers.audio.CountTaken(1 - playerBuffers.audio.InUse());
    std::thread device([played] {
        Sleep(20);
        WaveOutDone(nullptr, WOM_DONE, 0, reinterpret_cast<uintptr_t>(&played->waveHeader), 0);
    });
    start = timeGetTime();
    EXPECT_FALSE(PumpStopRequests(limit));
    EXPECT_LT(timeGetTime() - start, 10000u) << "ended by the block played, not by the limit";
    device.join();
    EXPECT_EQ(playerBuffers.audio.InUse(), 0u);
    app->stateFlags.Clear(SF_PLAYING);
    WatchStopRequests(false);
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
    EXPECT_EQ(playerBuffers.video.InUse(), 0u);
}

TEST_F(ReaderTest, SoundBlocksAFailedWriteLeavesGoBackToThePool)
{
    std::vector<Chunk> movi;
    for (int i = 0; i < 6; ++i) {
        movi.push_back({"00db", Frame(i)});
        movi.push_back({"01wb", Sound(i, 400)});
    }
    list({WithSound(movi)});
    StartReading(1000, 800); // two chunks to a block
    RunFillPass();
    ASSERT_TRUE(app->stateFlags.Test(SF_END_OF_DATA));
    ASSERT_GE(playerBuffers.audio.InUse(), 2u);
    // No device to write to: the first write fails, and neither that block
    // nor the ones after it would ever come back from a device.
    app->waveOut = nullptr;
    FeedAudio();
    EXPECT_TRUE(app->stateFlags.Test(SF_ERROR));
    EXPECT_TRUE(playerBuffers.audioQueue.Empty());
    EXPECT_EQ(playerBuffers.audio.InUse(), 0u);
    for (AudioBlock* b = playerBuffers.audio.First(); b; b = b->nextInPool) {
        EXPECT_EQ(b->state.load(), AUDIO_BLOCK_FREE);
        EXPECT_EQ(b->nextInQueue, nullptr);
    }
}

// A message met while the start question is still open waits for its
// answer and is shown the moment the engine releases it; the engine's end
// waits, handling events, until its box (a real one, not modal: the loop
// goes on meanwhile) is answered, so nothing shown after it overtakes it.
TEST_F(ReaderThreadTest, AHeldMessageIsShownOnReleaseAndItsBoxIsAwaited)
{
    StopReading();
    damage = [](std::string& f, size_t) { f.resize(f.find("00db") + 50); };
    list({AviLayout{}});
    StartReading(10000);
    HoldReaderMessages();
    RequestFill();
    ASSERT_TRUE(WaitFillDone(5000));
    ASSERT_TRUE(app->stateFlags.Test(SF_ERROR));
    // The reader's post arrives and finds the message held.
    RequestFill();
    ASSERT_TRUE(WaitFillDone(5000));
    ProcessPendingEvents();
    EXPECT_TRUE(responder->messages.empty()) << "held while the question is open";

    InstallResponder(nullptr);
    ReleaseReaderMessages();
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    InstallResponder(&responder.responder);
    ASSERT_NE(box, nullptr) << "shown at once, without waiting for an event";
    EXPECT_EQ(box->windowTitle().toStdString(), "Fatal error");
    EXPECT_EQ(box->text().toStdString(), "This file is invalid!");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_FALSE(box->isModal());
    ProcessPendingEvents(); // the loop goes on while the box is up
    ASSERT_TRUE(box->isVisible());

    // Pressed while the end waits: the wait ends with the answer.
    QPointer<QMessageBox> guard(box);
    PostToUiThread([guard] {
        if (guard)
            guard->button(QMessageBox::Ok)->click();
    });
    WaitForReaderMessage();
    EXPECT_FALSE(guard && guard->isVisible());
    EXPECT_EQ(TakeReaderMessage(), nullptr);
}

} // namespace
