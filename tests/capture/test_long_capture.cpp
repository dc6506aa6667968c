// A day of stream time through the real program, as fast as the test
// pattern goes: more chunks than the capture index holds at once, so the
// index goes round again and again as segments are finished. Every segment
// is finished and read by ffprobe, all of the day is in the files, and
// picture and sound are still together at the last mark. And a capture
// that fills all 100 segment files ends there by itself.
//
// The pictures are made small (16x12, from the test pattern's 160x120) and
// the sound 8-bit mono, and the finished segments give their data blocks
// back to the file system as the capture goes on (their sizes, headers and
// indexes stay): a day is then about 5 GB of writes and little disc.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "app/device.h"
#include "support/sync_measure.h"
#include "tests/capture/recording_fixture.h"

namespace {

constexpr int BigWidth = 160, BigHeight = 120, Shrink = 10;
constexpr int SmallWidth = BigWidth / Shrink, SmallHeight = BigHeight / Shrink;

// The test pattern seen through a smaller picture: every tenth pixel pair
// of every tenth row, so the flash frames stay white and the colour bars
// keep their places.
class SmallPictureDriver : public capture::CaptureDriver, private capture::StreamSink {
public:
    SmallPictureDriver()
    {
        inner_->setVideoFormat(capture::MakeVideoHeader(YUY2, BigWidth, BigHeight), sizeof(BITMAPINFOHEADER));
        for (auto& b : big_)
            free_.push_back(b.data());
    }

    capture::DriverCaps caps() const override { return {false, false, false, false}; }
    std::vector<uint8_t> videoFormat() const override
    {
        const BITMAPINFOHEADER h = capture::MakeVideoHeader(YUY2, SmallWidth, SmallHeight);
        std::vector<uint8_t> f(sizeof h);
        std::memcpy(f.data(), &h, sizeof h);
        return f;
    }
    bool setVideoFormat(const BITMAPINFOHEADER& f, uint32_t) override
    {
        return f.biCompression == YUY2 && f.biWidth == SmallWidth && f.biHeight == SmallHeight;
    }
    WAVEFORMATEX audioFormat() const override { return inner_->audioFormat(); }
    bool setAudioFormat(const WAVEFORMATEX& f) override { return inner_->setAudioFormat(f); }
    bool hasAudio() const override { return true; }
    bool previewFrame(std::vector<uint8_t>&, std::string&) override { return false; }
    void stopPreview() override {}
    bool startStream(const capture::StreamRequest& r, capture::StreamSink* sink, std::string& error) override
    {
        outer_ = sink;
        return inner_->startStream(r, this, error);
    }
    void stopStream() override { inner_->stopStream(); }
    bool sourceDialog(QWidget*) override { return false; }
    bool formatDialog(QWidget*) override { return false; }

private:
    uint8_t* acquireVideo(bool wait) override
    {
        uint8_t* small = outer_->acquireVideo(wait);
        if (!small)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t* b = free_.back();
        free_.pop_back();
        lent_[b] = small;
        return b;
    }
    void commitVideo(uint8_t* buffer, uint32_t, uint64_t timeUs, bool keyFrame) override
    {
        uint8_t* small = giveBack(buffer);
        for (int y = 0; y < SmallHeight; ++y)
            for (int x = 0; x < SmallWidth; x += 2)
                std::memcpy(small + (y * SmallWidth + x) * 2, buffer + (y * Shrink * BigWidth + x * Shrink) * 2, 4);
        outer_->commitVideo(small, SmallWidth * SmallHeight * 2, timeUs, keyFrame);
    }
    void releaseVideo(uint8_t* buffer) override { outer_->releaseVideo(giveBack(buffer)); }
    void frameDropped() override { outer_->frameDropped(); }
    uint8_t* acquireAudio(bool wait) override { return outer_->acquireAudio(wait); }
    void commitAudio(uint8_t* b, uint32_t n, uint64_t t) override { outer_->commitAudio(b, n, t); }
    void releaseAudio(uint8_t* b) override { outer_->releaseAudio(b); }
    void audioDropped(uint32_t samples) override { outer_->audioDropped(samples); }
    void finish(const std::string& error) override { outer_->finish(error); }
    bool stopping() const override { return outer_->stopping(); }

