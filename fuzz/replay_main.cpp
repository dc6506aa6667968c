// Replays fuzz inputs, for builds without libFuzzer: each argument is an
// input file or a folder of them (a corpus, tried in name order). A folder
// that is missing or empty is an error, so a target cannot lose its corpus
// unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exact-size copy, so a sanitizer sees a read past the input's end.
    // Like libFuzzer, never a null pointer, even for an empty input (an
    // empty vector's data() may be null): a block of no bytes, where ASan
    // reports any read.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[buf.size()]);
    if (!buf.empty())
        std::memcpy(exact.get(), buf.data(), buf.size());
    LLVMFuzzerTestOneInput(exact.get(), buf.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code ec;
        if (!fs::is_directory(arg, ec)) {
            failures += !replay(arg);
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(arg, ec))
            if (e.is_regular_file())
                files.push_back(e.path());
        if (files.empty()) {
            std::fprintf(stderr, "replay: no inputs in %s\n", arg.c_str());
            ++failures;
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::fprintf(stderr, "replay: %s\n", f.c_str());
            failures += !replay(f);
        }
    }
    return failures ? 1 : 0;
}
