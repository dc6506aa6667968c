/*
 * Saves the program's state as text lines of the form "KEY = value" and restores it from them.
 * Saving builds the whole text in memory from app, the capture window and the compressor, then
 * puts it in place through a replacement file. Loading sends the lines one by one to readLine,
 * which stores paths and lists in app at once and collects the rest in a Working record; apply
 * hands that record to app and the device after the last line. Failures while reading or applying
 * end in readingProblem, which releases what is half done and leaves a usable disc list.
 */
#include "settings/settings_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/device.h"
#include "platform/capture/capture.h"
#include "platform/codec/vfw.h"
#include "settings/choose_file.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"
#include "settings/number_text.h"
#include "version.h"

namespace {

// The longest device name taken from a DEVICE line; Working::device has one byte more for the
// ending NUL.
constexpr int DeviceNameRoom = 80;
constexpr int32_t CompVarsSize = 64;
constexpr uint32_t MiB = 1u << 20;

const char* const ReadProblemText =
    "There is a problem reading the saved settings. Reconfigure KELDAR and store them again!";
const char* const ReadProblemCaption = "error reading settings";

// ---------------------------------------------------------------- writing

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have, so the append below is held to the
    // 1023 characters that fit. Paths and hex data can be longer and are therefore appended
    // without this function.
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The value goes in at full length and unescaped: a line break inside it would start a new line of
// the file. saveSettings checks the paths for that beforehand.
void appendText(std::string& out, const char* key, const char* value)
{
    out += key;
    out += " = ";
    out += value;
    out += "\r\n";
}

// Two digits a byte, high half first, as readHex expects: 0x1F becomes "1F". With a count of 0 the
// data pointer is not touched, so it may be null.
void appendHex(std::string& out, const void* data, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
}

// Unsigned figures are written with %d, so 4294967295 appears as -1; ParseInteger gives the same
// 32 bits back.
int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

void appendWaveFormat(std::string& out)
{
    WAVEFORMATEX* wf = app->waveFormat;
    if (!wf || app->waveFormatSize < sizeof(WAVEFORMATEX))
        return;
    // PCM has no extra bytes, so a stray count is cleared, in the held block itself and not just
    // in the text.
    if (wf->wFormatTag == WAVE_FORMAT_PCM)
        wf->cbSize = 0;
    // The extra bytes written are those the block really holds.
    uint32_t extra = wf->cbSize;
    // A block 4 bytes longer than the header whose cbSize says 10 yields 4, both as the written
    // count and as the number of bytes in hex.
    if (extra > app->waveFormatSize - sizeof(WAVEFORMATEX))
        extra = app->waveFormatSize - sizeof(WAVEFORMATEX);
    appendf(out, "WAVEFORMAT = %d, %d, %d, %d, %d, %d, %d, ", wf->wFormatTag, wf->nChannels, s32(wf->nSamplesPerSec),
            s32(wf->nAvgBytesPerSec), wf->nBlockAlign, wf->wBitsPerSample, static_cast<int>(extra));
    appendHex(out, reinterpret_cast<const uint8_t*>(wf) + sizeof(WAVEFORMATEX), extra);
    out += "\r\n";
}

void appendVideoFormat(std::string& out)
{
    HWND cw = app->captureWindow;
    if (!cw)
        return;
    const uint32_t n = capGetVideoFormatSize(cw);
    if (n == 0)
        return;
    void* block = VirtualAlloc(n);
    if (!block)
        return;
    const uint32_t copied = capGetVideoFormat(cw, static_cast<BITMAPINFO*>(block), n);
    if (copied != 0) {
        // The driver's answer may differ from the size asked for; the smaller one keeps the hex
        // dump inside the block.
        const uint32_t size = copied < n ? copied : n;
        appendf(out, "VIDEOFORMAT = %d, ", s32(size));
        appendHex(out, block, size);
        out += "\r\n";
    }
    VirtualFree(block);
}

void appendCompressor(std::string& out)
{
    const COMPVARS& c = app->compressor;
    // With no compressor open there is no VIDEOCOMP line, and a later load then leaves the
    // compressor alone.
    if (!c.hic)
        return;
    uint32_t n = c.lpbiOut ? c.lpbiOut->bmiHeader.biSize : 0;
    // Never more than the block holds.
    if (c.lpbiOut && VirtualSize(c.lpbiOut) != 0 && n > VirtualSize(c.lpbiOut))
        n = static_cast<uint32_t>(VirtualSize(c.lpbiOut));
    // Asked with no buffer, the compressor answers with the size of its state. An answer that is
    // zero, negative or beyond 31 bits counts as no state.
    intptr_t asked = ICSendMessage(c.hic, ICM_GETSTATE, 0, 0);
    uint32_t m = asked > 0 && asked <= 0x7FFFFFFF ? static_cast<uint32_t>(asked) : 0;
    void* state = m ? VirtualAlloc(m) : nullptr;
    if (!state)
        m = 0;
    else
        ICSendMessage(c.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), static_cast<intptr_t>(m));
    // The last two numbers are the byte counts of the format and the state. Their hex digits
    // follow as one run with no separator, so the reader needs both counts to split it.
    appendf(out, "VIDEOCOMP = %d, %d, %d, %d, %d, %d, %d, ", s32(c.fccType), s32(c.fccHandler), c.lKey, c.lDataRate,
            c.lQ, s32(n), s32(m));
    appendHex(out, c.lpbiOut, n);
    appendHex(out, state, m);
    out += "\r\n";
    VirtualFree(state);
}

