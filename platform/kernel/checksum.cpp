// The digest follows RFC 1321. A read-back must see the disc, not the page
// cache that still holds what was just written: the written pages are
// flushed and dropped first, and the file is read unbuffered.
#include "platform/kernel/checksum.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/kernel/kernel.h"

namespace {

// Computes MD5 digests of memory and of whole files, reads and appends the text files that list
// such digests, and moves a thread in and out of the idle scheduling classes. Md5 gathers input
// until 64 bytes are together and folds each such block into four words of state; HexDigest pads
// through the same path and prints the state. ChecksumFile feeds an Md5 from a pread loop whose
// offset is the count of bytes already hashed.
constexpr uint32_t Shifts[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                 14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                 4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t Sines[64] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
                                0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
                                0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
                                0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
                                0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
                                0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
                                0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
                                0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
                                0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
                                0xeb86d391};

// Valid for c from 1 to 31: zero would shift right by 32, which is undefined for a 32-bit value.
// The entries of Shifts lie between 4 and 23.
uint32_t rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

// A multiple of every sector size, and small enough that a read-back
// between two writes of a capture holds the disc only briefly.
constexpr uint32_t ReadBlock = 1u << 20;

} // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const uint8_t* p)
{
    uint32_t m[16];
    // The words are put together low byte first, so neither the host's byte order nor the
    // alignment of p matters: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(p[i * 4]) | static_cast<uint32_t>(p[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(p[i * 4 + 2]) << 16 | static_cast<uint32_t>(p[i * 4 + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    // Four rounds of 16 steps, each with its own mixing function f and its own order g of reading
    // the words, in which each word comes up once. Step 16 takes word (5 * 16 + 1) % 16 = 1, step
    // 17 word 6, step 32 word 5.
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The variables move round by one place, so the order counts: d is kept before c
        // overwrites it, c takes the old b, and b is renewed while a still has its old value.
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + Sines[i] + m[g], Shifts[i]);
        a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    length_ += bytes;
    // Bytes left from an earlier call come first. With 60 pending and 10 new ones, 4 complete the
    // block, it is hashed, and the other 6 end up in pending_ below.
    if (pendingBytes_) {
        const size_t n = std::min(bytes, sizeof pending_ - pendingBytes_);
        std::memcpy(pending_ + pendingBytes_, p, n);
        pendingBytes_ += n;
        p += n;
        bytes -= n;
        if (pendingBytes_ < sizeof pending_)
            return;
        block(pending_);
        pendingBytes_ = 0;
    }
    for (; bytes >= 64; p += 64, bytes -= 64)
        block(p);
    std::memcpy(pending_, p, bytes);
    pendingBytes_ = bytes;
}

std::string Md5::HexDigest()
{
    // Taken before the padding, because Update adds the padding bytes to length_ as well.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    // Padding runs to 56 so that the 8 length bytes fill the block exactly. After a 3-byte message
    // the marker makes 4 and 52 zeros follow; with 60 bytes pending it makes 61, three zeros
    // finish that block and 56 more go into a new one.
    while (pendingBytes_ != 56)
        Update(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, 8);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : state_)
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    return hex;
}