    uint8_t* giveBack(uint8_t* big)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint8_t* small = lent_[big];
        lent_.erase(big);
        free_.push_back(big);
        return small;
    }

    std::unique_ptr<capture::CaptureDriver> inner_ = capture::OpenTestPattern();
    capture::StreamSink* outer_ = nullptr;
    // More than the window ever lends at once (it keeps at most 32 frames).
    std::array<std::array<uint8_t, BigWidth * BigHeight * 2>, 40> big_{};
    std::mutex mutex_;
    std::vector<uint8_t*> free_;
    std::map<uint8_t*, uint8_t*> lent_;
};

class LongCapture : public Recording {
protected:
    void SetUp() override
    {
        Recording::SetUp();
        small_ = std::make_unique<capture::ScopedDriverTable>(std::map<unsigned, capture::DriverEntry>{
            {0,
             {"Small test pattern", [] { return std::unique_ptr<capture::CaptureDriver>(new SmallPictureDriver); }}}});
        ASSERT_EQ(ConnectDevice(0, false), 0);
    }
    void TearDown() override
    {
        SetWriteObserver(nullptr);
        Recording::TearDown();
        small_.reset();
    }
    std::unique_ptr<capture::ScopedDriverTable> small_;
};

uint32_t Le32At(const std::string& file, int64_t at)
{
    uint32_t v = 0;
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        if (pread(fd, &v, 4, at) != 4)
            v = 0;
        close(fd);
    }
    return v;
}

// A finished segment as its header and index chunk tell it, without
// reading its data: sizes, frame count, and an idx1 entry per chunk after
// the movi data.
void ExpectIndexed(const std::string& file, const SegmentSlot& s)
{
    SCOPED_TRACE(file);
    const uint64_t size = std::filesystem::file_size(file);
    ASSERT_EQ(size, s.filePos);
    EXPECT_EQ(Le32At(file, 4), size - 8);
    EXPECT_EQ(Le32At(file, 48), s.videoChunks);
    const int64_t moviEnd = 2044 + int64_t{Le32At(file, 2040)};
    EXPECT_EQ(Le32At(file, moviEnd), FourCC("idx1"));
    EXPECT_EQ(Le32At(file, moviEnd + 4), 16 * (s.videoChunks + s.audioChunks));
    EXPECT_EQ(moviEnd + 8 + 16 * (s.videoChunks + s.audioChunks), int64_t(size));
}

} // namespace

