#pragma once
// MD5 checksums of files as they lie on the disc, and the checksum files
// `md5sum -c` reads: one line per file, the digest in lower-case hex, two
// blanks and the file's name relative to the checksum file's folder.
//
// Contract: every call is thread-safe; nothing here keeps state between
// calls. No call throws.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The MD5 of a stream of bytes (RFC 1321).
class Md5 {
public:
    Md5();
    void Update(const void* data, size_t bytes);
    // The digest as 32 lower-case hex digits; the object is spent after it.
    std::string HexDigest();

private:
    void block(const uint8_t* p);
    uint32_t state_[4];
    uint64_t length_ = 0;
    uint8_t pending_[64];
    size_t pendingBytes_ = 0;
};

// How a checksum read of a file went.
struct FileChecksum {
    bool ok = false;
    std::string hex;    // the digest when ok
    uint32_t error = 0; // errno of the failing open or read
    uint64_t bytes = 0; // read so far
    bool stopped = false;
};

// Reads the whole file and returns its MD5. With `fromDisc` it is a real
// read-back: the file's written data is flushed, its cached pages dropped
// and it is read past the page cache (O_DIRECT, or buffered with the pages
// dropped behind the read where the file system refuses that), so what is
// hashed is what the disc returns. `progress` (may be empty) is told the
// bytes read so far and the file's size; `stop` (may be null) ends the read
// early, with `stopped` set. `beforeRead` (may be empty) is called before
// the file is opened and before each block is read, and may wait: a reader that must give way to other
// work waits there.
FileChecksum ChecksumFile(const std::string& path, bool fromDisc,
                          const std::function<void(uint64_t done, uint64_t size)>& progress = {},
                          const std::atomic<bool>* stop = nullptr, const std::function<void()>& beforeRead = {});

// The calling thread runs only when nothing else wants the processor
// (SCHED_IDLE) and its I/O is served only when the disc is otherwise idle
// (the idle I/O class); false where the system refuses either.
bool SetCurrentThreadIdle();
// Back to the ordinary processor and I/O classes.
bool SetCurrentThreadNormal();

// One line of a checksum file for `name`.
std::string ChecksumLine(const std::string& hex, const std::string& name);

struct ChecksumEntry {
    std::string hex;  // lower case
    std::string name; // as written: relative to the checksum file's folder
};
// The entries of a checksum file in the format of ChecksumLine (also with
// the binary-mode '*' before the name); lines that are no entry are
// skipped. false, with the errno in *error, when the file cannot be read;
// a file larger than `maxBytes` is refused (EFBIG).
bool ReadChecksumFile(const std::string& path, std::vector<ChecksumEntry>* entries, uint32_t* error,
                      uint64_t maxBytes = 16u << 20);

// Appends `text` to the file (created when missing) in one write, flushed
// to the system before it returns; false with GetLastError() on failure.
bool AppendToFile(const std::string& path, const std::string& text);