FileChecksum ChecksumFile(const std::string& path, bool fromDisc,
                          const std::function<void(uint64_t, uint64_t)>& progress, const std::atomic<bool>* stop,
                          const std::function<void()>& beforeRead)
{
    FileChecksum result;
    int fd = -1;
    bool direct = false;
    // The flush below holds the disc too: it waits for its turn as a read does.
    if (beforeRead)
        beforeRead();
    if (fromDisc) {
        // What the writer left in the cache reaches the disc and leaves the
        // cache, or the read would be served from memory.
        const int plain = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (plain < 0) {
            result.error = static_cast<uint32_t>(errno);
            return result;
        }
        // Dropping pages passes over those not yet written to the disc, so the flush has to come
        // first. Offset 0 with length 0 means the whole file.
        fdatasync(plain);
        posix_fadvise(plain, 0, 0, POSIX_FADV_DONTNEED);
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (fd >= 0) {
            close(plain);
            direct = true;
        } else {
            fd = plain;
        }
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        result.error = static_cast<uint32_t>(errno);
        return result;
    }
    struct stat st {};
    // The size is only passed to progress. The loop ends where a read returns 0, so a file that
    // grows meanwhile is read to its actual end and the count can pass this size.
    const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (!direct)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    void* buffer = VirtualAlloc(ReadBlock);
    if (!buffer) {
        close(fd);
        result.error = ENOMEM;
        return result;
    }
    Md5 md5;
    for (;;) {
        if (beforeRead)
            beforeRead();
        // The stop flag is looked at after the wait, so a stop raised while beforeRead was
        // blocking ends the job without another read.
        if (stop && stop->load()) {
            result.stopped = true;
            break;
        }
        // If no read comes short, a file of 2.5 MiB takes 1, 1 and 0.5 MiB, then a read that
        // returns 0 and sets ok. The offset moves only after hashing, so a retry after EINTR or
        // EINVAL asks for the same bytes again.
        const ssize_t n = pread(fd, buffer, ReadBlock, static_cast<off_t>(result.bytes));
        if (n < 0 && errno == EINTR)
            continue;
        // A file system that takes O_DIRECT at open may still refuse the
        // read: the rest is read buffered.
        if (n < 0 && errno == EINVAL && direct) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) {
                direct = false;
                continue;
            }
        }
        if (n < 0) {
            result.error = static_cast<uint32_t>(errno);
            break;
        }
        if (n == 0) {
            result.ok = true;
            break;
        }
        md5.Update(buffer, static_cast<size_t>(n));
        if (fromDisc && !direct)
            posix_fadvise(fd, static_cast<off_t>(result.bytes), n, POSIX_FADV_DONTNEED);
        result.bytes += static_cast<uint64_t>(n);
        if (progress)
            progress(result.bytes, size);
    }
    VirtualFree(buffer);
    close(fd);
    if (result.ok)
        result.hex = md5.HexDigest();
    return result;
}

bool SetCurrentThreadIdle()
{
    // Hashing takes a core's worth of time: on a machine of two cores it
    // would take it from the capture and its writer.
    sched_param none{};
    none.sched_priority = 0;
    // Pid 0 means the calling thread, and SCHED_IDLE accepts no priority but 0. The I/O class is
    // set even if this fails, so a false result can mean that one half took effect.
    const bool cpu = sched_setscheduler(0, SCHED_IDLE, &none) == 0;
    // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE): the
    // glibc has no wrapper.
    constexpr int WhoProcess = 1, ClassIdle = 3, ClassShift = 13;
    const bool io = syscall(SYS_ioprio_set, WhoProcess, 0, ClassIdle << ClassShift) == 0;
    return cpu && io;
}

bool SetCurrentThreadNormal()
{
    sched_param none{};
    none.sched_priority = 0;
    const bool cpu = sched_setscheduler(0, SCHED_OTHER, &none) == 0;
    constexpr int WhoProcess = 1, ClassBestEffort = 2, ClassShift = 13, Level = 4;
    // Class and level share one number, here 2 << 13 | 4 = 16388. It is set whatever the scheduler
    // call returned.
    const bool io = syscall(SYS_ioprio_set, WhoProcess, 0, ClassBestEffort << ClassShift | Level) == 0;
    return cpu && io;
}

std::string ChecksumLine(const std::string& hex, const std::string& name) { return hex + "  " + name + "\n"; }

bool ReadChecksumFile(const std::string& path, std::vector<ChecksumEntry>* entries, uint32_t* error, uint64_t maxBytes)
{
    entries->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = static_cast<uint32_t>(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        *error = EFBIG;
        close(fd);
        return false;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = static_cast<uint32_t>(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
        // The size check above turns away a file that is already too large; this one holds for a
        // file that grows or delivers more than its reported size.
        if (text.size() > maxBytes) {
            *error = EFBIG;
            close(fd);
            return false;
        }
    }
    close(fd);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // 32 digits and two separator characters make 34. With the later test against exactly 34,
        // an accepted line has a name of at least one character.
        if (line.size() < 34)
            continue;
        bool hex = true;
        // strchr also finds the terminating zero of its string, so a zero byte in the line needs
        // the extra test on line[i].
        for (int i = 0; i < 32; ++i)
            hex = hex && std::strchr("0123456789abcdefABCDEF", line[i]) && line[i];
        if (!hex || line[32] != ' ' || (line[33] != ' ' && line[33] != '*') || line.size() == 34)
            continue;
        ChecksumEntry e;
        e.hex = line.substr(0, 32);
        for (char& c : e.hex)
            c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        e.name = line.substr(34);
        entries->push_back(std::move(e));
    }
    return true;
}

// With O_APPEND each write goes to the end of the file as it is at that moment. Empty text still
// creates a missing file.
bool AppendToFile(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(static_cast<uint32_t>(errno));
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetLastError(static_cast<uint32_t>(n < 0 ? errno : ENOSPC));
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}