TEST_F(LongCapture, ADayOfStreamTimeGoesRoundTheIndexAndEveryFileIsFinished)
{
    // 29.97 fps, the rate of NTSC tapes: the files state it as 2997/100,
    // which the device's 33367 microseconds only come near, so a day of it
    // shows whether the correction holds the sync in the file's own time.
    constexpr uint32_t Period = 33367, Rate = 48000;
    constexpr double FilePeriod = 1e6 * 100 / 2997;
    constexpr uint32_t Seconds = 24 * 3600;
    CAPTUREPARMS p;
    capCaptureGetSetup(app->captureWindow, &p, 96);
    p.dwRequestMicroSecPerFrame = Period;
    p.fLimitEnabled = true;
    p.wTimeLimit = Seconds;
    capCaptureSetSetup(app->captureWindow, &p, 96);
    BITMAPINFO f{};
    f.bmiHeader = capture::MakeVideoHeader(YUY2, SmallWidth, SmallHeight);
    ASSERT_TRUE(capSetVideoFormat(app->captureWindow, &f, sizeof(BITMAPINFOHEADER)));
    sound(Rate, 8, 1);
    fileSize(100);

    const std::vector<std::string> names = seriesNames();
    bool punches = false;
    ASSERT_NO_FATAL_FAILURE(probeHolePunching(punches));
    if (!punches)
        GTEST_SKIP() << "the file system cannot give blocks back; the capture would take 5 GB of disc";
    // The writer has finished every segment two below the one it writes:
    // their chunks go, but for the first ones, which ffprobe looks at.
    punchFinishedSegments([](const std::string& file) {
        const int64_t moviEnd = 2044 + int64_t{Le32At(file, 2040)};
        return std::pair<int64_t, int64_t>{1 << 16, moviEnd - (1 << 16)};
    });
    capture();
    SetWriteObserver(nullptr);
    ASSERT_EQ(responder->texts(), std::vector<std::string>{"Do you want to start the capture?"});
    ASSERT_FALSE(app->stateFlags.Test(SF_ERROR));
    EXPECT_GT(app->capture.indexRecords, uint64_t{IndexRecordCapacity}) << "more chunks than the index holds at once";
    ASSERT_GE(app->capture.currentSegment, 2);
    ASSERT_LT(app->capture.currentSegment, SegmentCapacity);

    // Every segment finished: its header counts its chunks and its idx1
    // follows the movi data; ffprobe reads it.
    uint64_t frames = 0, samples = 0, framesBefore = 0, samplesBefore = 0;
    const int last = app->capture.currentSegment;
    for (int n = 0; n <= last; ++n) {
        SCOPED_TRACE(names[n]);
        const SegmentSlot& s = app->capture.segmentTable[n];
        ExpectIndexed(names[n], s);
        EXPECT_EQ(RunCommand("ffprobe -v error '" + names[n] + "' 2>&1"), "");
        if (n == last - 1) {
            framesBefore = frames;
            samplesBefore = samples;
        }
        frames += s.videoChunks;
        samples += s.audioBytes;
    }
    EXPECT_EQ(frames, app->capture.frameCount);
    // All of the day is there: its sound to the last buffer, its frames
    // along with it.
    EXPECT_NEAR(double(samples), double(Seconds) * Rate, Rate / 10.0 + 1);
    EXPECT_NEAR(double(frames) * FilePeriod, Seconds * 1e6, 2.0 * FilePeriod) << frames << " frames";
    EXPECT_NE(std::string(app->layout.statusText).find("time: 2"), std::string::npos) << app->layout.statusText;

    // The last mark, in the last two segments (which kept their data), with
    // what the segments before them hold of picture and sound.
    SyncReport r;
    std::string error;
    ASSERT_TRUE(MeasureSync({names[last - 1], names[last]}, r, error)) << error;
    const SyncMark* mark = nullptr;
    for (const SyncMark& m : r.marks)
        if (m.paired)
            mark = &m;
    ASSERT_NE(mark, nullptr);
    const double before = samplesBefore * 1e6 / Rate - framesBefore * r.framePeriodUs;
    const double offset = mark->offsetUs + before;
    std::printf("%llu frames, %llu samples, %llu index records in %d segments; last mark at %.3f s: %.3f ms\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(samples),
                static_cast<unsigned long long>(app->capture.indexRecords), last + 1,
                (mark->audioUs + samplesBefore * 1e6 / Rate) / 1e6, offset / 1000);
    EXPECT_LT(std::fabs(offset), r.framePeriodUs / 2);
}

// Segments of a few frames: the capture reaches the hundredth file within
// seconds of stream time, stops there without waiting for ESC, says so,
// and every file is finished.
TEST_F(Recording, ACaptureThatFillsAllHundredFilesEndsByItselfWithEveryFileFinished)
{
    for (const uint32_t rate : {48000u, 0u}) {
        SCOPED_TRACE(rate);
        TempDir here;
        disc(0, here.file("cap.avi"), 0);
        app->stateFlags.Clear(SF_AUDIO);
        video(40000, 120); // the limit only ends a capture that would not stop
        if (rate)
            sound(rate, 16, 2);
        app->stateFlags.Set(SF_RESUME); // no question to restart: there is no file left
        fileSize(50);
        app->settings.segmentDataLimit = 200 << 10; // five frames a file
        responder->clear();
        capture();
        EXPECT_EQ(responder->texts(),
                  (std::vector<std::string>{"Do you want to start the capture?", SegmentsUsedUpMessage}));
        EXPECT_EQ(responder->captions().back(), "maximum reached");
        ASSERT_EQ(app->capture.lastPlannedSegment, SegmentCapacity - 1);
        uint64_t frames = 0;
        for (int n = 0; n < SegmentCapacity; ++n) {
            ExpectIndexed(segment(n), app->capture.segmentTable[n]);
            frames += app->capture.segmentTable[n].videoChunks;
        }
        ExpectFinished(segment(SegmentCapacity - 1));
        EXPECT_EQ(frames, app->capture.frameCount);
        EXPECT_LT(frames, 120u * 25) << "it ended before the time limit";
    }
}
