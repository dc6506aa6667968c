// Files over POSIX descriptors. "Unbuffered" is O_DIRECT; a file system that
// refuses O_DIRECT at open (EINVAL) gets an ordinary buffered file, and the
// callers keep writing whole sectors at sector boundaries either way.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// Provides file calls on a HANDLE, which here is the POSIX descriptor number itself, with
// lastError keeping the calling thread's error code. CreateFile records in directHandles whether a
// descriptor bypasses the page cache, ReadFile asks that set how to treat a short read, and
// SetFileBuffered and CloseHandle take the entry out. Replacement files follow a separate path:
// create a temporary, write to its handle, then commit it with a rename or abandon it.
thread_local uint32_t lastError = 0;

std::atomic<bool> refuseDirect{false};
std::mutex directMutex;
// Keyed by descriptor number, which the system hands out again after a close, so an entry must not
// outlive its descriptor. Replacement files are opened without O_DIRECT and never enter the set.
std::unordered_set<int> directHandles;

void noteDirect(int fd, bool direct)
{
    std::lock_guard<std::mutex> lock(directMutex);
    if (direct)
        directHandles.insert(fd);
    else
        directHandles.erase(fd);
}

} // namespace

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t error) { lastError = error; }

HANDLE CreateFile(const char* path, uint32_t access, uint32_t, CreationDisposition disposition, uint32_t flags)
{
    if (!path || !*path) {
        lastError = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    int oflags = O_CLOEXEC | O_NONBLOCK;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        oflags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    }
    if (flags & FILE_FLAG_WRITE_THROUGH)
        oflags |= O_DSYNC;

    const bool wantDirect = (flags & FILE_FLAG_NO_BUFFERING) != 0;
    int fd = -1;
    bool direct = false;
    if (wantDirect) {
        // Sets up the same result as a file system that refuses O_DIRECT, so the fallback below
        // runs as it would there.
        if (refuseDirect) {
            fd = -1;
            errno = EINVAL;
        } else {
            fd = ::open(path, oflags | O_DIRECT, 0644);
        }
        direct = fd >= 0;
        if (fd < 0 && errno != EINVAL) {
            lastError = errno;
            return INVALID_HANDLE_VALUE;
        }
    }
    if (fd < 0) {
        fd = ::open(path, oflags, 0644);
        if (fd < 0) {
            lastError = errno;
            return INVALID_HANDLE_VALUE;
        }
    }
    // Only regular files are ours to read and write. The open itself was
    // made without blocking, so a FIFO without a writer (or a device that
    // waits for its line) cannot hold the caller; what is not a regular
    // file is refused here, and blocking I/O is back for the rest.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lastError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & FILE_FLAG_RANDOM_ACCESS)
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    noteDirect(fd, direct);
    lastError = 0;
    return fd;
}

bool ReadFile(HANDLE file, void* buffer, uint32_t count, uint32_t* bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    auto* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(static_cast<int>(file), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            lastError = errno;
            if (bytesRead)
                *bytesRead = done;
            return false;
        }
        // The end of the file is no error: with 6000 bytes left in a buffered file and 10000 asked
        // for, the call returns true and sets *bytesRead to 6000, and the next one returns true
        // with 0.
        if (n == 0)
            break;
        done += static_cast<uint32_t>(n);
        // Direct reads stop at the end of the file on a sector boundary;
        // a short read there is the end, not a reason to loop.
        if (FileIsUnbuffered(file))
            break;
    }
    if (bytesRead)
        *bytesRead = done;
    return true;
}

bool WriteFile(HANDLE file, const void* buffer, uint32_t count, uint32_t* bytesWritten)
{
    if (bytesWritten)
        *bytesWritten = 0;
    const auto* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(static_cast<int>(file), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            lastError = errno;
            if (bytesWritten)
                *bytesWritten = done;
            return false;
        }
        if (n == 0) {
            lastError = ENOSPC;
            if (bytesWritten)
                *bytesWritten = done;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (bytesWritten)
        *bytesWritten = done;
    return true;
}

bool WriteFileGather(HANDLE file, const WriteBlock* blocks, uint32_t count, uint64_t* bytesWritten)
{
    if (bytesWritten)
        *bytesWritten = 0;
    uint64_t total = 0;
    uint32_t first = 0;  // the block being written
    uint32_t offset = 0; // bytes of it already written
    for (;;) {
        // Empty blocks are skipped here, so the first entry of the vector has at least one byte
        // and a writev result of 0 can only mean that no progress was made.
        while (first < count && blocks[first].size == offset) { // nothing (left) to write of it
            ++first;
            offset = 0;
        }
        if (first == count)
            break;
        iovec vector[64];
        int n = 0;
        for (uint32_t i = first; i < count && n < 64; ++i, ++n) {
            const uint32_t skip = i == first ? offset : 0;
            vector[n].iov_base = const_cast<char*>(static_cast<const char*>(blocks[i].data) + skip);
            vector[n].iov_len = blocks[i].size - skip;
        }
        ssize_t written = ::writev(static_cast<int>(file), vector, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            lastError = written < 0 ? errno : ENOSPC;
            if (bytesWritten)
                *bytesWritten = total;
            return false;
        }
        total += static_cast<uint64_t>(written);
        // Step over the blocks this call completed.
        uint64_t left = static_cast<uint64_t>(written);
        // With blocks of 100, 50 and 30 bytes and 120 written, the first is finished, the
        // remaining 20 is less than 50, and offset becomes 20; the next vector starts 20 bytes
        // into the second block. An empty block inside the vector is stepped over, since left >= 0
        // holds.
        while (first < count && left >= blocks[first].size - offset) {
            left -= blocks[first].size - offset;
            offset = 0;
            ++first;
        }
        offset += static_cast<uint32_t>(left);
    }
    if (bytesWritten)
        *bytesWritten = total;
    return true;
}

int64_t SetFilePointer(HANDLE file, int64_t distance, SeekMethod method)
{
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(static_cast<int>(file), distance, whence);
    if (r < 0) {
        lastError = errno;
        return -1;
    }
    return r;
}

int64_t GetFileSize(HANDLE file)
{
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) {
        lastError = errno;
        return -1;
    }
    return st.st_size;
}

