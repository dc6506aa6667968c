// Sound input through ALSA, reached through a PulseAudio server with a null
// sink that this test starts for itself (its monitor source records
// silence). Where no server can be started the tests are skipped.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "capture_recorder.h"
#include "fake_v4l2.h"
#include "platform/capture/alsa_input.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/capture_registry.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

using namespace capture;

namespace {

constexpr char Capture[] = "capture";
using AlsaCapture = SoundServerTest<Capture>;

TEST_F(AlsaCapture, ReadsExactlyTheBlocksAskedForInEachFormat)
{
    const WAVEFORMATEX formats[] = {MakePcmFormat(44100, 16, 2), MakePcmFormat(8000, 8, 1),
                                    MakePcmFormat(48000, 16, 1)};
    for (const WAVEFORMATEX& f : formats) {
        const uint32_t rate = f.nSamplesPerSec; // a copy: the record is packed
        SCOPED_TRACE(rate);
        AlsaInput input;
        std::string error;
        ASSERT_TRUE(input.open("default", f, error)) << error;
        const uint32_t frames = f.nSamplesPerSec / 5; // 0.2 s
        std::vector<uint8_t> buffer(frames * f.nBlockAlign, 0x55);
        std::atomic<bool> stop{false};
        ASSERT_EQ(input.read(buffer.data(), frames, stop, error), static_cast<long>(frames)) << error;
        // The null sink's monitor records silence.
        EXPECT_EQ(input.overruns(), 0u);
        const uint8_t silence = f.wBitsPerSample == 8 ? 0x80 : 0x00;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), silence), static_cast<long>(buffer.size()));
    }
}

TEST_F(AlsaCapture, AStopRequestEndsAReadEarly)
{
    AlsaInput input;
    std::string error;
    ASSERT_TRUE(input.open("default", MakePcmFormat(44100, 16, 2), error)) << error;
    std::vector<uint8_t> buffer(44100 * 4 * 60);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    const long got = input.read(buffer.data(), 44100 * 60, stop, error); // a minute, if nobody stopped it
    stopper.join();
    EXPECT_GE(got, 0);
    EXPECT_LT(got, 44100 * 30);
}

TEST_F(AlsaCapture, AV4l2SequenceTakesItsSoundFromAlsa)
{
    FakeV4l2 device;
    RestoreDefaultDrivers();
    HWND window = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, 320, 240, nullptr, 0);
    char name[80];
    ASSERT_TRUE(capGetDriverDescription(0, name, sizeof name, nullptr, 0));
    ASSERT_TRUE(capDriverConnect(window, 0));
    CaptureRecorder recorder;
    recorder.install(window);
    ASSERT_TRUE(SetAudioFormat(window, 44100, 16, 2));
    SetSequence(window, 20000, true, 0, 1);

    ASSERT_TRUE(capCaptureSequenceNoFile(window)) << recorder.statusText(IDS_CAP_DEVICE_ERROR);
    EXPECT_EQ(recorder.frames.size(), 50u);
    EXPECT_EQ(recorder.audio.size(), 44100u * 4); // one second, to the sample
    for (size_t i = 0; i + 1 < recorder.audioBuffers.size(); ++i)
        ASSERT_EQ(recorder.audioBuffers[i], 17640u); // a tenth of a second each
    EXPECT_FALSE(recorder.hasStatus(IDS_CAP_DEVICE_ERROR));

    capDriverDisconnect(window);
    DestroyWindow(window);
    RestoreDefaultDrivers();
}

} // namespace
