// The report's lines reach the disc through a thread of its own, so a
// callback that notes an event never waits for the file system; each line
// is appended and flushed as it comes, so a crash loses none that was
// handed over. Its figures of the files are read from the files.
#include "capture/capture_report.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/status_line.h"
#include "capture/drift_correction.h"
#include "capture/segment_figures.h"
#include "capture/writer_thread.h"
#include "platform/codec/vfw.h"
#include "platform/kernel/checksum.h"
#include "platform/riff.h"
#include "version.h"

namespace {

// Divides the facts from the events. rewrite and CompleteReportAfterRepair find it by a newline
// followed by this text, so the facts before it must end in a newline, and changing it leaves
// older reports unrecognised.
constexpr const char* EventsLine = "events:\n";
// A run of events ends after this much stream time without one of its
// kind, and is written at the latest once it spans the second figure.
constexpr double RunGap = 30e6, RunSpan = 60e6;

// The events of one kind gathered for a single line: where the first and last lay, the sum of
// their amounts, how many there were, and the range of sync errors they saw.
struct Run {
    bool open = false;
    double firstTime = 0, lastTime = 0;
    uint32_t firstFrame = 0, lastFrame = 0;
    uint64_t amount = 0;
    uint32_t count = 0;
    double errorLow = 0, errorHigh = 0;
};

// Shared by the capture thread, the line writer and whichever threads call ReportNote. The lock
// guards the queue and the flags; runs and totals are used without it and must stay on the capture
// thread.
struct Report {
    std::string path;
    std::string startFacts;
    Run runs[static_cast<int>(ReportKind::Count)];
    uint64_t totals[static_cast<int>(ReportKind::Count)] = {};
    // Taken at the start of the capture and handed back in outcomeText, so that a message from
    // before this capture is not given as its outcome.
    uint64_t errorMark = 0;
    // The line writer.
    std::mutex lock;
    std::condition_variable wake;
    // Whole lines, each with its newline, in the order they are to stand in the file.
    std::vector<std::string> queued;
    bool stop = false;
    bool failed = false;
    std::thread writer;
    // Lines are accepted only while this is set. queueLine drops the others, so events and notes
    // outside a capture, or after a report that could not be created, do nothing.
    bool open = false;
};
Report report;

// Rounds to the nearest millisecond and shows a negative time as zero: 3723004500 microseconds
// become 3723005 ms, written 01:02:03.005. The leading zeros matter, since inTimeOrder compares
// these times as text.
std::string timeText(double microseconds)
{
    const uint64_t ms = static_cast<uint64_t>(std::max(0.0, microseconds) / 1000 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

std::string clockText(time_t when)
{
    char local[64], utc[64];
    struct tm l {
    }, u{};
    // The forms that fill a caller's struct are used because ReportNote may run on any thread, and
    // the plain ones share one static result.
    localtime_r(&when, &l);
    gmtime_r(&when, &u);
    std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S %z", &l);
    std::strftime(utc, sizeof utc, "%Y-%m-%d %H:%M:%S", &u);
    return std::string(local) + " local, " + utc + " UTC";
}

std::string fourcc(uint32_t code)
{
    // BI_RGB is zero, which would come out below as an empty name.
    if (code == BI_RGB)
        return "RGB";
    char name[5] = {};
    // The bytes are taken in memory order, so on a little-endian machine the lowest byte is the
    // first letter: 0x47504A4D gives MJPG. The fifth byte stays zero and ends the text.
    std::memcpy(name, &code, 4);
    for (char& c : name)
        if (c && (c < 32 || c > 126))
            c = '?';
    return name;
}

std::string videoFormatText()
{
    std::string text;
    if (const BITMAPINFO* f = app->captureVideoFormat) {
        const BITMAPINFOHEADER& h = f->bmiHeader;
        // A negative height marks a picture stored top row first; the report gives the size
        // without the sign.
        text = std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight < 0 ? -h.biHeight : h.biHeight) + " " +
               fourcc(h.biCompression) + " " + std::to_string(h.biBitCount) + " bit";
    } else {
        text = "unknown";
    }
    char rate[96];
    const double period = app->framePeriod;
    // A period of zero would divide by zero, so it is shown as a rate of 0. A period of 33367
    // gives 29.970 frames per second.
    std::snprintf(rate, sizeof rate, ", %.3f frames per second (%.0f microseconds per frame)",
                  period > 0 ? 1e6 / period : 0.0, period);
    return text + rate;
}

std::string compressorText()
{
    const COMPVARS& c = app->compressor;
    if (!c.hic)
        return "none (uncompressed frames)";
    ICINFO info;
    std::string name = fourcc(c.fccHandler);
    // info is not initialised, so its description may be looked at only after the codec has
    // answered with a size above zero. strnlen keeps the read inside the field even if it has no
    // terminator.
    if (ICSendMessage(c.hic, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), sizeof info) > 0 && info.szDescription[0])
        name += " (" + std::string(info.szDescription, strnlen(info.szDescription, sizeof info.szDescription)) + ")";
    name += ", quality " + (c.lQ == ICQUALITY_DEFAULT ? std::string("default") : std::to_string(c.lQ));
    // A key frame setting of zero reads "key frame every segment", and a data rate of zero "any".
    name += ", key frame every " + (c.lKey ? std::to_string(c.lKey) + " frames" : std::string("segment"));
    name += ", data rate " + (c.lDataRate ? std::to_string(c.lDataRate) + " KB/s" : std::string("any"));
    name += ", state " + std::to_string(c.cbState > 0 ? c.cbState : 0) + " bytes";
    if (c.lpState && c.cbState > 0) {
        static const char digits[] = "0123456789abcdef";
        name += " ";
        const uint8_t* s = static_cast<const uint8_t*>(c.lpState);
        // Two hex digits per byte, for 256 bytes at most. The full size stands before them, so a
        // state of 300 bytes shows as "300 bytes" with 512 digits and can be seen to be cut.
        for (int i = 0; i < std::min(c.cbState, 256); ++i) {
            name += digits[s[i] >> 4];
            name += digits[s[i] & 15];
        }
    }
    return name;
}

std::string soundFormatText()
{
    // The sound flag decides as well as the format: a format may still be set while the capture
    // runs without sound.
    if (!app->stateFlags.Test(SF_AUDIO) || !app->waveFormat)
        return "none";
    const WAVEFORMATEX& w = *app->waveFormat;
    return std::to_string(w.nSamplesPerSec) + " Hz, " + std::to_string(w.wBitsPerSample) + " bit, " +
           (w.nChannels == 1   ? std::string("mono")
            : w.nChannels == 2 ? std::string("stereo")
                               : std::to_string(w.nChannels) + " channels") +
           (w.wFormatTag == WAVE_FORMAT_PCM ? ", PCM" : ", format " + std::to_string(w.wFormatTag));
}

void writerLoop()
{
    std::unique_lock<std::mutex> hold(report.lock);
    for (;;) {
        // The condition is checked before sleeping too, so a line or a stop that came while the
        // file was being written is not missed.
        report.wake.wait(hold, [] { return report.stop || !report.queued.empty(); });
        // Stop alone does not end the thread; the queue must be empty as well. This is what lets
        // stopWriter promise that lines queued before it reach the file.
        if (report.queued.empty() && report.stop)
            return;
        std::string text;
        for (const std::string& line : report.queued)
            text += line;
        // Cleared before the lock is released, so lines that arrive during the append stay queued
        // for the next round instead of being wiped.
        report.queued.clear();
        const std::string path = report.path;
        // The disc is written without the lock. Holding it here would make queueLine, and with it
        // the capture callbacks, wait for the file system.
        hold.unlock();
        const bool ok = AppendToFile(path, text);
        hold.lock();
        report.failed = report.failed || !ok;
    }
}

// The one way into the file while the capture runs, callable from any thread. It takes the lock
// just long enough to add the line.
void queueLine(std::string line)
{
    std::lock_guard<std::mutex> hold(report.lock);
    if (!report.open)
        return;
    report.queued.push_back(std::move(line));
    report.wake.notify_one();
}

// Waits until every line handed over is in the file, and ends the thread.
void stopWriter()
{
    {
        std::lock_guard<std::mutex> hold(report.lock);
        report.stop = true;
        report.wake.notify_one();
    }
    // Joined with the lock released: the writer needs it to take the last lines and to see the
    // stop, so joining inside the block above would hang.
    if (report.writer.joinable())
        report.writer.join();
    std::lock_guard<std::mutex> hold(report.lock);
    // A stop left set would make the next capture's writer leave as soon as its queue was empty.
    report.stop = false;
    report.open = false;
}

std::string plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The sign is printed for positive values too, since it tells which is ahead: 12340 microseconds
// give "+12.3 ms", the sound ahead of the picture.
std::string errorMs(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f ms", us / 1000);
    return text;
}

// Begins with the time of the first event, the digit and first word by which inTimeOrder sorts.
// Two losses of 3 frames in all read like "00:00:05.000 frame 150: 3 frames lost by the device, 2
// times up to 00:00:12.000 frame 360".
std::string runLine(ReportKind kind, const Run& r)
{
    std::string what;
    switch (kind) {
    case ReportKind::FramesInserted:
        what = plural(r.amount, "empty frame", "empty frames") + " inserted by the drift correction";
        break;
    case ReportKind::FramesRemoved:
        what = plural(r.amount, "frame", "frames") + " removed by the drift correction";
        break;
    case ReportKind::FramesLost: what = plural(r.amount, "frame", "frames") + " lost by the device"; break;
    case ReportKind::SoundLost: {
        what = plural(r.amount, "sample", "samples") + " of sound lost by the device";
        const uint32_t rate = app->waveFormat ? app->waveFormat->nSamplesPerSec : 0;
        // Without a known sample rate the duration is left out. At 44100 Hz, 441 lost samples give
        // "(10.0 ms)".
        if (rate) {
            char ms[32];
            std::snprintf(ms, sizeof ms, " (%.1f ms)", r.amount * 1000.0 / rate);
            what += ms;
        }
        break;
    }
    case ReportKind::SignalLost: what = "signal lost, the capture paused"; break;
    case ReportKind::Resumed: what = "the capture resumed"; break;
    default: break;
    }
    std::string line = timeText(r.firstTime) + " frame " + std::to_string(r.firstFrame) + ": " + what;
    if (r.count > 1)
        line += ", " + std::to_string(r.count) + " times up to " + timeText(r.lastTime) + " frame " +
                std::to_string(r.lastFrame);
    if (kind == ReportKind::FramesInserted || kind == ReportKind::FramesRemoved) {
        // With a single event the lowest and highest error are the same, so one figure is enough.
        line += ", sync error " + errorMs(r.errorLow);
        if (r.count > 1)
            line += " to " + errorMs(r.errorHigh);
    }
    return line + "\n";
}

void closeRun(int k)
{
    Run& r = report.runs[k];
    if (!r.open)
        return;
    queueLine(runLine(static_cast<ReportKind>(k), r));
    // Emptied after its line is queued, so the next event of this kind starts a new run. The
    // totals are kept apart and are not affected.
    r = Run{};
}

// Runs that have ended by `now` are written.
void closeRunsBefore(double now)
{
    // There is no timer behind this: it runs when an event of any kind arrives, and so also ends
    // quiet runs of other kinds. Those still open when the capture ends are closed by
    // ReportCaptureEnd.
    for (int k = 0; k < static_cast<int>(ReportKind::Count); ++k) {
        const Run& r = report.runs[k];
        if (r.open && (now - r.lastTime > RunGap || now - r.firstTime >= RunSpan))
            closeRun(k);
    }
}

std::string stemOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

// A file that cannot be opened gives an empty text, as an empty file does. The limit is checked
// before each chunk is added, so the result can pass it by part of a chunk.
std::string readWhole(const std::string& path, uint64_t limit)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < limit)
        text.append(chunk, n);
    std::fclose(f);
    return text;
}

