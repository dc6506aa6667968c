// The kernel layer's behaviour that the program relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel/kernel.h"
#include "support/temp_dir.h"

// A wait of 0 polls without blocking, so the first check shows that the count begins at 0. The
// count then goes to 1, stays at 1 when the second release returns false, and falls back to 0 with
// the successful wait, which is why the last wait runs out its 10 ms.
TEST(Semaphore, StartsEmptyAndLosesASecondRelease)
{
    Semaphore s;
    EXPECT_EQ(s.Wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(s.Release());
    EXPECT_FALSE(s.Release()) << "a release at the maximum must be lost";
    EXPECT_EQ(s.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(s.Wait(10), WAIT_TIMEOUT) << "the second release must not have counted";
}

TEST(Semaphore, WakesAWaitingThread)
{
    Semaphore s;
    std::atomic<bool> woke{false};
    // The lambda holds s and woke by reference, so the thread has to be joined before they go out
    // of scope. The release may come before or after the thread reaches its wait: the count keeps
    // it either way.
    HTHREAD t = CreateThread([&] {
        s.Wait();
        woke = true;
    });
    ASSERT_NE(t, nullptr);
    s.Release();
    JoinThread(t);
    EXPECT_TRUE(woke);
}

TEST(CriticalSectionTest, OwnerMayEnterAgain)
{
    CriticalSection cs;
    EnterCriticalSection(cs);
    // A lock that is not recursive would deadlock here. Two enters need two leaves.
    EnterCriticalSection(cs);
    LeaveCriticalSection(cs);
    LeaveCriticalSection(cs);
    EXPECT_TRUE(cs.try_lock());
    cs.unlock();
}

TEST(Threads, AboveNormalIsNiceMinusFiveWherePermitted)
{
    // Keeps the thread alive and blocked while its priority is changed and read from outside.
    Semaphore go;
    HTHREAD t = CreateThread([&] { go.Wait(); });
    ASSERT_NE(t, nullptr);
    // Linux lets a thread lower its nice value only with the privilege or resource limit for it,
    // so both outcomes pass. The 0 expected after a refusal assumes that the test program itself
    // runs at nice 0, since a new thread starts with its creator's value.
    const bool raised = SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL);
    if (raised)
        EXPECT_EQ(GetThreadNice(t), -5);
    else
        EXPECT_EQ(GetThreadNice(t), 0) << "a refused raise leaves the thread as it was";
    go.Release();
    JoinThread(t);

    // The calling thread, for a time (the play loop), and back as it was.
    HTHREAD self = nullptr;
    // The new thread reads self, which is assigned after CreateThread has returned. Waiting on
    // this semaphore first keeps it from seeing the null handle.
    Semaphore created;
    HTHREAD u = CreateThread([&] {
        created.Wait();
        // 99 lies outside the nice range of -20 to 19, so finding 0 later shows that the call
        // stored the old value.
        int previous = 99;
        if (RaiseCurrentThreadPriority(&previous)) {
            EXPECT_EQ(previous, 0);
            EXPECT_EQ(GetThreadNice(self), -5);
            RestoreCurrentThreadPriority(previous);
        }
        EXPECT_EQ(GetThreadNice(self), 0);
    });
    ASSERT_NE(u, nullptr);
    self = u;
    created.Release();
    JoinThread(u);
}

TEST(PageMemory, WholeZeroedPagesReleasedWhole)
{
    const size_t page = PageSize();
    // One byte more than a page forces rounding up: with 4096-byte pages, 4097 bytes become 8192.
    // The loop and the memset cover the rounded size, so the tail beyond the request must be
    // zeroed and writable too.
    auto* p = static_cast<unsigned char*>(VirtualAlloc(page + 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
    EXPECT_EQ(VirtualSize(p), 2 * page);
    for (size_t i = 0; i < 2 * page; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, 2 * page);
    VirtualFree(p);
    EXPECT_EQ(VirtualSize(p), 0u);
    VirtualFree(nullptr);
    EXPECT_EQ(VirtualAlloc(0), nullptr);
    EXPECT_EQ(VirtualAlloc(size_t(1) << 60), nullptr) << "an impossible request fails instead of crashing";
}

// Large pages where the system has them (transparent huge pages not
// switched off), else ordinary ones: zeroed whole pages either way.
TEST(PageMemory, LargePagesAreZeroedPagesOnALargePageBoundaryOrOrdinaryOnes)
{
    // Stays 0 when the file is missing or cannot be parsed, which turns off the large-page
    // alignment check below.
    size_t large = 0;
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
        unsigned long long n = 0;
        if (std::fscanf(f, "%llu", &n) == 1)
            large = static_cast<size_t>(n);
        std::fclose(f);
    }
    const size_t page = PageSize();
    // One request is just over an ordinary page, the other just over 4 MiB. With 2 MiB large
    // pages, the second alone must start on a large-page boundary.
    for (const size_t bytes : {page + 1, (size_t(4) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(VirtualAlloc(bytes, MEM_LARGE_PAGES));
        ASSERT_NE(p, nullptr);
        // Sizes are rounded to ordinary pages even for large-page requests: with 4096-byte pages,
        // 4194305 bytes become 4198400, or 1025 pages.
        const size_t rounded = (bytes + page - 1) / page * page;
        EXPECT_EQ(VirtualSize(p), rounded);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
        if (large > page && bytes >= large) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % large, 0u);
        }
        for (size_t i = 0; i < rounded; ++i)
            ASSERT_EQ(p[i], 0);
        std::memset(p, 0xAB, rounded);
        VirtualFree(p);
        EXPECT_EQ(VirtualSize(p), 0u);
    }
    EXPECT_EQ(VirtualAlloc(size_t(1) << 60, MEM_LARGE_PAGES), nullptr);
}

TEST(Clock, MillisecondsAdvanceMonotonically)
{
    uint32_t a = timeGetTime();
    Sleep(20);
    uint32_t b = timeGetTime();
    // Unsigned subtraction gives the right difference even if the 32-bit millisecond counter wraps
    // between the two readings. The upper limit is wide to allow for a busy machine.
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
    EXPECT_LT(LocalSecondsOfDay(), 86400u);
}

// GoogleTest builds a new fixture object for each test, so files made by one test do not meet
// those of another.
class Files : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Files, CreateWriteSeekReadDelete)
{
    std::string path = dir.file("a.bin");
    HANDLE f = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint32_t n = 0;
    ASSERT_TRUE(WriteFile(f, "hello world", 11, &n));
    EXPECT_EQ(n, 11u);
    // Offset 6 skips "hello ", leaving 5 of the 11 bytes. The zeroed buffer keeps the short read
    // terminated for the string comparison.
    EXPECT_EQ(SetFilePointer(f, 6, FILE_BEGIN), 6);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "world");
    ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u) << "the end of the file reads nothing";
    EXPECT_EQ(GetFileSize(f), 11);
    EXPECT_TRUE(CloseHandle(f));

    EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE)
        << "CREATE_NEW refuses an existing file";
    // The error codes are errno values, not Windows ones.
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EEXIST));
    EXPECT_TRUE(FileExists(path.c_str()));
    EXPECT_TRUE(DeleteFile(path.c_str()));
    EXPECT_FALSE(FileExists(path.c_str()));
    EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
}

