#pragma once
// The operating-system services the program is written against: files,
// whole-page memory, threads, the one critical section, semaphores, the
// monotonic clock (in microseconds, and in milliseconds over it), volume
// figures and the program's folders.
//
// Contract: every call is thread-safe unless noted; failures are reported by
// the return value and GetLastError() (the errno of the failing call). No
// call throws.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// ---------------------------------------------------------------- files

using HANDLE = intptr_t;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

enum : uint32_t {
    GENERIC_READ = 0x80000000u,
    GENERIC_WRITE = 0x40000000u,
};

// Share modes are accepted for the callers' sake; Linux has no mandatory
// share locks, so they have no effect.
enum : uint32_t {
    FILE_SHARE_READ = 1,
    FILE_SHARE_WRITE = 2,
};

enum CreationDisposition : uint32_t {
    CREATE_NEW = 1,        // fails when the file exists
    CREATE_ALWAYS = 2,     // creates or truncates
    OPEN_EXISTING = 3,     // fails when the file is missing
    OPEN_ALWAYS = 4,       // opens or creates
    TRUNCATE_EXISTING = 5, // opens and truncates; fails when missing
};

enum : uint32_t {
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_FLAG_WRITE_THROUGH = 0x80000000u,   // O_DSYNC
    FILE_FLAG_NO_BUFFERING = 0x20000000u,    // O_DIRECT, buffered where refused
    FILE_FLAG_RANDOM_ACCESS = 0x10000000u,   // posix_fadvise RANDOM
    FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u, // posix_fadvise SEQUENTIAL
};

enum SeekMethod : uint32_t { FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2 };

// Opens regular files only, and never waits in the open: a FIFO, a device,
// a socket or a folder is refused (GetLastError() EINVAL, or EISDIR).
HANDLE CreateFile(const char* path, uint32_t access, uint32_t shareMode, CreationDisposition disposition,
                  uint32_t flags);
// Reads up to `count` bytes; *bytesRead is set (0 at the end of the file).
bool ReadFile(HANDLE file, void* buffer, uint32_t count, uint32_t* bytesRead);
// Writes all `count` bytes (short writes are continued); *bytesWritten is set.
bool WriteFile(HANDLE file, const void* buffer, uint32_t count, uint32_t* bytesWritten);
// Writes the blocks one after the other at the current position in as few
// system calls as the system allows (writev); an unbuffered file then sees
// one large transfer instead of many small ones. Short writes are continued;
// *bytesWritten is the total written.
struct WriteBlock {
    const void* data;
    uint32_t size;
};
bool WriteFileGather(HANDLE file, const WriteBlock* blocks, uint32_t count, uint64_t* bytesWritten);
// Returns the new position, or -1 on failure.
int64_t SetFilePointer(HANDLE file, int64_t distance, SeekMethod method);
int64_t GetFileSize(HANDLE file);
// Cuts the file (or extends it with zeros) to end at the current position.
bool SetEndOfFile(HANDLE file);
bool CloseHandle(HANDLE file);
bool DeleteFile(const char* path);
bool FileExists(const char* path);
// True when the handle was opened with FILE_FLAG_NO_BUFFERING and the file
// system took O_DIRECT; false when it fell back to buffered I/O.
bool FileIsUnbuffered(HANDLE file);
// Takes O_DIRECT off an open handle, so that writes of any size at any
// offset go through it (the index and header of a finished segment).
bool SetFileBuffered(HANDLE file);
// Allocates disc space for [offset, offset + length) without changing the
// file's size, so later writes there cannot fail for want of space. false
// with GetLastError() ENOSPC when the disc is full, EOPNOTSUPP when the file
// system cannot do it.
bool ReserveFileSpace(HANDLE file, int64_t offset, int64_t length);
// True while the file the handle writes is still the one `path` names: not
// deleted, moved away or replaced.
bool HandleStillNamed(HANDLE file, const char* path);
// Takes the advisory lock that tells other instances a capture writes the
// file; false when another open file holds it. Closing the handle frees it.
bool TryLockFile(HANDLE file);
// A file size limit (ulimit -f) becomes a write error (EFBIG) like a full
// disc instead of killing the program with SIGXFSZ.
void IgnoreFileSizeSignal();
// Makes every O_DIRECT open fail with EINVAL, as on a file system that
// refuses direct I/O, so the buffered fallback can be exercised anywhere.
void RefuseDirectIoForTesting(bool refuse);

// A file written whole or not at all: the new content goes to a fresh file
// beside the one it replaces (beside the file a symbolic link names, which
// keeps the link), with the old file's permissions, and only a completed,
// flushed write is renamed over it. A failure leaves the old file as it
// was and no temporary file behind; GetLastError() says why.
struct ReplacementFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string temporaryPath;
    std::string targetPath;
};
bool CreateReplacementFile(const char* path, ReplacementFile* file);
// Flushes, closes and renames over the target; on failure it abandons.
bool CommitReplacementFile(ReplacementFile* file);
void AbandonReplacementFile(ReplacementFile* file);

uint32_t GetLastError();
void SetLastError(uint32_t error);

