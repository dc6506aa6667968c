#include "settings/disc_list.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_state.h"
#include "capture/segment_name.h"
#include "platform/kernel/kernel.h"

namespace {

// The 8.3 rule as the segment names will see it: the two digits before the
// dot are where the segment number goes, so they do not count.
bool breaks83(const char* path)
{
    const long length = static_cast<long>(std::strlen(path));
    long dot = -1, slash = -1;
    for (long i = 0; i < length; ++i) {
        if (path[i] == '/') {
            slash = i;
            dot = -1; // a dot in a folder name is no extension
        } else if (path[i] == '.') {
            dot = i;
        }
    }
    long end = dot;
    if (dot - slash - 1 >= 2 && IsDigit(path[dot - 1]) && IsDigit(path[dot - 2]))
        end = dot - 2;
    const long baseLength = end - slash - 1;
    const long extensionLength = length - dot - 1;
    return baseLength > 6 || extensionLength > 3;
}

// Opens an existing file for reading and writing; true (and closed again)
// when it is there and may be written. *error, when given, is why not.
bool openExisting(const char* name, uint32_t* error = nullptr)
{
    HANDLE f = CreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (f == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return false;
    }
    CloseHandle(f);
    return true;
}

// Errors that say the path is fine but its folder (or file) may not be
// written: the user needs to hear why, not that the path is wrong.
bool writingRefused(uint32_t error)
{
    return error == EROFS || error == EACCES || error == EPERM || error == ETXTBSY || error == ENOSPC ||
           error == EDQUOT;
}

} // namespace

std::string DiscRoot(const char* path)
{
    if (!path || path[0] != '/')
        return {};
    // VolumeRoot wants an existing folder: climb to the nearest one.
    std::string probe = path;
    for (;;) {
        std::string root = VolumeRoot(probe);
        if (!root.empty())
            return root;
        std::string folder = FolderOf(probe);
        if (folder.empty() || folder == "/")
            return "/";
        probe = folder;
    }
}

int RefreshDiscSpace(const char* path, int index)
{
    if (index < 0 || index > ScratchDisc)
        return -1;
    const std::string root = DiscRoot(path);
    if (root.empty())
        return -1;
    DiscEntry& d = app->discs[index];

    if (GetDiskFreeSpace(root.c_str(), &d.sectorsPerCluster, &d.bytesPerSector, &d.freeClusters, &d.totalClusters)) {
        d.clusterBytes = d.bytesPerSector * d.sectorsPerCluster;
    } else {
        d.bytesPerSector = UnknownSectorSize;
        d.clusterBytes = UnknownSectorSize;
        d.freeClusters = 0;
        d.sectorsPerCluster = 0;
        d.totalClusters = 0;
    }

    uint64_t available = 0;
    if (GetDiskFreeSpaceEx(root.c_str(), &available, nullptr, nullptr)) {
        const uint64_t mb = available >> 20;
        d.mbFree = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mb);
    } else {
        // The cluster figures are the fallback; a volume that answers
        // neither has nothing free that could be counted on.
        d.mbFree = static_cast<uint32_t>((d.clusterBytes / 1024.0) * (d.freeClusters / 1024.0));
    }

    if (!app->freeSpaceUnchecked && d.mbFree < d.mbToUse)
        d.mbToUse = d.mbFree;
    return 0;
}

uint32_t UsableMB(int index)
{
    const DiscEntry& d = app->discs[index];
    return d.mbToUse != 0 ? d.mbToUse : d.mbFree;
}

