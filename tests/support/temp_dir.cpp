#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir()
{
    // Under the build folder, which lies on a real disc file system: /tmp
    // may be a tmpfs, where direct I/O behaves differently.
    std::string base = std::filesystem::current_path().string() + "/tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/keldarXXXXXX";
    char* made = mkdtemp(tmpl.data());
    path_ = made ? made : base;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PathOfLength(const std::string& base, size_t length, const std::string& name, bool make)
{
    const size_t fixed = base.size() + 1 + name.size();
    if (length < fixed)
        return {};
    std::string path = base;
    size_t rest = length - fixed;
    if (rest == 1)
        return {}; // a folder takes its '/' and at least one character
    for (int i = 0; rest > 0; ++i) {
        size_t take = std::min<size_t>(rest, 201);
        if (rest - take == 1)
            take -= 1;
        path += "/" + std::string(take - 1, static_cast<char>('a' + i % 26));
        rest -= take;
    }
    if (make) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
    }
    return path + "/" + name;
}