// The facts of the files, and the totals over them.
std::string segmentFacts(const std::vector<std::string>& files, const std::vector<std::string>& notVerified,
                         bool readBackRan)
{
    std::string text;
    SegmentFigures total;
    uint32_t finished = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // The figures come from the file on disc and not from the capture's counters, so the same
        // code serves after a normal end and after a repair.
        const SegmentFigures f = ReadSegmentFigures(files[i]);
        char n[24];
        std::snprintf(n, sizeof n, "%02zu", i);
        // An unreadable file gets its line and counts in the number of segments below, but adds
        // nothing to the finished count or the totals.
        if (!f.readable) {
            text += std::string("segment ") + n + ": " + files[i] + ", could not be read\n";
            continue;
        }
        text += std::string("segment ") + n + ": " + files[i] + ", " + plural(f.frames, "frame", "frames") + ", " +
                plural(f.emptyFrames, "empty frame", "empty frames") + ", " +
                plural(f.samples, "sound sample", "sound samples") + ", " + plural(f.bytes, "byte", "bytes") + ", " +
                (f.finished ? "finished" : "not finished") + "\n";
        finished += f.finished ? 1 : 0;
        total.frames += f.frames;
        total.emptyFrames += f.emptyFrames;
        total.samples += f.samples;
        total.bytes += f.bytes;
    }
    text += "segments: " + std::to_string(files.size()) + ", " + std::to_string(finished) + " finished\n";
    text += "total frames: " + std::to_string(total.frames) + "\n";
    text += "total empty frames: " + std::to_string(total.emptyFrames) + "\n";
    text += "total sound samples: " + std::to_string(total.samples) + "\n";
    text += "total bytes: " + std::to_string(total.bytes) + "\n";
    // After a start-up repair no read-back took place, so the report then says nothing about
    // checksums.
    if (readBackRan) {
        if (notVerified.empty()) {
            text += "read-back: every finished file read back, its checksum in the .md5 file of its folder\n";
        } else {
            text += "not verified:";
            for (const std::string& name : notVerified)
                text += " " + name;
            text += "\n";
        }
    }
    return text;
}

