// The reading happens on a thread of its own so the window keeps being
// drawn and ESC is seen; the files are read through the page cache like
// any other reader (what the capture read back was read past it).
#include "player/series_verify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "platform/kernel/checksum.h"
#include "state/choose_file.h"
#include "state/app_state.h"
#include "state/shell.h"

namespace {

// The extension is cut only when the last dot comes after the last slash, so a dot in a folder
// name does not count: "/d.x/cap" stays whole, while "/d.x/cap.avi" gives "/d.x/cap".
std::string stemOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

// `at` is where the file name starts in `s`. The size test comes first, so the two digits must
// both belong to the name and the indexing cannot run below it.
bool endsWithNumber(const std::string& s, size_t at)
{
    return s.size() >= at + 2 && IsDigit(s[s.size() - 1]) && IsDigit(s[s.size() - 2]);
}

} // namespace

// Candidates are tried from the shortest series name to the full stem. "/d/cap.03.avi" tries
// "/d/cap.md5" first and "/d/cap.03.md5" last; "/d/cap03.avi" tries "/d/cap.md5", then
// "/d/cap03.md5". The order matters twice, since the first one that exists wins and the front one
// is returned when none does.
std::string ChecksumFileOfSegment(const std::string& segmentFile)
{
    const std::string stem = stemOf(segmentFile);
    const size_t nameStart = stem.rfind('/') == std::string::npos ? 0 : stem.rfind('/') + 1;
    std::vector<std::string> candidates;
    // name.07.avi, then name07.avi
    if (endsWithNumber(stem, nameStart) && stem.size() >= nameStart + 3 && stem[stem.size() - 3] == '.')
        candidates.push_back(stem.substr(0, stem.size() - 3) + ".md5");
    // At least one character must stand before the digits: "/d/03.avi" yields "/d/03.md5" and not
    // "/d/.md5".
    if (endsWithNumber(stem, nameStart) && stem.size() > nameStart + 2)
        candidates.push_back(stem.substr(0, stem.size() - 2) + ".md5");
    // Added without a condition, so the list is never empty and front() below is valid.
    candidates.push_back(stem + ".md5");
    for (const std::string& c : candidates)
        if (FileExists(c.c_str()))
            return c;
    return candidates.front();
}

// Builds the job list, lets one thread read it while this one shows progress, then sorts the
// outcomes into the lists of the result. It returns only once the reader has ended, also after a
// stop.
VerifyResult VerifySeries(const std::vector<std::string>& files)
{
    VerifyResult r;
    // What is to be read: every entry of every checksum file found, and the
    // files given that none of them lists.
    struct Job {
        std::string path;
        std::string hex; // empty: no checksum
    };
    std::vector<Job> jobs;
    std::set<std::string> sums, listed;
    for (const std::string& f : files) {
        const std::string sumFile = ChecksumFileOfSegment(f);
        // Segments of one series lead to the same checksum file, which is handled once. Where it
        // does not exist, its segments reach the unchecked list further down.
        if (!sums.insert(sumFile).second || !FileExists(sumFile.c_str()))
            continue;
        std::vector<ChecksumEntry> entries;
        uint32_t error = 0;
        // A checksum file that can't be read is itself reported, and the segments it would have
        // listed count as unchecked unless another one lists them.
        if (!ReadChecksumFile(sumFile, &entries, &error)) {
            r.unreadable.push_back(sumFile + " (" + std::strerror(static_cast<int>(error)) + ")");
            continue;
        }
        const std::string folder = FolderOf(sumFile);
        for (const ChecksumEntry& e : entries) {
            // Names are relative to the checksum file's folder; one that
            // leaves it is not one this program wrote.
            if (e.name.find('/') != std::string::npos || e.name == "." || e.name == "..") {
                r.unreadable.push_back(e.name + " (not a file of " + folder + ")");
                continue;
            }
            const std::string path = (folder.empty() ? std::string() : folder + "/") + e.name;
            // A path listed twice becomes one job, with the checksum met first.
            if (listed.insert(path).second)
                jobs.push_back({path, e.hex});
        }
    }
    // Paths are compared as text, so a given file counts as listed only when it is spelled as
    // folder, slash and name were joined above. Inserting it keeps a file given twice from being
    // reported twice.
    for (const std::string& f : files)
        if (!listed.count(f)) {
            listed.insert(f);
            r.unchecked.push_back(f);
        }

    std::atomic<bool> stop{false}, done{false};
    std::atomic<size_t> current{0};
    std::atomic<uint64_t> bytes{0}, size{0};
    // Sized before the thread starts and not resized afterwards. The reader alone writes the slots
    // and this thread looks at them only after join(), so they need no lock.
    std::vector<FileChecksum> sumsRead(jobs.size());
    // Everything is captured by reference, so this function must not return before join().
    std::thread reader([&] {
        for (size_t i = 0; i < jobs.size() && !stop; ++i) {
            current = i;
            sumsRead[i] = ChecksumFile(
                jobs[i].path, false,
                [&](uint64_t d, uint64_t s) {
                    bytes = d;
                    size = s;
                },
                &stop);
        }
        // Set before the wake-up: the other way round, the loop could wake, find `done` still
        // false and go back to waiting.
        done = true;
        WakeStopRequestWait();
    });
    WatchStopRequests(true);
    std::string shown;
    while (!done) {
        // Taken once per pass, so the name and the number shown belong to the same job. With no
        // jobs the index 0 fails the test below and nothing is drawn.
        const size_t i = current;
        if (i < jobs.size()) {
            char text[PathLength + 128];
            const uint64_t s = size, d = bytes;
            // The size is 0 until the first progress call, hence the guard against dividing by it.
            // 300 of 1200 bytes show as 25 %.
            std::snprintf(text, sizeof text, "Verifying %s (%zu of %zu): %d %% - press ESC to stop",
                          FilePart(jobs[i].path).c_str(), i + 1, jobs.size(), s ? static_cast<int>(d * 100 / s) : 0);
            // Drawing it is an event too, which ends the wait below.
            if (shown != text)
                SetStatusText(text);
            shown = text;
        }
        // A stop request only sets the flag; the loop goes on until the reader has noticed it and
        // set `done`.
        if (PumpStopRequests(100000))
            stop = true;
    }
    WatchStopRequests(false);
    reader.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const FileChecksum& s = sumsRead[i];
        // Neither ok nor an error means the file was not read to its end. Such a job goes into
        // none of the lists and only marks the result as stopped; this test must precede the one
        // for errors, which would report it as unreadable.
        if (s.stopped || (!s.ok && s.error == 0)) {
            r.stopped = true;
            continue;
        }
        if (!s.ok)
            r.unreadable.push_back(jobs[i].path + " (" + std::strerror(static_cast<int>(s.error)) + ")");
        else if (s.hex == jobs[i].hex)
            r.matching.push_back(jobs[i].path);
        else
            r.differing.push_back(jobs[i].path);
    }
    SetStatusText("");
    return r;
}

