// Volume figures. A "root" is the mount point of the file system that holds
// a path's folder; sizes come from statvfs and the sector size from the
// block device behind the file system.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Saturates instead of wrapping, so a count too large for 32 bits reads as 4294967295 and not as a
// small remainder.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Zero and anything above 65536 count as failure, and *value is written only on success, so a
// caller can go on to try another file with the same variable.
bool readSysNumber(const std::string& file, uint32_t* value)
{
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f)
        return false;
    unsigned long v = 0;
    bool ok = std::fscanf(f, "%lu", &v) == 1 && v > 0 && v <= 65536;
    std::fclose(f);
    if (ok)
        *value = static_cast<uint32_t>(v);
    return ok;
}

} // namespace

// Climbs from the path's folder while the parent has the same device number. With a mount at
// /mnt/disc, /mnt/disc/a/b.avi starts at /mnt/disc/a and stops at /mnt/disc, since /mnt is on
// another device. A relative path or a missing folder gives an empty string.
std::string VolumeRoot(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    std::string folder = FolderOf(path);
    char resolved[PATH_MAX];
    // Links must be resolved before the climb, which shortens the text of the path and would
    // otherwise walk up from the link and not from its target.
    if (!::realpath(folder.c_str(), resolved))
        return {};
    std::string cur = resolved;
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    const dev_t dev = st.st_dev;
    while (cur != "/") {
        std::string parent = FolderOf(cur);
        struct stat pst;
        if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != dev)
            break;
        cur = parent;
    }
    return cur;
}

// Looks at the folders, so the files themselves need not exist yet. A failed lookup reads as
// different volumes.
bool SameVolume(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    std::string fa = FolderOf(a), fb = FolderOf(b);
    if (fa.empty() || fb.empty())
        return false;
    if (::stat(fa.c_str(), &sa) != 0 || ::stat(fb.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

// Tries the direct I/O offset alignment, then the block device's queue in sysfs, then settles for
// the default, so callers need no error path.
uint32_t SectorSizeOf(const char* path)
{
#ifdef STATX_DIOALIGN
    struct statx sx;
    if (::statx(AT_FDCWD, path, 0, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN) &&
        sx.stx_dio_offset_align > 0)
        return sx.stx_dio_offset_align;
#endif
    struct stat st;
    if (::stat(path, &st) != 0)
        return DefaultBytesPerSector;
    const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    if (maj == 0)
        return DefaultBytesPerSector; // no block device (tmpfs, overlay, ...)
    char base[64];
    std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u/", maj, min);
    uint32_t size = 0;
    if (readSysNumber(std::string(base) + "queue/logical_block_size", &size))
        return size;
    // A partition has no queue of its own: its disc's queue is one up.
    if (readSysNumber(std::string(base) + "../queue/logical_block_size", &size))
        return size;
    return DefaultBytesPerSector;
}

bool GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters,
                      uint32_t* totalClusters)
{
    struct statvfs vfs;
    if (!root || ::statvfs(root, &vfs) != 0) {
        SetLastError(root ? errno : ENOENT);
        return false;
    }
    const uint32_t sector = SectorSizeOf(root);
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // A 4096-byte block on 512-byte sectors gives 8 sectors per cluster. A 512-byte block on
    // 4096-byte sectors would give 0 and is raised to 1; the cluster is then 4096 bytes, and 800
    // free blocks are reported as 100 clusters.
    uint64_t spc = block / sector;
    if (spc == 0)
        spc = 1;
    const uint64_t cluster = spc * sector;
    if (sectorsPerCluster)
        *sectorsPerCluster = clamp32(spc);
    if (bytesPerSector)
        *bytesPerSector = sector;
    if (freeClusters)
        *freeClusters = clamp32(static_cast<uint64_t>(vfs.f_bavail) * block / cluster);
    if (totalClusters)
        *totalClusters = clamp32(static_cast<uint64_t>(vfs.f_blocks) * block / cluster);
    return true;
}

bool GetDiskFreeSpaceEx(const char* path, uint64_t* freeBytesAvailable, uint64_t* totalBytes, uint64_t* totalFreeBytes)
{
    struct statvfs vfs;
    if (!path || ::statvfs(path, &vfs) != 0) {
        SetLastError(path ? errno : ENOENT);
        return false;
    }
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users; f_bfree, used for
    // totalFreeBytes, counts them.
    if (freeBytesAvailable)
        *freeBytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * block;
    if (totalBytes)
        *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * block;
    if (totalFreeBytes)
        *totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * block;
    return true;
}