// A run is written when it ends, so the lines of several kinds come a
// little out of order: the whole report has them by stream time, and the
// notes (which have none) after them, each in the order written.
std::string inTimeOrder(const std::string& events)
{
    std::vector<std::string> timed, notes;
    size_t at = 0;
    while (at < events.size()) {
        size_t end = events.find('\n', at);
        // The last line may lack its newline when a crash cut it off; it is then taken up to the
        // end of the text.
        end = end == std::string::npos ? events.size() : end + 1;
        std::string line = events.substr(at, end - at);
        at = end;
        (IsDigit(line[0]) ? timed : notes).push_back(std::move(line));
    }
    // Stream times are written with fixed digits: as text they sort as times.
    std::stable_sort(timed.begin(), timed.end(), [](const std::string& a, const std::string& b) {
        // Only the first word, the time, is compared. The sort is stable, so events with the same
        // time keep the order they were written in.
        return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
    });
    std::string text;
    for (const std::string& line : timed)
        text += line;
    for (const std::string& line : notes)
        text += line;
    return text;
}

// Rewrites the report whole: the facts, then the events it held. Where
// there is no room for a second copy (the disc the capture filled), the
// facts of the end are appended after the events instead.
void rewrite(const std::string& path, const std::string& facts, const std::string& endFacts)
{
    const std::string old = readWhole(path, 64u << 20);
    std::string events;
    // The newline in front makes sure that a whole line is matched, not the same word at the end
    // of some fact.
    const size_t at = old.find(std::string("\n") + EventsLine);
    if (at != std::string::npos)
        events = inTimeOrder(old.substr(at + 1 + std::strlen(EventsLine)));
    ReplacementFile f;
    const std::string text = facts + endFacts + EventsLine + events;
    uint32_t written = 0;
    if (CreateReplacementFile(path.c_str(), &f)) {
        // A write can succeed with fewer bytes than asked, so the count is compared as well; a
        // short report must not take the place of the complete old one.
        if (WriteFile(f.handle, text.data(), static_cast<uint32_t>(text.size()), &written) && written == text.size() &&
            CommitReplacementFile(&f))
            return;
        AbandonReplacementFile(&f);
    }
    // The old report with its events is still in place here. "outcome:" is the second line of
    // these facts, so a newline precedes it and CompleteReportAfterRepair recognises the report as
    // completed.
    AppendToFile(path, endFacts);
}