std::string folderOf(const std::string& path)
{
    // "/home/x/k.ini" gives "/home/x"; "k.ini" and "/k.ini" give an empty string, for which
    // saveSettings creates no folder.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    return path.substr(0, slash);
}

// ---------------------------------------------------------------- reading

// Lines as a 4096-byte line buffer sees them: at most 4095 characters, the
// line end kept; the rest of a longer line comes as the next line.
class LineReader {
public:
    explicit LineReader(HANDLE file) : file_(file) {}
    // 1 with a line, 0 at the end, -1 when the file cannot be read.
    int next(std::string& line)
    {
        line.clear();
        while (line.size() < SettingsLineRoom - 1) {
            // The buffer is refilled when used up, so a line may span two reads. A read of 0 bytes
            // marks the end, but characters gathered before it still go out as a last line without
            // a line end.
            if (pos_ == fill_) {
                if (end_)
                    break;
                uint32_t got = 0;
                if (!ReadFile(file_, buffer_, sizeof buffer_, &got))
                    return -1;
                pos_ = 0;
                fill_ = got;
                if (got == 0) {
                    end_ = true;
                    break;
                }
            }
            const char c = buffer_[pos_++];
            line.push_back(c);
            if (c == '\n')
                break;
        }
        // Text ends at a NUL, as in any C string the line is handled as.
        line.resize(std::strlen(line.c_str()));
        // A line can be empty here before the end of the file when it starts with a NUL. It counts
        // as a line, matches no key and is passed over.
        return line.empty() && end_ ? 0 : 1;
    }

private:
    HANDLE file_;
    char buffer_[16384];
    uint32_t pos_ = 0, fill_ = 0;
    bool end_ = false;
};