// ---------------------------------------------------------------- memory

size_t PageSize();
// Committed, zero-filled, page-aligned read/write memory (pages populated up
// front, so no page faults while data flows, unless MEM_COMMIT_ON_USE).
// nullptr when refused.
// MEM_LARGE_PAGES asks for large pages where the system gives them (else
// ordinary ones): a disc's request takes a limited number of physically
// contiguous pieces, so an unbuffered read into small pages is split into
// several requests, into large ones it goes whole.
inline constexpr uint32_t MEM_LARGE_PAGES = 0x20000000;
// MEM_COMMIT_ON_USE takes the address range only: each page is committed
// when it is first written, and a range larger than the memory of the
// machine may be had. For pools sized for the worst case of which a
// recording mostly uses a little: what it never touches costs nothing.
inline constexpr uint32_t MEM_COMMIT_ON_USE = 0x00002000;
void* VirtualAlloc(size_t bytes, uint32_t flags = 0);
// Releases a block from VirtualAlloc whole. nullptr is ignored.
void VirtualFree(void* block);
// Size in bytes of a block from VirtualAlloc (0 for anything else).
size_t VirtualSize(const void* block);

// ---------------------------------------------------------------- threads

enum ThreadPriority { THREAD_PRIORITY_NORMAL = 0, THREAD_PRIORITY_ABOVE_NORMAL = 1 };

class Thread;
using HTHREAD = Thread*;

// Starts `body` on a new thread. nullptr when the thread cannot be created.
HTHREAD CreateThread(std::function<void()> body);
// "Above normal" is a nice value of -5 on that thread; where the process may
// not raise its priority the request is ignored and false is returned.
bool SetThreadPriority(HTHREAD thread, ThreadPriority priority);
int GetThreadNice(HTHREAD thread);
// The calling thread raised to "above normal" (never lowered) for a time,
// with what it had kept in *previous for the restore; false, with nothing
// changed, where the process may not raise its priority.
bool RaiseCurrentThreadPriority(int* previous);
void RestoreCurrentThreadPriority(int previous);
// Joins and frees the thread. Must not be called by the thread itself.
void JoinThread(HTHREAD thread);

// The one critical section: may be entered again by the thread that owns it.
using CriticalSection = std::recursive_mutex;
inline void EnterCriticalSection(CriticalSection& cs) { cs.lock(); }
inline void LeaveCriticalSection(CriticalSection& cs) { cs.unlock(); }

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
enum WaitResult : uint32_t { WAIT_OBJECT_0 = 0, WAIT_TIMEOUT = 258 };

// A counting semaphore whose count starts at 0 and never exceeds 1: a release
// while the count is already 1 is lost, as the system's wake-ups expect.
class Semaphore {
public:
    // Returns false when the release was lost (count already at maximum).
    bool Release();
    WaitResult Wait(uint32_t milliseconds = INFINITE);
    int Count() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

void Sleep(uint32_t milliseconds);

// ---------------------------------------------------------------- clocks

// CLOCK_MONOTONIC in microseconds: the one clock that stream times, frame
// stamps and timers are read from.
uint64_t MonotonicUs();
// The same clock in milliseconds, as an unsigned 32-bit count that wraps.
uint32_t timeGetTime();
// Local time of day in seconds after midnight.
uint32_t LocalSecondsOfDay();

// ---------------------------------------------------------------- volumes

inline constexpr uint32_t DefaultBytesPerSector = 512;

// The mount point of the file system that holds the path's folder; empty
// when the path is not absolute or its folder does not exist.
std::string VolumeRoot(const std::string& path);
// True when both paths' folders lie on one file system.
bool SameVolume(const std::string& a, const std::string& b);

// Figures of the volume holding `root` (any folder of it). Clusters are
// file-system blocks; counts beyond 32 bits are clamped.
bool GetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters,
                      uint32_t* totalClusters);
// Free bytes available to this user, total bytes, free bytes in all.
bool GetDiskFreeSpaceEx(const char* path, uint64_t* freeBytesAvailable, uint64_t* totalBytes, uint64_t* totalFreeBytes);
// Logical block size of the device behind the path: the unit every
// unbuffered transfer must be a multiple of. DefaultBytesPerSector when the
// file system has no block device or cannot be asked.
uint32_t SectorSizeOf(const char* path);

// ---------------------------------------------------------------- folders

// The running program's own path (/proc/self/exe).
std::string ProgramPath();
// $XDG_CONFIG_HOME/keldar (default ~/.config/keldar); not created here.
std::string SettingsFolder();
// Creates the folder and its parents; true when it exists afterwards.
bool CreateFolders(const std::string& folder);
// The XDG videos folder when it exists, else the home folder.
std::string VideosFolder();
std::string HomeFolder();
bool FolderExists(const std::string& folder);

// The parts of a path as text, touching no file: the folder is what comes
// before the last '/' ("/" for a file in the root, "" for a bare name, and
// "a/b" for "a/b/"), the file part what comes after it (all of a bare name).
std::string FolderOf(const std::string& path);
std::string FilePart(const std::string& path);
// An ASCII digit, whatever the locale.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