// The first cause that fits wins, so the order matters: a fault comes before a closed window, that
// before the end of the plan, then the time limit, and ESC is what remains.
std::string outcomeText()
{
    const std::string fault = ErrorMessageShownSince(&report.errorMark);
    std::string text;
    // A message may have several lines, but the report holds one fact per line, so line breaks
    // become spaces.
    for (char c : fault)
        text += c == '\r' || c == '\n' ? ' ' : c;
    if (WriterFailed(nullptr) || app->stateFlags.Test(SF_ERROR))
        return "stopped by a fault: " + (text.empty() ? std::string("A fatal error occured!") : text);
    if (app->closeRequested)
        return "ended by closing the window or a signal to end the program";
    const int s = app->currentSegment;
    // The range is tested first, since the segment number is then used as an index into the table.
    if (s < 0 || s > SegmentCapacity || app->segmentTable[s].disc < 0)
        return "the discs were full, ended by ESC";
    const CAPTUREPARMS& p = app->captureParms;
    // The video clock may fall up to a second short of the limit: with a limit of 60 seconds, a
    // capture that stopped at 59 counts as ended by it.
    if (p.fLimitEnabled && app->videoClock + 1e6 >= p.wTimeLimit * 1e6)
        return "ended by the time limit of " + std::to_string(p.wTimeLimit) + " seconds";
    if (!text.empty())
        return "ended by ESC, after the message: " + text;
    return "ended by ESC";
}

} // namespace