bool startsWith(const std::string& line, const char* prefix)
{
    // Case counts, and the prefixes include the " = ", so "FPS=40000" is not taken as an FPS line.
    // A line shorter than the prefix compares unequal.
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isTrailing(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// Trailing CR, LF, blanks and tabs removed, leading blanks and tabs skipped.
std::string trimmedValue(const std::string& line, size_t from)
{
    // `from` must not lie past the end of the line, which holds once the key has matched. For
    // "LPFILE = " with CR and LF, `end` moves back from 11 to 9 and the value is empty.
    size_t end = line.size();
    while (end > from && isTrailing(line[end - 1]))
        --end;
    while (from < end && (line[from] == ' ' || line[from] == '\t'))
        ++from;
    return line.substr(from, end - from);
}

bool equalIgnoringCase(const char* a, const char* b)
{
    // Folds A to Z alone; other bytes, such as those of accented letters, must be identical.
    for (;; ++a, ++b) {
        const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `count` bytes from 2 x count hex digits at text[*at]; the position moves
// past them. False when the line ends or a pair is not hex.
bool readHex(const std::string& text, size_t* at, uint8_t* out, uint32_t count)
{
    // Dividing what is left avoids doubling a count that could overflow. With 5 characters left
    // and a count of 3, 5 / 2 = 2 is too few.
    if (*at > text.size() || (text.size() - *at) / 2 < count)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const int hi = hexDigit(text[*at + 2 * i]), lo = hexDigit(text[*at + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // '1' and 'F' give 1 << 4 | 15, which is 0x1F. On a bad pair `out` is partly filled and
        // the position has not moved, so callers drop the block.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *at += 2 * static_cast<size_t>(count);
    return true;
}

// The numbers of a line written as "%d, %d, ...": how many converted.
int readNumbers(const char* text, int32_t* numbers, int wanted)
{
    const char* p = text;
    for (int i = 0; i < wanted; ++i) {
        // ParseInteger moves p past the number and skips the blank after a comma by itself. A
        // number that fails leaves its element unset, so callers must check the returned count
        // before using the array.
        if (!ParseInteger(p, &numbers[i], &p))
            return i;
        if (i + 1 < wanted) {
            // "1, 2; 3" with three wanted returns 2. What follows the last wanted number is not
            // looked at.
            if (*p != ',')
                return i + 1;
            ++p;
        }
    }
    return wanted;
}

// Where the hex part begins: two characters after the count-th comma that
// follows `from`; npos when there are fewer commas.
size_t hexStart(const std::string& line, size_t from, int count)
{
    // In "VIDEOFORMAT = 40, 2800..." with `from` 14, the comma is at 16, the blank at 17, and the
    // result is 18.
    size_t pos = from;
    for (int i = 0; i < count; ++i) {
        pos = line.find(',', pos);
        if (pos == std::string::npos)
            return std::string::npos;
        ++pos;
    }
    // The character after the comma is skipped whatever it is, but never
    // the end of the line.
    return pos < line.size() ? pos + 1 : pos;
}

// A block of the whole-page kind every format block is.
uint8_t* newBlock(uint32_t bytes) { return static_cast<uint8_t*>(VirtualAlloc(bytes)); }

// A video format from the file must be at least a header and hold what its
// own size field claims, since readers copy that many bytes.
bool plausibleBitmapInfo(const uint8_t* block, uint32_t size)
{
    // This test comes first so that the four bytes of biSize are there to be copied.
    if (size < sizeof(BITMAPINFOHEADER))
        return false;
    uint32_t biSize;
    std::memcpy(&biSize, block, sizeof biSize);
    return biSize >= sizeof(BITMAPINFOHEADER) && biSize <= size;
}

// What the lines have said so far, kept until apply. It owns its four blocks: whoever takes one
// over must null the pointer here, or the destructor frees memory that is in use. For the same
// reason it is passed by reference and must not be copied.
struct Working {
    // Absent lines keep the current values; the others start at the
    // reader's defaults.
    int32_t timeLimit = app->timeLimit;
    int32_t startTime = app->startTime;
    // Set once an FPS line was read; without one, the device keeps the frame time it has.
    bool haveFps = false;
    int32_t fps = 0;
    int32_t signalDrop = 20;
    int32_t vuPeakDelay = 3;
    int32_t audioOffset = 0;
    int32_t config = static_cast<int32_t>(app->stateFlags.Get() & StateFlagsSavedMask);
    int32_t pconfig = 0;
    int32_t fileSize = static_cast<int32_t>(app->maxFileSizeMb);
    int32_t interleave = 500;

    bool haveDevice = false;
    char device[DeviceNameRoom + 1] = {};

    uint8_t* wave = nullptr;
    uint32_t waveSize = 0;
    uint8_t* video = nullptr;
    uint32_t videoSize = 0;
    // The numbers of the VIDEOCOMP line in file order: type, handler, key frame rate, data rate,
    // quality, then the two byte counts.
    int32_t comp[7] = {};
    uint8_t* compFormat = nullptr;
    uint32_t compFormatSize = 0;
    uint8_t* compState = nullptr;
    uint32_t compStateSize = 0;

    ~Working() { freeBlobs(); }
    void freeBlobs()
    {
        // Nulling the pointers lets this run again, as it does when the destructor follows an
        // explicit call.
        for (uint8_t** b : {&wave, &video, &compFormat, &compState}) {
            VirtualFree(*b);
            *b = nullptr;
        }
    }
};

// What LoadSettings does after a line: Next reads on, also after a line that was ignored; Problem
// gives up the load; HandedOver leaves this file for the one that LAST_INI named.
enum class Step { Next, Problem, HandedOver };

// One line of the file. Values that are stored at once (the paths, the
// disc and play lists) are stored here; the rest go to `w`.
Step readLine(const std::string& line, const std::string& readingPath, Working& w)
{
    // Ties a key to the field it fills. `present` is null where the starting value in Working is
    // good enough when the line is missing.
    struct NumericKey {
        const char* prefix;
        int32_t* value;
        bool* present;
    };
    const NumericKey numeric[] = {
        {"TIMELIMIT = ", &w.timeLimit, nullptr},    {"STARTTIME = ", &w.startTime, nullptr},
        {"FPS = ", &w.fps, &w.haveFps},             {"SDROPDETECT = ", &w.signalDrop, nullptr},
        {"VU_PEEKDELAY = ", &w.vuPeakDelay, nullptr}, {"PAUDIOOFS = ", &w.audioOffset, nullptr},
        {"CONFIG = ", &w.config, nullptr},          {"PCONFIG = ", &w.pconfig, nullptr},
        {"FSIZE = ", &w.fileSize, nullptr},         {"AINTERLEAVE = ", &w.interleave, nullptr},
    };
    for (const auto& key : numeric) {
        if (!startsWith(line, key.prefix))
            continue;
        // The field keeps its earlier value when there is no number. Text after the number is
        // ignored, and a repeated key overwrites the value read before.
        if (!ParseInteger(line.c_str() + std::strlen(key.prefix), key.value))
            return Step::Problem;
        if (key.present)
            *key.present = true;
        return Step::Next;
    }

    if (startsWith(line, "DEVICE = ")) {
        const char* p = line.c_str() + 9;
        int n = 0;
        // Cut at 80 characters or the line end. Blanks are kept, because apply compares the name
        // exactly with the device descriptions.
        while (n < DeviceNameRoom && p[n] && p[n] != '\r' && p[n] != '\n')
            ++n;
        std::memcpy(w.device, p, static_cast<size_t>(n));
        w.device[n] = 0;
        w.haveDevice = true;
        return Step::Next;
    }

    if (startsWith(line, "LAST_INI = ")) {
        const std::string value = trimmedValue(line, 11);
        if (value.empty())
            return Step::Problem;
        CopyField(app->settingsPath, value.c_str());
        // Reading passes to another file only from the default file, and only to a different one.
        // The file named is then not the default, so a LAST_INI line in it cannot pass the reading
        // on again and the recursion ends there.
        if (equalIgnoringCase(readingPath.c_str(), app->defaultSettingsPath) &&
            !equalIgnoringCase(app->settingsPath, app->defaultSettingsPath))
            return Step::HandedOver;
        return Step::Next;
    }

    if (startsWith(line, "LPFILE = ")) {
        // An empty value is no problem here, since saving writes the LPFILE line even when no file
        // was played.
        const std::string value = trimmedValue(line, 9);
        if (!value.empty())
            CopyField(app->lastPlayPath, value.c_str());
        return Step::Next;
    }

    if (startsWith(line, "PFILE = ")) {
        const std::string value = trimmedValue(line, 8);
        if (value.empty())
            return Step::Problem;
        // Files beyond the capacity of the list are dropped and loading goes on.
        if (app->playFileCount < PlayListCapacity)
            CopyField(app->playList[app->playFileCount++].path, value.c_str());
        return Step::Next;
    }

    if (startsWith(line, "DISC = ")) {
        int32_t mb = 0;
        if (!ParseInteger(line.c_str() + 7, &mb))
            return Step::Problem;
        std::string text = line;
        while (!text.empty() && isTrailing(text.back()))
            text.pop_back();
        // Only the first comma separates, so a path may contain commas itself.
        const size_t comma = text.find(',');
        if (comma == std::string::npos)
            return Step::Problem;
        if (app->discCount >= MaxDiscs)
            return Step::Next; // the table is full: further discs are not taken
        // In "DISC = 500, /cap/a.avi" the comma is at 10 and the path starts at 12. With nothing
        // after the comma the path is empty, has no root, and RefreshDiscSpace below reports the
        // problem.
        const size_t from = comma + 1 < text.size() ? comma + 2 : text.size();
        DiscEntry& d = app->discs[app->discCount];
        CopyField(d.path, text.c_str() + from);
        d.mbToUse = static_cast<uint32_t>(mb);
        // mbToUse must be set before this call, which can lower it: a budget of 5000 on a disc
        // with 3000 MB free becomes 3000. The count goes up afterwards, so an entry without a root
        // is never part of the list.
        if (RefreshDiscSpace(d.path, app->discCount) != 0)
            return Step::Problem;
        ++app->discCount;
        return Step::Next;
    }

    if (startsWith(line, "WAVEFORMAT = ")) {
        int32_t v[7];
        if (readNumbers(line.c_str() + 13, v, 7) < 7)
            return Step::Problem;
        // The extra size is a 16-bit field, so the count is cut to 16 bits, at most 65535. For PCM
        // it is 0 whatever the line says.
        const uint32_t count = v[0] == WAVE_FORMAT_PCM ? 0 : static_cast<uint16_t>(v[6]);
        const size_t at0 = hexStart(line, 13, 7);
        if (at0 == std::string::npos && count > 0)
            return Step::Problem;
        size_t at = at0;
        // Checked before the block is allocated, so a false count in the file cannot cause a
        // needless allocation.
        if (count > 0 && (at > line.size() || (line.size() - at) / 2 < count))
            return Step::Problem; // the hex part is shorter than its count
        uint8_t* block = newBlock(static_cast<uint32_t>(sizeof(WAVEFORMATEX)) + count);
        if (!block)
            return Step::Problem;
        WAVEFORMATEX header;
        header.wFormatTag = static_cast<uint16_t>(v[0]);
        header.nChannels = static_cast<uint16_t>(v[1]);
        header.nSamplesPerSec = static_cast<uint32_t>(v[2]);
        header.nAvgBytesPerSec = static_cast<uint32_t>(v[3]);
        header.nBlockAlign = static_cast<uint16_t>(v[4]);
        header.wBitsPerSample = static_cast<uint16_t>(v[5]);
        header.cbSize = static_cast<uint16_t>(count);
        std::memcpy(block, &header, sizeof header);
        // The new block is not yet owned by w and must be freed here. On success `at` ends behind
        // the last digit used.
        if (count > 0 && !readHex(line, &at, block + sizeof header, count)) {
            VirtualFree(block);
            return Step::Problem;
        }
        // A second WAVEFORMAT line replaces the first, whose block would otherwise leak.
        VirtualFree(w.wave);
        w.wave = block;
        w.waveSize = static_cast<uint32_t>(sizeof(WAVEFORMATEX)) + count;
        return Step::Next;
    }

    if (startsWith(line, "VIDEOFORMAT = ")) {
        int32_t n = 0;
        if (!ParseInteger(line.c_str() + 14, &n))
            return Step::Problem;
        size_t at = hexStart(line, 14, 1);
        if (at == std::string::npos)
            return Step::Problem;
        // A size of zero or less is accepted and ignored, but the comma after it was still
        // required above.
        if (n <= 0)
            return Step::Next; // no block to take
        const uint32_t size = static_cast<uint32_t>(n);
        if (at > line.size() || (line.size() - at) / 2 < size)
            return Step::Problem;
        uint8_t* block = newBlock(size);
        // Without memory the line is skipped and loading continues. As w.video then stays as it
        // was, a file with this one format line leaves both the video format and the compressor
        // untouched.
        if (!block)
            return Step::Next;
        if (!readHex(line, &at, block, size) || !plausibleBitmapInfo(block, size)) {
            VirtualFree(block);
            return Step::Problem;
        }
        VirtualFree(w.video);
        w.video = block;
        w.videoSize = size;
        return Step::Next;
    }

    if (startsWith(line, "VIDEOCOMP = ")) {
        int32_t v[7];
        if (readNumbers(line.c_str() + 12, v, 7) < 7)
            return Step::Problem;
        // Negative sizes count as 0, meaning that the block is absent.
        const uint32_t n = v[5] > 0 ? static_cast<uint32_t>(v[5]) : 0;
        const uint32_t m = v[6] > 0 ? static_cast<uint32_t>(v[6]) : 0;
        size_t at = hexStart(line, 12, 7);
        if (at == std::string::npos && (n > 0 || m > 0))
            return Step::Problem;
        // Both blocks must fit in the rest of the line: n = 40 and m = 10 need 100 hex digits.
        if ((n > 0 || m > 0) && (at > line.size() || (line.size() - at) / 2 < static_cast<uint64_t>(n) + m))
            return Step::Problem;
        uint8_t* format = nullptr;
        uint8_t* state = nullptr;
        if (n > 0 && (format = newBlock(n)) != nullptr) {
            // Reading the format moves `at` on to the first digit of the state, so the two blocks
            // must be read in this order.
            if (!readHex(line, &at, format, n) || !plausibleBitmapInfo(format, n)) {
                VirtualFree(format);
                return Step::Problem;
            }
        }
        if (m > 0 && (state = newBlock(m)) != nullptr) {
            if (!readHex(line, &at, state, m)) {
                VirtualFree(format);
                VirtualFree(state);
                return Step::Problem;
            }
        }
        // The blocks of an earlier VIDEOCOMP line are let go only now, when the new line has been
        // read in full.
        VirtualFree(w.compFormat);
        VirtualFree(w.compState);
        std::memcpy(w.comp, v, sizeof v);
        w.compFormat = format;
        w.compFormatSize = format ? n : 0;
        w.compState = state;
        w.compStateSize = state ? m : 0;
        return Step::Next;
    }

    return Step::Next; // VERSION, empty lines and anything else
}

uint32_t limited(int32_t value, uint32_t low, uint32_t high)
{
    // Negative values turn into large unsigned ones and end at the upper limit: -1 as the file
    // size becomes 4096, while 10 becomes 50.
    const uint32_t v = static_cast<uint32_t>(value);
    return v < low ? low : v > high ? high : v;
}

// The final steps, in order. False on a reading problem.
bool apply(Working& w)
{
    app->stateFlags.Replace(StateFlagsSavedMask, static_cast<uint32_t>(w.config));
    // Playing and lost signal describe a running session, so neither stays set after a load,
    // whatever the CONFIG figure holds.
    app->stateFlags.Clear(SF_PLAYING | SF_SIGNAL_LOST);
    app->playerFlags = static_cast<uint32_t>(w.pconfig);

    if (w.haveDevice) {
        int slot = -1;
        // The device is found by its description, so its slot may have changed since the save.
        // Slots with driverIndex -1 are skipped, and the first match wins.
        for (int i = 0; i < DeviceSlotCount && slot < 0; ++i)
            if (app->devices[i].driverIndex != -1 && std::strcmp(app->devices[i].description, w.device) == 0)
                slot = i;
        if (slot < 0) {
            app->stateFlags.Set(SF_OVERLAY);
            return false;
        }
        if (ConnectDevice(slot, false) != 0)
            return false;
    }

    // Fetched after ConnectDevice, so that a window changed by connecting is the one used below.
    HWND cw = app->captureWindow;
    if (w.wave) {
        VirtualFree(app->waveFormat);
        app->waveFormat = reinterpret_cast<WAVEFORMATEX*>(w.wave);
        app->waveFormatSize = w.waveSize;
        // app owns the block now; the null keeps freeBlobs from releasing it.
        w.wave = nullptr;
    }
    if (app->waveFormat && cw)
        capSetAudioFormat(cw, app->waveFormat, app->waveFormatSize);

    if (w.video) {
        if (cw)
            capSetVideoFormat(cw, reinterpret_cast<BITMAPINFO*>(w.video), w.videoSize);
        if (w.compFormat && w.compState) {
            // The old compressor goes first. If the saved one cannot be opened, loading still
            // succeeds, with no compressor held.
            CloseCompressor();
            COMPVARS& c = app->compressor;
            c.hic = ICOpen(static_cast<uint32_t>(w.comp[0]), static_cast<uint32_t>(w.comp[1]), ICMODE_COMPRESS);
            if (c.hic) {
                // A result of 0 means the state was refused. The handle is still in
                // app->compressor at that point, and readingProblem closes it.
                if (ICSendMessage(c.hic, ICM_SETSTATE, reinterpret_cast<intptr_t>(w.compState),
                                  static_cast<intptr_t>(w.compStateSize)) == 0)
                    return false;
                // Kept aside because the reset on the next line wipes the handle along with the
                // other fields.
                HIC hic = c.hic;
                c = COMPVARS{};
                c.cbSize = CompVarsSize;
                c.dwFlags = ICMF_COMPVARS_VALID;
                c.hic = hic;
                c.fccType = static_cast<uint32_t>(w.comp[0]);
                c.fccHandler = static_cast<uint32_t>(w.comp[1]);
                c.lKey = w.comp[2];
                c.lQ = w.comp[4];
                c.lpbiOut = reinterpret_cast<BITMAPINFO*>(w.compFormat);
                // The format block now belongs to app->compressor. The state block was only needed
                // for the message above and is freed by freeBlobs.
                w.compFormat = nullptr;
            }
        }
    }
    w.freeBlobs();

    // -1 is the program's value for no limit, and the sequence setup below tests for it; a 0 in
    // the file means the same.
    app->timeLimit = w.timeLimit == 0 ? -1 : w.timeLimit;
    app->startTime = w.startTime;
    app->signalDropCount = static_cast<uint32_t>(w.signalDrop);
    app->vuPeakDelay = static_cast<uint32_t>(w.vuPeakDelay);
    app->audioOffsetFrames = w.audioOffset;
    app->maxFileSizeMb = limited(w.fileSize, 50, 4096);
    // The file holds thousandths of the figure in use: 500 becomes 500000, and saving divides by
    // 1000 again.
    app->audioInterleave = limited(w.interleave, 50, 1000) * 1000;
    // Must follow the limiting of maxFileSizeMb, from which it is computed.
    RecomputeSegmentDataLimit();

    if (cw) {
        CAPTUREPARMS parms;
        // The present setup is fetched first, so the fields not changed here go back to the device
        // as they were.
        capCaptureGetSetup(cw, &parms, sizeof parms);
        if (w.haveFps)
            parms.dwRequestMicroSecPerFrame = static_cast<uint32_t>(w.fps);
        if (app->timeLimit == -1) {
            parms.fLimitEnabled = false;
        } else {
            parms.fLimitEnabled = true;
            parms.wTimeLimit = static_cast<uint32_t>(app->timeLimit);
        }
        parms.fCaptureAudio = app->stateFlags.Test(SF_AUDIO);
        capCaptureSetSetup(cw, &parms, sizeof parms);
    }
    return true;
}

// The capture settings and the engine count on one disc at least.
void keepDiscListUsable()
{
    if (app->discCount <= 0) {
        app->discCount = 1;
        DiscEntry& d = app->discs[0];
        CopyField(d.path, app->defaultCapturePath);
        // A budget of 0 stands for all the free space, as UsableMB reads it.
        d.mbToUse = 0;
        RefreshDiscSpace(d.path, 0);
    }
    // The loaded list can be shorter than the one the selection was made in.
    if (app->selectedDisc < 0 || app->selectedDisc >= app->discCount)
        app->selectedDisc = 0;
}

// The common way out of a failed load. The handle may already be closed, which
// INVALID_HANDLE_VALUE tells. Paths, discs and play files stored before the failing line stay in
// app, and the held compressor is closed even if the failure had nothing to do with it.
int readingProblem(HANDLE* file, Working& w)
{
    w.freeBlobs();
    if (app->compressor.hic)
        CloseCompressor();
    if (*file != INVALID_HANDLE_VALUE) {
        CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
    }
    // Done before the message, so the disc list is usable again while the message is shown.
    keepDiscListUsable();
    ShowMessage(app->mainWindow, ReadProblemText, ReadProblemCaption, MB_ICONERROR);
    return -1;
}

} // namespace

// At 50 MB the limit is 46 MiB. At 4096 the product wraps to 0 and the subtraction gives
// 4290772992. Sizes below 4 would wrap to a huge limit, which the lower bound of 50 in apply
// prevents.
void RecomputeSegmentDataLimit()
{
    // 4096 MB is 2^32 bytes: the 32-bit result is still 4 GiB less 4 MiB.
    app->segmentDataLimit = app->maxFileSizeMb * MiB - 4 * MiB;
}

namespace {

// The first path a settings line would carry that holds a line break.
const char* pathWithLineBreak()
{
    auto broken = [](const char* p) { return std::strpbrk(p, "\r\n") != nullptr; };
    if (broken(app->settingsPath))
        return app->settingsPath;
    if (broken(app->lastPlayPath))
        return app->lastPlayPath;
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i)
        if (broken(app->discs[i].path))
            return app->discs[i].path;
    for (int i = 0; i < app->playFileCount && i < PlayListCapacity; ++i)
        if (broken(app->playList[i].path))
            return app->playList[i].path;
    return nullptr;
}

// SaveSettings with the reason of a failure, for the user.
int saveSettings(const char* path, std::string* problem)
{
    if (!path || !*path)
        return -1;
    // Such a path would write an extra line, read back as another setting.
    if (const char* broken = pathWithLineBreak()) {
        if (problem)
            *problem = std::string("the path ") + broken + " contains a line break";
        // Gives callers that pass no `problem` an error code to go by.
        SetLastError(EINVAL);
        return -1;
    }
    // Only the folder of the default file is created on demand; for another path it has to exist
    // already.
    if (std::strcmp(path, app->defaultSettingsPath) == 0) {
        const std::string folder = folderOf(path);
        if (!folder.empty() && !FolderExists(folder))
            CreateFolders(folder);
    }
    std::string out;
    appendText(out, "VERSION", KELDAR_VERSION);
    // Written only when the settings live outside the default file. In the default file, this is
    // the line that makes LoadSettings go on to the other one.
    if (app->settingsPath[0] && std::strcmp(app->settingsPath, app->defaultSettingsPath) != 0)
        appendText(out, "LAST_INI", app->settingsPath);
    if (app->currentDevice >= 0 && app->currentDevice < DeviceSlotCount)
        appendText(out, "DEVICE", app->devices[app->currentDevice].description);
    appendf(out, "TIMELIMIT = %d\r\n", app->timeLimit);
    appendf(out, "STARTTIME = %d\r\n", app->startTime);
    CAPTUREPARMS parms;
    if (app->captureWindow)
        capCaptureGetSetup(app->captureWindow, &parms, sizeof parms);
    appendf(out, "FPS = %d\r\n", s32(parms.dwRequestMicroSecPerFrame));
    appendf(out, "SDROPDETECT = %d\r\n", s32(app->signalDropCount));
    appendf(out, "VU_PEEKDELAY = %d\r\n", s32(app->vuPeakDelay));
    appendf(out, "PAUDIOOFS = %d\r\n", app->audioOffsetFrames);
    appendf(out, "CONFIG = %d\r\n", s32(app->stateFlags.Get() & StateFlagsSavedMask));
    appendf(out, "PCONFIG = %d\r\n", s32(app->playerFlags & PlayerFlagsSavedMask));
    appendText(out, "LPFILE", app->lastPlayPath);
    appendf(out, "FSIZE = %d\r\n", s32(app->maxFileSizeMb));
    appendf(out, "AINTERLEAVE = %d\r\n", s32(app->audioInterleave / 1000));
    appendWaveFormat(out);
    appendVideoFormat(out);
    appendCompressor(out);
    // The order of the lines is the order of the list, since loading fills the table from place 0
    // again.
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i) {
        appendf(out, "DISC = %d, ", s32(app->discs[i].mbToUse));
        out += app->discs[i].path;
        out += "\r\n";
    }
    for (int i = 0; i < app->playFileCount && i < PlayListCapacity; ++i)
        appendText(out, "PFILE", app->playList[i].path);

    // A save cut short (a full disc) must not cost the settings kept so far.
    ReplacementFile file;
    if (!CreateReplacementFile(path, &file))
        return -1;
    uint32_t written = 0;
    if (!WriteFile(file.handle, out.data(), static_cast<uint32_t>(out.size()), &written) || written != out.size()) {
        // Saved across the cleanup, which may change the last error, so that saveAndReport can
        // name the real cause.
        const uint32_t error = GetLastError();
        AbandonReplacementFile(&file);
        SetLastError(error);
        return -1;
    }
    return CommitReplacementFile(&file) ? 0 : -1;
}

} // namespace

int SaveSettings(const char* path) { return saveSettings(path, nullptr); }

int LoadSettings(const char* pathArgument)
{
    if (!pathArgument)
        return -1;
    // The argument may be settingsPath itself, which a LAST_INI line changes.
    const std::string path = pathArgument;
    // Only an ordinary file: a LAST_INI naming a device or a pipe would
    // never end or never open.
    if (!FileExists(path.c_str()))
        return -1;
    HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE)
        return -1;

    // Emptied only once the file is open, so a missing file leaves the lists alone. readLine adds
    // to them through these counts.
    app->discCount = 0;
    app->playFileCount = 0;
    Working w;
    {
        LineReader reader(file);
        std::string line;
        for (;;) {
            const int got = reader.next(line);
            if (got == 0)
                break;
            if (got < 0)
                return readingProblem(&file, w);
            switch (readLine(line, path, w)) {
            case Step::Next: break;
            case Step::Problem: return readingProblem(&file, w);
            case Step::HandedOver: {
                // Closed and released before the nested load, which opens its own file and has its
                // own Working. What this file's lines left in w is dropped without being applied.
                CloseHandle(file);
                w.freeBlobs();
                // The lists were emptied for this file: a file named here
                // that cannot be opened must not leave them without a disc.
                const int result = LoadSettings(app->settingsPath);
                keepDiscListUsable();
                return result;
            }
            }
        }
    }
    CloseHandle(file);
    // Tells readingProblem that there is nothing left to close.
    file = INVALID_HANDLE_VALUE;
    // Runs after the last line, so the order of the device, format and figure lines within the
    // file does not matter.
    if (!apply(w))
        return readingProblem(&file, w);
    keepDiscListUsable();
    return 0;
}

void LoadSettingsCommand()
{
    if (!app->settingsPath[0])
        CopyField(app->settingsPath, app->defaultSettingsPath);
    // The dialog starts from settingsPath and puts the choice there, so the chosen file is also
    // the one the next save goes to.
    if (ChooseFile(app->mainWindow, app->settingsPath, sizeof app->settingsPath, "Load settings", ChooseFileSettings))
        LoadSettings(app->settingsPath);
}

namespace {

// A save the user asked for that fails is said so, naming the file: a
// silent failure would let them believe their settings are kept.
bool saveAndReport(const char* path)
{
    std::string problem;
    if (saveSettings(path, &problem) == 0)
        return true;
    // Read before other calls can change it. A text already in `problem` is more exact and takes
    // precedence.
    const uint32_t error = GetLastError();
    if (problem.empty() && error)
        problem = std::strerror(static_cast<int>(error));
    std::string text = std::string("The settings could not be saved to ") + path;
    if (!problem.empty())
        text += ": " + problem;
    text += ".";
    ShowMessage(app->mainWindow, text, "Error", MB_ICONERROR);
    return false;
}

} // namespace

void SaveSettingsCommand()
{
    // Saves to the user's file and to the default one, so that the default file gets its LAST_INI
    // line and the next load from it finds the user's file.
    if (!app->settingsPath[0])
        CopyField(app->settingsPath, app->defaultSettingsPath);
    // The two may be one file: it is reported once.
    if (saveAndReport(app->settingsPath) || std::strcmp(app->settingsPath, app->defaultSettingsPath) != 0)
        saveAndReport(app->defaultSettingsPath);
}

void SaveSettingsAsCommand()
{
    if (!app->settingsPath[0])
        CopyField(app->settingsPath, app->defaultSettingsPath);
    // Writes just the chosen file. The default file is not touched, so its LAST_INI line names the
    // new path only after a SaveSettingsCommand.
    if (ChooseFile(app->mainWindow, app->settingsPath, sizeof app->settingsPath, "Save settings as",
                   ChooseFileSettings | ChooseFileSave))
        saveAndReport(app->settingsPath);
}
