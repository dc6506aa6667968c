// The wave output on its null device: headers come back in order on the
// device's own thread, the position follows the samples played at the
// card's rate, reset returns everything, and the fault settings (a fast or
// slow clock, a busy device, another position type) do what they say.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <thread>

#include "platform/audio/wave_out_backend.h"
#include "wave_out_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Plays blocks through the public waveOut calls and compares three views of the result: the
// headers the fixture records as done, the position, and the bytes the null device kept. The
// setting is put in the environment before each open. prepare lays the blocks end to end in one
// vector and points the headers into it, so it may only be called again once no header is queued.
class NullWaveOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KELDAR_AUDIO_OUT", "null:keep=1", 1);
        // Discards what an earlier test left, so the later comparison sees only this test's bytes.
        waveout::TakeNullDelivered();
    }
    void TearDown() override { setenv("KELDAR_AUDIO_OUT", "null", 1); }

    // Blocks of `bytes` each, filled with a counting pattern, prepared.
    void prepare(HWAVEOUT device, int count, uint32_t bytes)
    {
        data.assign(static_cast<size_t>(count) * bytes, 0);
        // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that. Byte 0 is 0 but byte
        // 256 is 1, so a block delivered 256 bytes out of place would show.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        headers.assign(count, WAVEHDR{});
        for (int i = 0; i < count; ++i) {
            headers[i].lpData = reinterpret_cast<char*>(data.data()) + static_cast<size_t>(i) * bytes;
            headers[i].dwBufferLength = bytes;
            ASSERT_EQ(waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    bool waitDone(size_t count, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (fixture.doneCount() < count && Clock::now() < end)
            std::this_thread::sleep_for(1ms);
        // Counts again after the loop, so a header that arrives during the last sleep is not
        // reported as a timeout.
        return fixture.doneCount() >= count;
    }

    WaveOutFixture fixture;
    std::vector<uint8_t> data;
    std::vector<WAVEHDR> headers;
};

TEST_F(NullWaveOut, PlaysHeadersInOrderOnItsOwnThreadAndThePositionStopsAtTheEnd)
{
    const WAVEFORMATEX f = Pcm(8000, 16, 2);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(fixture.open(&device, f), MMSYSERR_NOERROR);
    prepare(device, 4, 1600); // 4 x 50 ms
    EXPECT_EQ(PositionBytes(device), 0u);
    const auto start = Clock::now();
    for (auto& h : headers)
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    // Both calls must be refused without side effects, since the device and the last header are
    // still used below.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &headers[3], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    ASSERT_TRUE(waitDone(4, 2s));
    {
        // The done list is filled from the device's thread, so its entries are read under the
        // fixture's lock.
        std::lock_guard<std::mutex> lock(fixture.mutex);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(fixture.done[i].header, &headers[i]);
            EXPECT_TRUE(fixture.done[i].flags & WHDR_DONE);
            EXPECT_FALSE(fixture.done[i].flags & WHDR_INQUEUE);
            EXPECT_NE(fixture.done[i].thread, std::this_thread::get_id());
        }
    }
    // The last header is done once it is in the card's 100 ms buffer; the
    // position reaches the end when it has played, and stays there.
    while (PositionBytes(device) < data.size() && Clock::now() - start < 2s)
        std::this_thread::sleep_for(1ms);
    const auto took = Clock::now() - start;
    EXPECT_EQ(PositionBytes(device), data.size());
    // 6400 bytes at 32000 bytes a second last 200 ms; 10 ms are left as tolerance.
    EXPECT_GE(took, 190ms);
    std::this_thread::sleep_for(20ms);
    // A position that ran on with the clock would have gained about 640 bytes in those 20 ms.
    EXPECT_EQ(PositionBytes(device), data.size());

    MMTIME t;
    // The same 6400 bytes in each unit: 4 bytes a sample give 1600 samples, at 8000 a second 200
    // ms. SMPTE is not offered, so the answer comes back in bytes.
    for (auto [asked, value] : {std::pair{TIME_SAMPLES, 1600u}, {TIME_MS, 200u}, {TIME_SMPTE, 6400u}}) {
        t.wType = asked;
        ASSERT_EQ(waveOutGetPosition(device, &t, sizeof t), MMSYSERR_NOERROR);
        EXPECT_EQ(t.wType, asked == TIME_SMPTE ? TIME_BYTES : asked);
        // The members of the union share their storage, so u.cb reads the samples and milliseconds
        // too.
        EXPECT_EQ(t.u.cb, value);
    }
    EXPECT_EQ(waveout::TakeNullDelivered(), data);
    for (auto& h : headers)
        EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(fixture.opened, 1);
    // One close notice in all: the refused close above sent none.
    EXPECT_EQ(fixture.closed, 1);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
}

TEST_F(NullWaveOut, ResetGivesEveryWrittenHeaderBackBeforeItReturns)
{
    HWAVEOUT device = nullptr;
    ASSERT_EQ(fixture.open(&device, Pcm(44100, 16, 2)), MMSYSERR_NOERROR);
    // Half a second a block, so most are still queued when the reset comes 30 ms later.
    prepare(device, 6, 44100 * 4 / 2); // 3 s in all
    for (auto& h : headers)
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(30ms);
    EXPECT_GT(PositionBytes(device), 0u);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    // Checked without waiting: the callbacks must have run before waveOutReset returned.
    EXPECT_EQ(fixture.doneCount(), 6u);
    for (auto& h : headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(PositionBytes(device), 0u);
    // Playing goes on from 0 after a reset.
    ASSERT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The count goes on from the six given back, so the header written again is the seventh. It
    // needed no new prepare.
    ASSERT_TRUE(waitDone(7, 2s));
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR); // nothing written: returns at once
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(NullWaveOut, AClockOffsetMakesTheCardFastOrSlow)
{
    // A quarter fast or slow: far beyond the noise of a busy machine.
    for (const char* option : {"null:ppm=250000", "null:ppm=-250000"}) {
        SCOPED_TRACE(option);
        setenv("KELDAR_AUDIO_OUT", option, 1);
        fixture.done.clear();
        HWAVEOUT device = nullptr;
        ASSERT_EQ(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_NOERROR);
        // One second of sound, which even the fast clock cannot use up in 300 ms.
        prepare(device, 1, 8000);
        const auto start = Clock::now();
        ASSERT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(300ms);
        const uint64_t bytes = PositionBytes(device);
        // Taken after the position, so elapsed is never shorter than the time the card had to play
        // those bytes.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // "null:ppm=" has nine characters, so index 9 is the sign or first digit of the number.
        const double factor = option[9] == '-' ? 0.75 : 1.25;
        EXPECT_LE(bytes, elapsed * 8000 * factor + 1);
        // At 0.3 s the fast card must be within 2500 to 3001 bytes and the slow one within 1500 to
        // 1801. A card ignoring the offset would give 2400 and fail both.
        EXPECT_GE(bytes, (elapsed - 0.05) * 8000 * factor); // the thread may have been late by 50 ms
        ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
}

TEST_F(NullWaveOut, FaultSettings)
{
    HWAVEOUT device = nullptr;
    setenv("KELDAR_AUDIO_OUT", "null:busy=1", 1);
    EXPECT_EQ(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_ALLOCATED);
    EXPECT_EQ(device, nullptr);
    // The setting is unchanged: busy=1 refuses one open and lets the next through, while -1 below
    // refuses every try.
    ASSERT_EQ(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    setenv("KELDAR_AUDIO_OUT", "null:busy=-1", 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_ALLOCATED);

    setenv("KELDAR_AUDIO_OUT", "null:time=samples", 1);
    ASSERT_EQ(fixture.open(&device, Pcm(8000, 16, 2)), MMSYSERR_NOERROR);
    MMTIME t;
    t.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(device, &t, sizeof t), MMSYSERR_NOERROR);
    // The device may answer in another unit than asked, so a caller must look at wType again after
    // the call.
    EXPECT_EQ(t.wType, TIME_SAMPLES);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    // A count that starts just below the 32-bit wrap, in whole sample blocks.
    setenv("KELDAR_AUDIO_OUT", "null:start=4294967295", 1);
    ASSERT_EQ(fixture.open(&device, Pcm(8000, 16, 2)), MMSYSERR_NOERROR);
    // A sample block is 4 bytes here, so 4294967295 is rounded down to the multiple of 4 below it.
    EXPECT_EQ(PositionBytes(device), 4294967292u);
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(PositionBytes(device), 4294967292u) << "from there again after a reset";
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    setenv("KELDAR_AUDIO_OUT", "null:start=-1", 1);
    EXPECT_NE(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_NOERROR);

    setenv("KELDAR_AUDIO_OUT", "null:speed=2", 1);
    EXPECT_NE(fixture.open(&device, Pcm(8000, 8, 1)), MMSYSERR_NOERROR);
    // An option the device does not take fails the open, and the error text names it.
    EXPECT_NE(waveout::LastOpenError().find("speed"), std::string::npos);
}

TEST_F(NullWaveOut, RefusesWhatItCannotPlay)
{
    HWAVEOUT device = nullptr;
    WAVEFORMATEX adpcm = Pcm(8000, 4, 1);
    adpcm.wFormatTag = 2;
    WAVEFORMATEX badAlign = Pcm(8000, 16, 2);
    // 16-bit stereo needs 4 bytes a block, so 3 contradicts the other fields.
    badAlign.nBlockAlign = 3;
    WAVEFORMATEX noRate = Pcm(0, 16, 2);
    for (const WAVEFORMATEX& f : {adpcm, badAlign, noRate})
        EXPECT_EQ(fixture.open(&device, f), WAVERR_BADFORMAT);
    // The format is bad as well, yet the device number is what gets reported.
    EXPECT_EQ(waveOutOpen(&device, 1, &badAlign, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutWrite(nullptr, nullptr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_TRUE(sndPlaySound(nullptr, SND_SYNC));
}

} // namespace