// /v/clip.avi gives /v/clip.report.txt.
std::string ReportPathOf(const std::string& captureFile) { return stemOf(captureFile) + ".report.txt"; }

void ReportCaptureStart()
{
    // A capture that never reached ReportCaptureEnd leaves its thread running. Assigning a new
    // thread over a joinable one would end the program, so it is stopped first.
    if (report.writer.joinable())
        stopWriter();
    for (Run& r : report.runs)
        r = Run{};
    for (uint64_t& t : report.totals)
        t = 0;
    report.errorMark = 0;
    // The message itself is not wanted here; the call is made for the mark it is given.
    ErrorMessageShownSince(&report.errorMark);
    char first[PathLength];
    CopyField(first, app->discs[0].path);
    report.path = ReportPathOf(first);

    std::string f;
    f += "program: KELDAR " KELDAR_VERSION "\n";
    f += "start: " + clockText(time(nullptr)) + "\n";
    const int d = app->currentDevice;
    // The device number may lie outside the table when no device is chosen, so it is checked
    // before use.
    f += "device: " + std::string(d >= 0 && d < DeviceSlotCount ? app->devices[d].description : "none") + "\n";
    f += "video format: " + videoFormatText() + "\n";
    f += "compressor: " + compressorText() + "\n";
    f += "sound format: " + soundFormatText() + "\n";
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i) {
        char path[PathLength];
        CopyField(path, app->discs[i].path);
        f += "disc " + std::to_string(i + 1) + ": " + path + ", " +
             (app->discs[i].mbToUse ? std::to_string(app->discs[i].mbToUse) + " MB to use"
                                    : std::string("all its free space")) +
             "\n";
    }
    f += "segment size: " + std::to_string(app->maxFileSizeMb) + " MB\n";
    // Segments are numbered from zero, so the count is one more than the last number.
    f += "planned segments: " + std::to_string(app->lastPlannedSegment + 1) + "\n";
    // Kept in memory for ReportCaptureEnd, which puts these facts, unchanged, at the head of the
    // rewritten report.
    report.startFacts = f;

    ReplacementFile file;
    bool ok = CreateReplacementFile(report.path.c_str(), &file);
    if (ok) {
        // The events line is written at once, before any event. Events can then simply be
        // appended, and a report cut short by a crash can still be recognised and completed.
        const std::string text = f + EventsLine;
        uint32_t written = 0;
        ok = WriteFile(file.handle, text.data(), static_cast<uint32_t>(text.size()), &written) &&
             written == text.size();
        ok = ok ? CommitReplacementFile(&file) : (AbandonReplacementFile(&file), false);
    }
    // The thread starts under this lock and waits for it, so it sees the path and the flags fully
    // set.
    std::lock_guard<std::mutex> hold(report.lock);
    report.open = ok;
    report.failed = !ok;
    report.queued.clear();
    if (ok)
        report.writer = std::thread(writerLoop);
}