bool SetEndOfFile(HANDLE file)
{
    const int fd = static_cast<int>(file);
    // The current position becomes the file's length, whether that cuts or extends it: after a
    // SetFilePointer to 4096 the file is 4096 bytes long. The position itself stays.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd, at) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

bool CloseHandle(HANDLE file)
{
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The entry goes before the close. Afterwards another thread could be given the same number by
    // CreateFile, and its fresh entry would be erased.
    noteDirect(static_cast<int>(file), false);
    if (::close(static_cast<int>(file)) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

bool DeleteFile(const char* path)
{
    if (::unlink(path) != 0) {
        lastError = errno;
        return false;
    }
    return true;
}

bool FileExists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void RefuseDirectIoForTesting(bool refuse) { refuseDirect = refuse; }

bool SetFileBuffered(HANDLE file)
{
    const int fd = static_cast<int>(file);
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag is cleared only where it is set, and the set is updated only after that worked, so
    // ReadFile's view and the descriptor's real mode agree.
    if (flags < 0 || ((flags & O_DIRECT) && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0)) {
        lastError = errno;
        return false;
    }
    noteDirect(fd, false);
    return true;
}

bool ReserveFileSpace(HANDLE file, int64_t offset, int64_t length)
{
    // fallocate rejects a length of 0, so nothing to reserve is treated as done.
    // FALLOC_FL_KEEP_SIZE below reserves blocks without changing what GetFileSize returns.
    if (length <= 0)
        return true;
    int r;
    do
        r = ::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, offset, length);
    while (r != 0 && errno == EINTR);
    if (r == 0)
        return true;
    lastError = errno == ENOSYS ? EOPNOTSUPP : errno;
    return false;
}

bool HandleStillNamed(HANDLE file, const char* path)
{
    struct stat held, named;
    if (::fstat(static_cast<int>(file), &held) != 0 || held.st_nlink == 0)
        return false;
    // Device and inode together identify a file. Once a rename has put another file at path, the
    // inode differs and the answer is false, though the handle still works.
    return ::stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The lock is advisory and belongs to the open file, so it goes when the last descriptor of that
// open is closed. If another open holds it, the call returns false at once.
bool TryLockFile(HANDLE file)
{
    int r;
    do
        r = ::flock(static_cast<int>(file), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0)
        lastError = errno;
    return r == 0;
}

// By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, the write
// fails with EFBIG and WriteFile returns false. The setting holds for the whole process.
void IgnoreFileSizeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

bool FileIsUnbuffered(HANDLE file)
{
    std::lock_guard<std::mutex> lock(directMutex);
    return directHandles.count(static_cast<int>(file)) != 0;
}

bool CreateReplacementFile(const char* path, ReplacementFile* file)
{
    *file = ReplacementFile{};
    if (!path || !*path) {
        lastError = ENOENT;
        return false;
    }
    std::string target = path;
    struct stat old;
    const bool exists = ::stat(path, &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode)) {
            lastError = EISDIR;
            return false;
        }
        char resolved[PATH_MAX];
        // Through a symbolic link the real file is replaced; a rename onto path itself would put a
        // regular file in place of the link.
        if (::realpath(path, resolved))
            target = resolved;
    }
    // Unique among this process's saves and other processes' alike.
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The temporary lies in the target's folder because rename works only within one file
        // system. For /a/b.txt in process 1234 the first name is /a/b.txt.tmp-1234-0; one left by
        // an earlier process with the same number gives EEXIST, and the next serial is tried.
        const std::string temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(serial.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            lastError = errno;
            return false;
        }
        // The mode passed to open is narrowed by the umask, that of fchmod is not, so the old
        // permissions carry over.
        if (exists)
            ::fchmod(fd, old.st_mode & 07777);
        file->handle = fd;
        file->temporaryPath = temporary;
        file->targetPath = target;
        lastError = 0;
        return true;
    }
    lastError = EEXIST;
    return false;
}

bool CommitReplacementFile(ReplacementFile* file)
{
    if (file->handle == INVALID_HANDLE_VALUE)
        return false;
    const int fd = static_cast<int>(file->handle);
    // The data must reach the disc before the rename, or a crash could leave the target's name on
    // an incomplete file. The error is saved first because the close and unlink in
    // AbandonReplacementFile may change errno.
    if (::fsync(fd) != 0) {
        const uint32_t error = errno;
        AbandonReplacementFile(file);
        lastError = error;
        return false;
    }
    // Cleared before the close, so a later AbandonReplacementFile cannot close the same number a
    // second time.
    file->handle = INVALID_HANDLE_VALUE;
    if (::close(fd) != 0 || ::rename(file->temporaryPath.c_str(), file->targetPath.c_str()) != 0) {
        const uint32_t error = errno;
        ::unlink(file->temporaryPath.c_str());
        lastError = error;
        return false;
    }
    lastError = 0;
    return true;
}

void AbandonReplacementFile(ReplacementFile* file)
{
    if (file->handle != INVALID_HANDLE_VALUE)
        ::close(static_cast<int>(file->handle));
    file->handle = INVALID_HANDLE_VALUE;
    if (!file->temporaryPath.empty())
        ::unlink(file->temporaryPath.c_str());
}
