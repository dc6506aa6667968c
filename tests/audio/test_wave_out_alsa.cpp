// The ALSA wave output against a PulseAudio null sink this test starts for
// itself: the position follows the samples the server has played, reset
// gives every header back, and a device that cannot be opened says so at
// once. Where no server can be started the tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/audio/wave_out_backend.h"
#include "support/sound_server.h"
#include "wave_out_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char Output[] = "output";

class AlsaWaveOut : public SoundServerTest<Output> {
protected:
    void SetUp() override
    {
        SoundServerTest::SetUp();
        if (IsSkipped())
            return;
        setenv("KELDAR_AUDIO_OUT", "alsa", 1);
    }
    void TearDown() override { setenv("KELDAR_AUDIO_OUT", "null", 1); }

    void prepare(HWAVEOUT device, int count, uint32_t bytes)
    {
        data.assign(static_cast<size_t>(count) * bytes, 0);
        headers.assign(count, WAVEHDR{});
        for (int i = 0; i < count; ++i) {
            headers[i].lpData = reinterpret_cast<char*>(data.data()) + static_cast<size_t>(i) * bytes;
            headers[i].dwBufferLength = bytes;
            ASSERT_EQ(waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }

    WaveOutFixture fixture;
    std::vector<uint8_t> data;
    std::vector<WAVEHDR> headers;
};

TEST_F(AlsaWaveOut, PositionAdvancesWithTheSamplesPlayedAndStopsAtTheEnd)
{
    for (const WAVEFORMATEX& f : {Pcm(44100, 16, 2), Pcm(22050, 8, 1)}) {
        const uint32_t rate = f.nSamplesPerSec; // packed: traced by value
        SCOPED_TRACE(rate);
        fixture.done.clear();
        HWAVEOUT device = nullptr;
        ASSERT_EQ(fixture.open(&device, f), MMSYSERR_NOERROR) << waveout::LastOpenError();
        prepare(device, 4, f.nAvgBytesPerSec / 10); // 0.4 s
        const auto start = Clock::now();
        for (auto& h : headers)
            ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
        uint64_t last = 0;
        bool advanced = false;
        while (Clock::now() - start < 6s) { // the server may take a second to start playing
            const uint64_t p = PositionBytes(device);
            ASSERT_NE(p, ~0ull);
            ASSERT_GE(p, last); // never backwards
            ASSERT_LE(p, data.size());
            // Never ahead of the time the server had to play it in.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            ASSERT_LE(p, (elapsed + 0.02) * f.nAvgBytesPerSec);
            advanced = advanced || (p > 0 && p < data.size());
            last = p;
            if (p == data.size())
                break;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(advanced);
        EXPECT_EQ(last, data.size());
        EXPECT_GE(Clock::now() - start, 350ms);
        EXPECT_EQ(fixture.doneCount(), 4u);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    }
}

TEST_F(AlsaWaveOut, ResetGivesEveryHeaderBackAndStartsThePositionAgain)
{
    HWAVEOUT device = nullptr;
    ASSERT_EQ(fixture.open(&device, Pcm(48000, 16, 2)), MMSYSERR_NOERROR) << waveout::LastOpenError();
    prepare(device, 8, 48000 * 4 / 2); // 4 s
    for (auto& h : headers)
        ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(PositionBytes(device), 0u);
    const auto start = Clock::now();
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(fixture.doneCount(), 8u);
    for (auto& h : headers)
        EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(PositionBytes(device), 0u);
    for (auto& h : headers)
        EXPECT_EQ(waveOutUnprepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(AlsaWaveOut, ADeviceThatCannotBeOpenedFailsAtOnceWithItsReason)
{
    setenv("KELDAR_AUDIO_OUT", "alsa:no_such_device", 1);
    HWAVEOUT device = nullptr;
    const auto start = Clock::now();
    EXPECT_NE(fixture.open(&device, Pcm(44100, 16, 2)), MMSYSERR_NOERROR);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(waveout::LastOpenError().find("no_such_device"), std::string::npos);
}

} // namespace