void ReportEvent(ReportKind kind, uint64_t amount, double streamTime, uint32_t frame, double syncError)
{
    const int k = static_cast<int>(kind);
    // Count is not a kind but the size of the arrays, so it is turned away along with values out
    // of range.
    if (k < 0 || k >= static_cast<int>(ReportKind::Count) || !report.open)
        return;
    report.totals[k] += amount;
    // Must come before this event is added: if its own kind's run has ended, that run is written
    // without it and the event opens a new one.
    closeRunsBefore(streamTime);
    Run& r = report.runs[k];
    if (!r.open) {
        r.open = true;
        r.firstTime = streamTime;
        r.firstFrame = frame;
        // Both ends start at the first error. Left at zero, errors of +20 and +30 ms would be
        // reported as +0.0 to +30.0.
        r.errorLow = r.errorHigh = syncError;
    }
    r.lastTime = streamTime;
    r.lastFrame = frame;
    r.amount += amount;
    r.count += 1;
    r.errorLow = std::min(r.errorLow, syncError);
    r.errorHigh = std::max(r.errorHigh, syncError);
    // A pause is worth its own line at once: nothing may come after it.
    if (kind == ReportKind::SignalLost || kind == ReportKind::Resumed)
        if (r.count == 1)
            closeRun(k);
}

void ReportDriftCorrection(int frames, uint64_t slots)
{
    if (frames == 0)
        return;
    double error = 0;
    // Stays 0 when nothing has been measured yet. It has to be asked before noteCorrection, which
    // shifts the prediction by the frames corrected and would hide the error that caused the
    // correction.
    capture_engine::predictedSyncError(&error);
    const double fp = FileFramePeriodUs();
    // Removed are the newest frames: the event is where they were.
    const uint64_t at = frames > 0 ? slots : slots - std::min<uint64_t>(slots, static_cast<uint64_t>(-frames));
    // With 100 frames so far and 3 to remove, the event stands at frame 97 with amount 3; at 40000
    // microseconds a frame that is 3.88 s. Removing more frames than there are gives frame 0.
    ReportEvent(frames > 0 ? ReportKind::FramesInserted : ReportKind::FramesRemoved,
                static_cast<uint64_t>(frames > 0 ? frames : -frames), static_cast<double>(at) * fp,
                static_cast<uint32_t>(at), error);
}

void ReportNote(const std::string& text)
{
    char when[16];
    const time_t now = time(nullptr);
    struct tm l {};
    localtime_r(&now, &l);
    std::strftime(when, sizeof when, "%H:%M:%S", &l);
    // Carries the local clock time, not the stream time. Because it begins with a letter,
    // inTimeOrder places it after the timed events.
    queueLine(std::string("note at ") + when + " local: " + text + "\n");
}

