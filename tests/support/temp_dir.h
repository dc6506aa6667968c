#pragma once
// A fresh folder under the build's temporary area, removed with its
// contents at the end of the test.

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// A path of exactly `length` characters: `base`, nested folders of at most
// 200 characters each (a name is at most 255), then "/" and `name`. The
// folders are made unless `make` is false. Empty when `length` is too short.
std::string PathOfLength(const std::string& base, size_t length, const std::string& name, bool make = true);
