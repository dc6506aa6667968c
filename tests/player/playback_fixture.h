#pragma once
// Playback as a user meets it: a series of segment files written by the
// program's own segment writer, buffer pool and writer thread, with frames
// of the test-pattern generator (which burns in the frame number) and PCM
// sound, played from a real main window through the reader, the engine, the
// draw path and the null wave output. Every frame drawn is read back from
// the player window's pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui/main_window.h"
#include "capture/avi_segments.h"
#include "player/player_buffers.h"
#include "capture/writer_thread.h"
#include "player/playback_engine.h"
#include "platform/audio/wave_out_backend.h"
#include "platform/capture/capture_driver.h"
#include "platform/capture/testpattern/pattern_generator.h"
#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"
#include "series_writer.h"
#include "support/temp_dir.h"

// The frame number the test pattern burns in, read from a window's pixels
// at 1/1; -1 where no number can be read. The digits' shapes are learnt
// from the generator's own frames, so no font is copied here.
class FrameNumberReader {
public:
    explicit FrameNumberReader(int width, int height) : width_(width), height_(height)
    {
        scale_ = std::max(2, (height / 240) * 2);
        const int bandTop = height * 2 / 3, band = height - bandTop;
        const int gap = std::max(1, band / 20), markerH = std::max(4, band / 5);
        textY_ = bandTop + gap + markerH + gap;
        capture::PatternGenerator p;
        p.configure(capture::FCC_YUY2, width, height);
        std::vector<uint8_t> frame(p.frameBytes());
        // Frame numbers whose six digits hold every digit.
        for (uint64_t number : {12345u, 678900u}) {
            p.render(frame.data(), number, 0, false);
            char text[12];
            std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(number));
            for (int d = 0; d < 6; ++d)
                glyphs_[text[d] - '0'] = cell(d, [&](int x, int y) {
                    return frame[static_cast<size_t>(y) * width * 2 + static_cast<size_t>(x) * 2] > 128;
                });
        }
    }

    int read(HWND window) const
    {
        return read([&](int x, int y) { return GetPixel(window, x, y); });
    }

    // From any picture of the frame: `pixel` gives the colour at a point of
    // the frame (the caller maps it to where the frame is shown).
    int read(const std::function<COLORREF(int, int)>& pixel) const
    {
        int number = 0;
        for (int d = 0; d < 6; ++d) {
            const uint64_t c = cell(d, [&](int x, int y) {
                const COLORREF px = pixel(x, y);
                return px != 0xFFFFFFFFu && GetRValue(px) + GetGValue(px) + GetBValue(px) > 3 * 128;
            });
            int digit = -1;
            for (int g = 0; g < 10; ++g)
                if (glyphs_[g] == c)
                    digit = g;
            if (digit < 0)
                return -1;
            number = number * 10 + digit;
        }
        return number;
    }

private:
    // The 5 x 7 dots of digit d (after the '#'), sampled at their centres.
    uint64_t cell(int d, const std::function<bool(int, int)>& bright) const
    {
        uint64_t bits = 0;
        const int x0 = 2 * scale_ + (d + 1) * 6 * scale_;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                const int x = x0 + c * scale_ + scale_ / 2, y = textY_ + r * scale_ + scale_ / 2;
                bits = bits << 1 | (x < width_ && y < height_ && bright(x, y) ? 1 : 0);
            }
        return bits;
    }

    int width_, height_, scale_ = 2, textY_ = 0;
    uint64_t glyphs_[10] = {};
};

// A started main window (test-pattern device connected), the play list and
// the player's options; each frame drawn is read back.
class PlaybackTest : public ::testing::Test {
public:
    void SetUp() override { setenv("KELDAR_AUDIO_OUT", "null:keep=1", 1); }
    void TearDown() override
    {
        FrameShownObserver = nullptr;
        current = nullptr;
        delete window;
        app->mainWindow = nullptr;
        ResetAppState();
        setenv("KELDAR_AUDIO_OUT", "null", 1);
    }

    // Ends the main window, so the next play() starts a fresh one.
    void closeWindow()
    {
        delete window;
        window = nullptr;
        app->mainWindow = nullptr;
    }

    // Writing starts from a fresh app state: a main window still open would
    // lose its threads and semaphores to it, so it is ended first.
    void write(const SeriesSpec& s)
    {
        closeWindow();
        written = s;
        ASSERT_EQ(WriteSeries(dir.file("play.avi"), s, &series), "");
    }

    // Starts the main window and plays the series with PlaybackEngine
    // (menu command 102's work); `onFrame` runs after every frame drawn.
    // `before` runs once the main window has started.
    int play(uint32_t zoom = 0, int32_t offset = 0, std::function<void(int)> onFrame = {},
             const std::function<void()>& before = {})
    {
        char arg0[] = "keldar";
        char* argv[] = {arg0, nullptr};
        window = CreateMainWindow(1, argv);
        if (before)
            before();
        app->playFileCount = static_cast<int32_t>(series.paths.size());
        for (size_t n = 0; n < series.paths.size(); ++n)
            CopyField(app->playList[n].path, series.paths[n].c_str());
        app->playerFlags = zoom;
        app->audioOffsetFrames = offset;
        reader = std::make_unique<FrameNumberReader>(written.width, written.height);
        frameHook = std::move(onFrame);
        current = this;
        FrameShownObserver = [](const VideoBlock*) {
            const int n = current->reader->read(app->playerWindow);
            current->shown.push_back(n);
            if (current->frameHook)
                current->frameHook(n);
        };
        waveout::TakeNullDelivered();
        const int result = PlaybackEngine();
        delivered = waveout::TakeNullDelivered();
        return result;
    }

    std::vector<std::string> summaries()
    {
        std::vector<std::string> out;
        for (const auto& m : responder->messages)
            if (m.caption == "Playback summary")
                out.push_back(m.text);
        return out;
    }

    // The summary of a playback that reached its end.
    static inline const std::vector<std::string> PlayedFine{"All files played back fine"};

    // 0, 1, ..., n-1.
    static std::vector<int> upTo(int n)
    {
        std::vector<int> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = i;
        return v;
    }

    static inline PlaybackTest* current = nullptr;
    TempDir dir;
    SeriesSpec written;
    WrittenSeries series;
    ScopedResponder responder;
    MainWindow* window = nullptr;
    std::unique_ptr<FrameNumberReader> reader;
    std::function<void(int)> frameHook;
    std::vector<int> shown;
    std::vector<bool> timerSeen;
    // The screenshot test's.
    std::string shotName;
    std::string* shotPathOut = nullptr;
    std::string lastShot() const { return shotPathOut ? *shotPathOut : std::string(); }
    int shownAtShot = -1, readFromShot = -2;
    std::vector<uint8_t> delivered;
};
