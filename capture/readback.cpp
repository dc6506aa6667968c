// One reader thread per capture; the queue holds at most one entry per
// segment slot, so nothing grows while a capture runs.
#include "capture/readback.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/status_line.h"
#include "capture/capture_report.h"
#include "platform/kernel/checksum.h"
#include "platform/ui/ui.h"

std::atomic<bool> readBackOn{true};
std::atomic<bool> holdReadBackForTesting{false};

namespace {

struct Item {
    std::string file;
    std::string checksums; // the .md5 file it goes into
};

struct ReadBack {
    std::mutex lock;
    std::condition_variable wake;
    // Notified under `lock` by the writer once idle (ReadBackWriterIdle) and
    // by stopReader; the reader waits on it while it gives way.
    std::condition_variable writerIdle;
    std::deque<Item> queue;
    std::string reading; // the file being read, empty when none
    bool stop = false;
    bool running = false;
    std::thread reader;
    std::atomic<bool> abandon{false};
    // The capture is over and the user waits: no more giving way.
    std::atomic<bool> hurry{false};
    bool hurrying = false; // the reader thread's own
    std::atomic<uint64_t> done{0}, size{0};
    std::vector<std::string> failedFiles;
    std::atomic<bool> anyFailed{false};
    int readCount = 0;
};
ReadBack rb;
constexpr uint64_t ShowEveryUs = 200000;

std::string checksumFileOf(int disc)
{
    if (disc < 0 || disc >= MaxDiscs)
        return {};
    char path[PathLength];
    CopyField(path, app->discs[disc].path);
    std::string p = path;
    const size_t slash = p.rfind('/');
    const size_t dot = p.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        p.resize(dot);
    return p + ".md5";
}

void waitWhileHeld()
{
    while (holdReadBackForTesting && !rb.abandon)
        Sleep(2);
}

void readerLoop()
{
    SetCurrentThreadIdle();
    std::unique_lock<std::mutex> hold(rb.lock);
    for (;;) {
        rb.wake.wait(hold, [] { return rb.stop || !rb.queue.empty(); });
        if (rb.queue.empty() || rb.abandon)
            return;
        const Item item = rb.queue.front();
        rb.queue.pop_front();
        rb.reading = item.file;
        rb.done = 0;
        rb.size = 0;
        hold.unlock();
        waitWhileHeld();
        const FileChecksum sum = ChecksumFile(
            item.file, true,
            [](uint64_t done, uint64_t size) {
                rb.done = done;
                rb.size = size;
            },
            &rb.abandon,
            [] {
                waitWhileHeld();
                // The idle I/O class is not honoured by every scheduler, nor
                // by the disc behind a virtual machine's: while the writer
                // has buffers to write, the read-back waits for it.
                {
                    std::unique_lock<std::mutex> hold(rb.lock);
                    rb.writerIdle.wait(hold, [] { return app->stateFlags.Test(SF_WRITER_IDLE) || rb.abandon; });
                }
                if (rb.hurry && !rb.hurrying) {
                    rb.hurrying = true;
                    SetCurrentThreadNormal();
                }
            });
        const std::string name = FilePart(item.file);
        if (sum.ok) {
            if (AppendToFile(item.checksums, ChecksumLine(sum.hex, name)))
                ReportNote(name + " read back from the disc, " + std::to_string(sum.bytes) + " bytes, MD5 " + sum.hex);
            else
                ReportNote(name + " read back, MD5 " + sum.hex + ", but " + item.checksums +
                           " could not be written: " + std::strerror(static_cast<int>(GetLastError())));
        } else if (!sum.stopped) {
            ReportNote("read-back error: " + item.file + " could not be read back after " + std::to_string(sum.bytes) +
                       " bytes: " + std::strerror(static_cast<int>(sum.error)));
        }
        hold.lock();
        rb.reading.clear();
        if (sum.stopped) {
            rb.queue.push_front(item); // not verified
            return;
        }
        rb.readCount += 1;
        if (!sum.ok) {
            rb.failedFiles.push_back(name);
            rb.anyFailed = true;
        }
    }
}

void stopReader(bool abandon)
{
    {
        std::lock_guard<std::mutex> hold(rb.lock);
        rb.stop = true;
        if (abandon)
            rb.abandon = true;
        rb.wake.notify_one();
        rb.writerIdle.notify_all();
    }
    if (rb.reader.joinable())
        rb.reader.join();
    std::lock_guard<std::mutex> hold(rb.lock);
    rb.running = false;
}

} // namespace