// Each finding adds a section, with a "\r" before it only when text already stands there. A
// differing or unreadable file makes the message an error; files without a checksum or a stop
// alone make it a warning.
std::string VerifyMessage(const VerifyResult& r, std::string* caption, uint32_t* style)
{
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names)
            text += "\r" + n;
        return text;
    };
    std::string text;
    if (!r.differing.empty())
        text += "These files differ from their checksums, they are not as they were recorded:" + list(r.differing);
    if (!r.unreadable.empty())
        text += std::string(text.empty() ? "" : "\r") + "These files could not be read:" + list(r.unreadable);
    if (!r.unchecked.empty())
        text += std::string(text.empty() ? "" : "\r") +
                "These files have no checksum to compare with:" + list(r.unchecked);
    if (r.stopped)
        text += std::string(text.empty() ? "" : "\r") +
                "The verification was stopped: " + std::to_string(r.matching.size()) +
                " files were found unchanged before.";
    // No section was written, so nothing differed, failed, lacked a checksum or was stopped:
    // either all files matched or there were none.
    if (text.empty()) {
        *caption = "Information";
        *style = MB_ICONINFORMATION;
        if (r.matching.empty())
            return "The recording has no files to verify.";
        return "All " + std::to_string(r.matching.size()) +
               (r.matching.size() == 1 ? " file of the recording matches its checksum."
                                       : " files of the recording match their checksums.");
    }
    // With the other findings ruled out, the text here can only be the list of unchecked files,
    // and the count of matching ones is put in front of it.
    if (!r.stopped && r.differing.empty() && r.unreadable.empty() && !r.matching.empty())
        text = std::to_string(r.matching.size()) + " files match their checksums.\r" + text;
    *caption = r.differing.empty() && r.unreadable.empty() ? "Information" : "Error";
    *style = r.differing.empty() && r.unreadable.empty() ? MB_ICONWARNING : MB_ICONERROR;
    return text;
}

void VerifyRecording(HWND owner)
{
    std::vector<std::string> files;
    for (int i = 0; i < app->play.playFileCount && i < PlayListCapacity; ++i) {
        char path[PathLength];
        CopyField(path, app->play.playList[i].path);
        files.push_back(path);
    }
    if (files.empty()) {
        char path[2048] = {};
        // Without a chosen file the command ends with no message.
        if (!ChooseFile(owner, path, sizeof path, "Select a file of the recording to verify", 0))
            return;
        files.push_back(path);
    }
    const VerifyResult r = VerifySeries(files);
    std::string caption;
    uint32_t style = 0;
    const std::string text = VerifyMessage(r, &caption, &style);
    ShowMessage(owner, text, caption, style);
}