namespace {

// The 8.3 question and the create test of one path; the earlier segment
// number comes out of the path. True when the path may be used.
bool validatePath(HWND owner, char* path)
{
    if (app->stateFlags.Test(SF_NAMES_83) && breaks83(path)) {
        const int answer = ShowMessage(owner,
                                       "The 8.3 file name setting is active. However, the file name you specified does "
                                       "NOT conform to it. KELDAR will still work, but the resulting files won't "
                                       "comply with 8.3 naming. Do you want to continue?",
                                       "Confirmation", MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return false;
    }

    // Forming a name takes an earlier segment number out of the path.
    MakeSegmentName(path, 0);
    // The number makes each name longer than the path: a name Linux would
    // refuse must be found now, not when the capture creates its files.
    const std::string longest = MakeSegmentName(path, SegmentNumberCount - 1);
    if (!PathFits(longest.c_str()) || FilePart(longest).size() > NAME_MAX) {
        ShowMessage(owner,
                    std::string(path) +
                        " <- The numbered file names made from this path would be longer than Linux allows. Choose a "
                        "shorter path or file name!",
                    "Invalid value", MB_ICONERROR);
        return false;
    }

    uint32_t error = 0;
    if (!openExisting(path, &error)) {
        // Only a file this test makes itself is deleted afterwards: a file
        // that is there but could not be opened must not be replaced.
        HANDLE f = FileExists(path) ? INVALID_HANDLE_VALUE
                                    : CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (f == INVALID_HANDLE_VALUE) {
            if (!FileExists(path))
                error = GetLastError();
            if (writingRefused(error))
                ShowMessage(owner,
                            std::string(path) +
                                " <- KELDAR cannot write here: " + std::strerror(static_cast<int>(error)) + "!",
                            "Invalid value", MB_ICONERROR);
            else
                ShowMessage(owner, std::string(path) + " <- This path or filename is invalid!", "Invalid value",
                            MB_ICONERROR);
            return false;
        }
        CloseHandle(f);
        DeleteFile(path);
    }
    return true;
}

int numberedFilesOf(char* path)
{
    int found = 0;
    for (int n = 0; n < SegmentNumberCount; ++n)
        found += openExisting(MakeSegmentName(path, n).c_str());
    return found;
}

// One question for every disc that holds numbered files: where, how many,
// and No as the default, since Yes deletes what may be the last recording.
bool mayDeleteNumberedFiles(HWND owner, const std::vector<int>& discs)
{
    std::string where;
    int total = 0;
    for (int d : discs) {
        char* path = app->discs[d].path;
        const int found = numberedFilesOf(path);
        if (found == 0)
            continue;
        const std::string last = FilePart(MakeSegmentName(path, SegmentNumberCount - 1));
        char part[PathLength * 2 + 128];
        std::snprintf(part, sizeof part, "%s%d %s in %s that %s the %s pattern", total ? "; " : "", found,
                      found == 1 ? "file" : "files", FolderOf(path).c_str(), found == 1 ? "matches" : "match",
                      last.c_str());
        where += part;
        total += found;
    }
    if (total == 0)
        return true;
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  ". All files with numbers from 0 to %d will be deleted. Is it ok to delete those files?",
                  SegmentNumberCount - 1);
    const std::string question = std::string(total == 1 ? "There is already " : "There are already ") + where + tail;
    if (ShowMessage(owner, question, "File delete confirmation", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        // Otherwise the dialog that stays open, or the capture that does
        // not start, leaves the user guessing.
        ShowMessage(owner, KeptFilesText, "Information", MB_ICONINFORMATION);
        return false;
    }
    // One left behind would join the new recording's series as one of its
    // files: the capture must not start over it.
    for (int d : discs)
        for (int n = 0; n < SegmentNumberCount; ++n) {
            const std::string name = MakeSegmentName(app->discs[d].path, n);
            if (DeleteFile(name.c_str()))
                continue;
            const uint32_t error = GetLastError();
            if (error == ENOENT)
                continue;
            ShowMessage(owner,
                        name + " <- KELDAR cannot delete this file: " + std::strerror(static_cast<int>(error)) + "!",
                        "Error", MB_ICONERROR);
            return false;
        }
    return true;
}

} // namespace

int CheckDiscPath(HWND owner, char* path, int index)
{
    if (!validatePath(owner, path))
        return 0;
    if (index < 0 || index > ScratchDisc)
        return 0;
    // The question reads the entry's path: the one being checked.
    char kept[PathLength];
    CopyField(kept, app->discs[index].path);
    CopyField(app->discs[index].path, path);
    const bool yes = mayDeleteNumberedFiles(owner, {index});
    if (app->discs[index].path != path)
        CopyField(app->discs[index].path, kept);
    if (!yes)
        return 0;
    RefreshDiscSpace(MakeSegmentName(path, 0).c_str(), index);
    return 1;
}

int CheckDiscPaths(HWND owner)
{
    std::vector<int> discs;
    for (int d = 0; d < app->discCount && d < MaxDiscs; ++d) {
        if (!validatePath(owner, app->discs[d].path))
            return 0;
        discs.push_back(d);
    }
    if (!mayDeleteNumberedFiles(owner, discs))
        return 0;
    for (int d : discs)
        RefreshDiscSpace(MakeSegmentName(app->discs[d].path, 0).c_str(), d);
    return 1;
}

bool IsSameDisc(const char* a, const char* b) { return SameVolume(a, b); }

bool RefuseLineBreakInPath(HWND owner, const char* path)
{
    if (!path || !std::strpbrk(path, "\r\n"))
        return false;
    ShowMessage(owner, std::string(path) + " <- This path contains a line break, which the settings file cannot hold!",
                "Invalid value", MB_ICONERROR);
    return true;
}