void ReadBackWriterIdle()
{
    // Taken once: a reader that saw the writer busy is waiting by now, or
    // sees the idle flag when it looks.
    std::lock_guard<std::mutex> hold(rb.lock);
    rb.writerIdle.notify_all();
}

void ReadBackStart()
{
    if (rb.reader.joinable())
        stopReader(true);
    std::lock_guard<std::mutex> hold(rb.lock);
    rb.queue.clear();
    rb.failedFiles.clear();
    rb.anyFailed = false;
    rb.readCount = 0;
    rb.stop = false;
    rb.abandon = false;
    rb.hurry = false;
    rb.hurrying = false;
    if (!readBackOn)
        return;
    // The checksums of an earlier capture in these folders are no longer
    // those of the files there.
    for (int d = 0; d < app->discCount && d < MaxDiscs; ++d) {
        const std::string sums = checksumFileOf(d);
        if (!sums.empty())
            DeleteFile(sums.c_str());
    }
    rb.running = true;
    rb.reader = std::thread(readerLoop);
}

void ReadBackSegment(int n, const std::string& name)
{
    if (n < 0 || n >= SegmentCapacity)
        return;
    std::lock_guard<std::mutex> hold(rb.lock);
    if (!rb.running || rb.stop)
        return;
    rb.queue.push_back({name, checksumFileOf(app->segmentTable[n].disc)});
    rb.wake.notify_one();
}

void EndArchivalRecord()
{
    std::vector<std::string> notVerified;
    if (rb.running) {
        // The files left are read now, and may be stopped by ESC.
        bool stopped = false;
        WatchStopRequests(true);
        {
            std::lock_guard<std::mutex> hold(rb.lock);
            rb.stop = true;
            rb.hurry = true;
            rb.wake.notify_one();
        }
        std::string shown;
        uint64_t nextShown = MonotonicUs() + ShowEveryUs;
        for (;;) {
            std::string reading;
            size_t left = 0;
            {
                std::lock_guard<std::mutex> hold(rb.lock);
                reading = rb.reading;
                left = rb.queue.size();
            }
            if (reading.empty() && left == 0 && !rb.reader.joinable())
                break;
            if (reading.empty() && left == 0) {
                rb.reader.join();
                break;
            }
            // A read that ends at once shows nothing; a longer one its
            // progress, a few times a second.
            const uint64_t now = MonotonicUs();
            if (!reading.empty() && now >= nextShown) {
                nextShown = now + ShowEveryUs;
                const uint64_t size = rb.size, done = rb.done;
                char text[PathLength + 160];
                std::snprintf(text, sizeof text, "Verifying %s: %d %% (%zu more to read) - press ESC to stop",
                              FilePart(reading).c_str(), size ? static_cast<int>(done * 100 / size) : 0, left);
                // Drawing it is an event too, which ends the wait below.
                if (shown != text)
                    SetStatusText(text);
                shown = text;
            }
            if (PumpStopRequests(100000) || app->closeRequested) {
                stopped = true;
                break;
            }
        }
        WatchStopRequests(false);
        if (stopped)
            stopReader(true);
        else if (rb.reader.joinable())
            rb.reader.join();
        {
            std::lock_guard<std::mutex> hold(rb.lock);
            rb.running = false;
            for (const Item& item : rb.queue)
                notVerified.push_back(FilePart(item.file));
            for (const std::string& name : rb.failedFiles)
                notVerified.push_back(name + " (read error)");
            rb.queue.clear();
        }
        // With the read errors in it (ReadBackNotice).
        if (!shown.empty() || rb.anyFailed)
            ShowCaptureStatus(StatusKind::CaptureFinished);
    } else if (!readBackOn) {
        notVerified.push_back("(read-back off)");
    }
    ReportCaptureEnd(notVerified);
}

std::string ReadBackNotice()
{
    if (!rb.anyFailed)
        return {};
    std::lock_guard<std::mutex> hold(rb.lock);
    std::string text = ", read-back error:";
    for (const std::string& name : rb.failedFiles)
        text += " " + name;
    return text;
}

ReadBackState ReadBackProgress()
{
    std::lock_guard<std::mutex> hold(rb.lock);
    ReadBackState s;
    s.queued = static_cast<int>(rb.queue.size()) + (rb.reading.empty() ? 0 : 1);
    s.done = rb.readCount;
    s.failed = static_cast<int>(rb.failedFiles.size());
    return s;
}
