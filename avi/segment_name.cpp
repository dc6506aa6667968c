#include "avi/segment_name.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace {

// The extension dot: the last '.' of the file part. A dot in a folder name
// ("/home/a.b/capture") is no extension, or the number would go into the
// folder's name.
long extensionDot(const char* path, size_t length)
{
    for (size_t i = length; i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/')
            return -1;
        if (c == '.')
            return static_cast<long>(i - 1);
    }
    return -1;
}

long fileStart(const char* path, size_t length)
{
    for (size_t i = length; i > 0; --i)
        if (path[i - 1] == '/')
            return static_cast<long>(i);
    return 0;
}

} // namespace

std::string MakeSegmentName(char* path, int n, bool names83)
{
    size_t length = std::strlen(path);
    long dot = extensionDot(path, length);
    const long start = fileStart(path, length);

    if (dot >= 0 && dot - 2 >= start && IsDigit(path[dot - 1]) && IsDigit(path[dot - 2])) {
        long from = -1; // first character removed
        if (names83)
            from = (dot - 3 >= start && path[dot - 3] == '.') ? dot - 3 : dot - 2;
        else if (dot - 3 >= start && path[dot - 3] == '.')
            from = dot - 3;
        if (from >= 0) {
            std::memmove(path + from, path + dot, length - static_cast<size_t>(dot) + 1);
            length -= static_cast<size_t>(dot - from);
            dot = from;
        }
    }

    char number[3] = {static_cast<char>('0' + (n / 10) % 10), static_cast<char>('0' + n % 10), 0};
    std::string name(path, length);
    if (dot < 0) {
        // A name without an extension gets the number at its end, so its
        // segments still have names of their own.
        name += names83 ? std::string(number) : std::string(".") + number;
    } else if (names83) {
        name.insert(static_cast<size_t>(dot), number);
    } else {
        name.insert(static_cast<size_t>(dot) + 1, std::string(number) + ".");
    }
    return name;
}