TEST_F(Files, UnbufferedWholeSectorAtSectorBoundary)
{
    std::string path = dir.file("direct.bin");
    const uint32_t sector = SectorSizeOf(dir.path().c_str());
    HANDLE f = CreateFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    if (!FileIsUnbuffered(f)) {
        CloseHandle(f);
        GTEST_SKIP() << "the build folder's file system refuses O_DIRECT";
    }
    // Direct I/O needs the buffer address, the length and the file offset aligned, which page
    // memory and whole sectors provide.
    auto* block = static_cast<char*>(VirtualAlloc(2 * sector));
    std::memset(block, 'x', 2 * sector);
    uint32_t n = 0;
    ASSERT_TRUE(WriteFile(f, block, sector, &n)) << "errno " << GetLastError();
    // Leaves sector 1 unwritten. With 512-byte sectors the writes cover 0 to 511 and 1024 to 1535,
    // so the size is 1536, three sectors.
    EXPECT_EQ(SetFilePointer(f, 2 * sector, FILE_BEGIN), int64_t(2 * sector));
    ASSERT_TRUE(WriteFile(f, block, sector, &n));
    CloseHandle(f);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3 * sector);
    VirtualFree(block);
}

TEST_F(Files, GatheredWriteKeepsTheBlocksInOrder)
{
    // More blocks than one system call takes, empty ones among them.
    std::string expected;
    std::vector<std::string> parts;
    // Every seventh part is empty, starting with the first. The others differ in length, so a lost
    // or swapped block shows: part 1 is 101 times 'b', part 27 is 127 times 'b'.
    for (int i = 0; i < 150; ++i)
        parts.push_back(std::string(i % 7 == 0 ? 0 : 100 + i, static_cast<char>('a' + i % 26)));
    // The blocks point into the strings of parts, so parts must be complete before this loop and
    // stay unchanged until the write is done.
    std::vector<WriteBlock> blocks;
    for (const std::string& p : parts) {
        blocks.push_back({p.data(), static_cast<uint32_t>(p.size())});
        expected += p;
    }
    const std::string path = dir.file("gather.bin");
    HANDLE f = CreateFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint64_t n = 0;
    ASSERT_TRUE(WriteFileGather(f, blocks.data(), static_cast<uint32_t>(blocks.size()), &n));
    EXPECT_EQ(n, expected.size());
    ASSERT_TRUE(WriteFileGather(f, blocks.data(), 0, &n));
    EXPECT_EQ(n, 0u);
    CloseHandle(f);
    EXPECT_EQ(ReadWholeFile(path), expected);

    f = CreateFile(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0);
    EXPECT_FALSE(WriteFileGather(f, blocks.data(), 2, &n)) << "a handle opened for reading";
    CloseHandle(f);
}