void ReportCaptureEnd(const std::vector<std::string>& notVerified)
{
    // The thread exists only if the report could be created, so this also covers a second call and
    // an end without a start.
    if (!report.writer.joinable())
        return;
    // Runs are closed while the writer still accepts lines, then the writer is stopped. Only after
    // that may the file be read and rewritten, or the last events would be missing from it.
    for (int k = 0; k < static_cast<int>(ReportKind::Count); ++k)
        closeRun(k);
    stopWriter();

    std::vector<std::string> files;
    // A current segment below zero gives no files. The search ends at the first name that is empty
    // or not on disc.
    for (int n = 0; n <= std::min(app->currentSegment, SegmentCapacity - 1); ++n) {
        const std::string name = PlannedSegmentName(n);
        if (name.empty() || !FileExists(name.c_str()))
            break;
        files.push_back(name);
    }
    std::string f;
    f += "end: " + clockText(time(nullptr)) + "\n";
    f += "outcome: " + outcomeText() + "\n";
    f += "stream time: " + [] {
        const double t = app->videoClock;
        char text[48];
        std::snprintf(text, sizeof text, "%.3f seconds", t / 1e6);
        return std::string(text);
    }() + "\n";
    // The correction and loss figures are the sums kept by ReportEvent, because the files cannot
    // tell them; the segment figures further down are read from the files.
    f += "frames inserted by the drift correction: " +
         std::to_string(report.totals[static_cast<int>(ReportKind::FramesInserted)]) + "\n";
    f += "frames removed by the drift correction: " +
         std::to_string(report.totals[static_cast<int>(ReportKind::FramesRemoved)]) + "\n";
    f += "frames lost by the device: " + std::to_string(report.totals[static_cast<int>(ReportKind::FramesLost)]) + "\n";
    f += "sound samples lost by the device: " + std::to_string(report.totals[static_cast<int>(ReportKind::SoundLost)]) +
         "\n";
    f += "signal losses: " + std::to_string(report.totals[static_cast<int>(ReportKind::SignalLost)]) + "\n";
    f += segmentFacts(files, notVerified, true);
    rewrite(report.path, report.startFacts, f);
}

void CompleteReportAfterRepair()
{
    if (app->discCount <= 0)
        return;
    char first[PathLength];
    CopyField(first, app->discs[0].path);
    std::vector<std::string> segmentFiles;
    // Every number is tried, without stopping at a gap as ReportCaptureEnd does.
    for (int n = 0; n < SegmentNumberCount; ++n) {
        // Segment n lies on one of the discs; the first that holds it.
        for (int d = 0; d < app->discCount && d < MaxDiscs; ++d) {
            char path[PathLength];
            CopyField(path, app->discs[d].path);
            const std::string name = path[0] ? MakeSegmentName(path, n) : std::string();
            if (!name.empty() && FileExists(name.c_str())) {
                segmentFiles.push_back(name);
                // Leaves only the loop over the discs, so a segment is listed once even if a
                // second disc has a file of that name.
                break;
            }
        }
    }
    const std::string path = ReportPathOf(first);
    const std::string old = readWhole(path, 64u << 20);
    const size_t at = old.find(std::string("\n") + EventsLine);
    // No events line means that there is no report, or a file not laid out as one; it is left
    // untouched.
    if (at == std::string::npos)
        return;
    // Completed before: by the end of its capture or an earlier repair.
    if (old.find("\noutcome: ") != std::string::npos)
        return;
    std::string end = "end: unknown, the capture was cut short (a crash or a power loss)\n";
    end += "outcome: cut short, repaired when KELDAR started on " + clockText(time(nullptr)) + "\n";
    end += segmentFacts(segmentFiles, {}, false);
    // The facts of the start are taken from the old file, up to and including the newline before
    // the events line, since nothing of that capture is in memory. rewrite reads the file again
    // for the events.
    rewrite(path, old.substr(0, at + 1), end);
}
