/*
 * Ties a capture path to its volume and keeps that volume's space figures in a disc record.
 * RefreshDiscSpace gets the root from DiscRoot, then overwrites the record in app->settings.discs;
 * UsableMB later reads budget and free space from there without asking the volume again.
 * IsSameDisc compares two paths and touches no record.
 */
#include "state/disc_table.h"

#include "platform/kernel/kernel.h"
#include "state/app_state.h"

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
        // With only /video existing, /video/new/a.avi is tried first, then /video/new, then
        // /video.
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
    DiscEntry& d = app->settings.discs[index];

    if (GetDiskFreeSpace(root.c_str(), &d.sectorsPerCluster, &d.bytesPerSector, &d.freeClusters, &d.totalClusters)) {
        d.clusterBytes = d.bytesPerSector * d.sectorsPerCluster;
    } else {
        // The zero clusters also make the fallback below give 0 MB.
        d.bytesPerSector = UnknownSectorSize;
        d.clusterBytes = UnknownSectorSize;
        d.freeClusters = 0;
        d.sectorsPerCluster = 0;
        d.totalClusters = 0;
    }

    uint64_t available = 0;
    if (GetDiskFreeSpaceEx(root.c_str(), &available, nullptr, nullptr)) {
        const uint64_t mb = available >> 20;
        // From 4 PiB free the count passes 32 bits; a plain cast would wrap to a small figure.
        d.mbFree = mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mb);
    } else {
        // The cluster figures are the fallback; a volume that answers
        // neither has nothing free that could be counted on.
        d.mbFree = static_cast<uint32_t>((d.clusterBytes / 1024.0) * (d.freeClusters / 1024.0));
    }

    // A budget of 0 is never below mbFree, so it keeps meaning all free space.
    if (!app->settings.freeSpaceUnchecked && d.mbFree < d.mbToUse)
        d.mbToUse = d.mbFree;
    return 0;
}

uint32_t UsableMB(int index)
{
    const DiscEntry& d = app->settings.discs[index];
    return d.mbToUse != 0 ? d.mbToUse : d.mbFree;
}

bool IsSameDisc(const char* a, const char* b) { return SameVolume(a, b); }
