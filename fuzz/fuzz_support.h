#pragma once
// What the fuzz targets start from: a reader of the input's bytes, the
// checksum of a compressor's state record, a scratch file for the targets
// that read a path, a responder that answers every message box without a
// display, and Qt on the offscreen platform.

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/codec/vfw.h"
#include "platform/ui/seam.h"

extern "C" {
#include <libavutil/crc.h>
}

// Takes little-endian numbers off the input; past its end, zeros.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint32_t take(size_t n)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < n && left; ++i, --left)
            v |= uint32_t(*p++) << (8 * i);
        return v;
    }
};

// The CRC-32 a compressor's state record ends with, of its first n bytes.
inline uint32_t Crc32(const uint8_t* bytes, size_t n)
{
    // (The checksum of no bytes is 0; av_crc wants a buffer.)
    return n ? av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu, bytes, n) ^ 0xFFFFFFFFu : 0;
}

// Answers every message box with `answer`, keeping nothing.
class QuietResponder : public Responder {
public:
    explicit QuietResponder(int answer) : answer_(answer) {}
    int answerMessage(const MessageRecord&) override { return answer_; }
    bool answerFileDialog(const FileDialogRequest&, std::vector<std::string>*) override { return false; }
    int answerDialog(QDialog&) override { return 0; }

private:
    int answer_;
};

// A new file in /tmp named after `prefix`, deleted when the process ends.
// Called once per target.
inline std::string ScratchFile(const char* prefix)
{
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    static std::string made;
    made = name;
    std::atexit([] { unlink(made.c_str()); });
    return name;
}

// The input as the whole content of the file at `path`; false when it
// cannot be written.
inline bool PutInFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // (fwrite wants a buffer even for no bytes, and an empty input may come
    // without one.)
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}

// A format block of exactly its size: the header (biSizeImage left 0),
// `extra` bytes after it that biSize counts, then a colour table of
// `table` bytes that it does not.
inline std::vector<uint8_t> FormatBlock(uint32_t code, int32_t width, int32_t height, uint16_t bits, size_t extra,
                                        size_t table, uint32_t colours)
{
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + extra + table);
    auto* format = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
    format->biSize = static_cast<uint32_t>(sizeof(BITMAPINFOHEADER) + extra);
    format->biWidth = width;
    format->biHeight = height;
    format->biPlanes = 1;
    format->biBitCount = bits;
    format->biCompression = code;
    format->biClrUsed = colours;
    return block;
}

// The one QApplication of the process, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
inline QApplication* OffscreenApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* qt = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return qt;
}