TEST_F(Files, RefusedDirectIoFallsBackToBufferedFile)
{
    RefuseDirectIoForTesting(true);
    std::string path = dir.file("fallback.bin");
    HANDLE f = CreateFile(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
    // Switched back before the first assertion, because a failing ASSERT returns at once and would
    // leave the refusal on for later tests.
    RefuseDirectIoForTesting(false);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FileIsUnbuffered(f));
    // Aligned writing still works on the buffered file, and so does an
    // unaligned one (which direct I/O would refuse).
    auto* block = static_cast<char*>(VirtualAlloc(4096));
    uint32_t n = 0;
    EXPECT_TRUE(WriteFile(f, block, 4096, &n));
    EXPECT_TRUE(WriteFile(f, block, 3, &n));
    CloseHandle(f);
    EXPECT_EQ(ReadWholeFile(path).size(), 4099u);
    VirtualFree(block);
}

TEST_F(Files, VolumeFiguresOfARealFolderAreSane)
{
    const std::string root = VolumeRoot(dir.file("x.avi"));
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root[0], '/');
    // A prefix test. The added slash keeps a root of "/data" from matching "/database", while "/"
    // already ends in one.
    EXPECT_EQ(dir.path().rfind(root == "/" ? "/" : root + "/", 0), 0u) << root << " must hold " << dir.path();

    uint32_t spc = 0, bps = 0, freeC = 0, totalC = 0;
    ASSERT_TRUE(GetDiskFreeSpace(root.c_str(), &spc, &bps, &freeC, &totalC));
    EXPECT_GE(bps, 512u);
    // Clearing the lowest set bit leaves 0 for a power of two: 512 & 511 is 0, but 520 & 519 is
    // 512.
    EXPECT_EQ(bps & (bps - 1), 0u) << "a sector is a power of two";
    EXPECT_GE(spc, 1u);
    EXPECT_GT(totalC, 0u);
    EXPECT_LE(freeC, totalC);

    uint64_t avail = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpaceEx(root.c_str(), &avail, &total, &totalFree));
    EXPECT_GT(total, 0u);
    // File systems may reserve free blocks for the superuser, so the two figures can differ.
    EXPECT_LE(avail, totalFree);
    EXPECT_LE(totalFree, total);

    EXPECT_FALSE(GetDiskFreeSpace("/no/such/folder", &spc, &bps, &freeC, &totalC));
}

TEST(VolumeRootTest, RootsOfPaths)
{
    EXPECT_EQ(VolumeRoot("capture.avi"), "") << "a relative path has no root";
    EXPECT_EQ(VolumeRoot("/no/such/folder/capture.avi"), "");
    EXPECT_EQ(VolumeRoot("/capture.avi"), "/");
    // Relies on /dev/shm being a separate mount, as is usual on Linux.
    EXPECT_EQ(VolumeRoot("/dev/shm/x.avi"), "/dev/shm") << "a folder on its own file system is its root";
    EXPECT_TRUE(SameVolume("/dev/shm/a.avi", "/dev/shm/b.avi"));
    EXPECT_FALSE(SameVolume("/dev/shm/a.avi", "/a.avi"));
}

TEST(Folders, PartsOfAPath)
{
    // Paths split at the last slash, which is dropped unless it is the root itself. A dot in a
    // folder name plays no part.
    const struct {
        const char* path;
        const char* folder;
        const char* file;
    } cases[] = {
        {"/srv/video/capture.avi", "/srv/video", "capture.avi"},
        {"/x", "/", "x"}, // a file in the root
        {"x", "", "x"},   // a bare name has no folder
        {"a/b/", "a/b", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"/my.videos/capture", "/my.videos", "capture"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(FilePart(c.path), c.file) << c.path;
    }
}

TEST(Folders, FollowXdgRules)
{
    EXPECT_EQ(ProgramPath().substr(ProgramPath().rfind('/') + 1), "test_kernel");
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old serves just to
    // tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(SettingsFolder(), "/somewhere/config/keldar");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(SettingsFolder(), HomeFolder() + "/.config/keldar") << "a relative XDG path is ignored";
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(FolderExists(VideosFolder()));

    TempDir dir;
    EXPECT_TRUE(CreateFolders(dir.file("a/b/c")));
    EXPECT_TRUE(FolderExists(dir.file("a/b/c")));
}
