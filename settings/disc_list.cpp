#include "settings/disc_list.h"

#include <cstdio>
#include <cstring>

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
// when it is there and may be written.
bool openExisting(const char* name)
{
    HANDLE f = CreateFile(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(f);
    return true;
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

int CheckDiscPath(HWND owner, char* path, int index)
{
    if (app->stateFlags.Test(SF_NAMES_83) && breaks83(path)) {
        const int answer = ShowMessage(owner,
                                       "The 8.3 filename setting is active. However, the filename you specified does "
                                       "NOT conform to it. KELDAR will still work, but the resulting files wan't "
                                       "comply with 8.3 naming. Do you want to continue?",
                                       "Confirmation", MB_YESNO | MB_ICONQUESTION);
        if (answer != IDYES)
            return 0;
    }

    // Forming a name takes an earlier segment number out of the path.
    MakeSegmentName(path, 0);

    if (!openExisting(path)) {
        // Only a file this test makes itself is deleted afterwards: a file
        // that is there but could not be opened must not be replaced.
        HANDLE f = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL);
        if (f == INVALID_HANDLE_VALUE) {
            ShowMessage(owner, std::string(path) + " <- This path or filename is invalid!", "Invalid value",
                        MB_ICONERROR);
            return 0;
        }
        CloseHandle(f);
        DeleteFile(path);
    }

    bool found = false;
    for (int n = 0; n < SegmentNumberCount && !found; ++n)
        found = openExisting(MakeSegmentName(path, n).c_str());

    if (found) {
        const std::string last = FilePart(MakeSegmentName(path, SegmentNumberCount - 1));
        char question[PathLength + 256];
        std::snprintf(question, sizeof question,
                      "There is at least one file on this disc already present that matches the %s pattern. All "
                      "files with numbers from 0 to %d will be deleted. Is it ok to delete those files?",
                      last.c_str(), SegmentNumberCount - 1);
        if (ShowMessage(owner, question, "File delete confirmation", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return 0;
        for (int n = 0; n < SegmentNumberCount; ++n)
            DeleteFile(MakeSegmentName(path, n).c_str());
    }

    RefreshDiscSpace(MakeSegmentName(path, 0).c_str(), index);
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
