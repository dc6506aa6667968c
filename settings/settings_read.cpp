// Reading the settings file: its lines as a 4096-byte line buffer sees
// them, each taken in by the reader its key names in the key table, then
// applied whole; and the menu command that loads.
#include "settings/settings_read.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "platform/audio/acm.h"
#include "platform/codec/vfw.h"
#include "settings/choose_file.h"
#include "settings/compressor.h"
#include "settings/disc_list.h"
#include "settings/number_text.h"
#include "settings/settings_apply.h"
#include "settings/settings_keys.h"

namespace {

using settings_file::KeyLine;
using settings_file::LoadedSettings;
using settings_file::SettingsKey;
using settings_file::Step;

const char* const ReadProblemText =
    "There is a problem reading the saved settings. Reconfigure KELDAR and store them again!";
const char* const ReadProblemCaption = "error reading settings";

// A path is kept whole: the line of a path key has room for the longest
// path Linux takes, its key and a disc's budget.
constexpr size_t PathLineRoom = PathLength + 64;
const char* const PathKeyPrefixes[] = {"LAST_INI = ", "LPFILE = ", "DISC = ", "PFILE = "};

bool isPathLine(const std::string& line)
{
    for (const char* prefix : PathKeyPrefixes)
        if (line.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

// Lines as a 4096-byte line buffer sees them: at most 4095 characters, the
// line end kept; the rest of a longer line comes as the next line. A path
// key's line may be longer (PathLineRoom); `cut` says that one went past
// even that.
class LineReader {
public:
    explicit LineReader(HANDLE file) : file_(file) {}
    // 1 with a line, 0 at the end, -1 when the file cannot be read.
    int next(std::string& line, bool* cut)
    {
        line.clear();
        *cut = false;
        size_t room = SettingsLineRoom;
        for (;;) {
            if (line.size() >= room - 1) {
                if (room == SettingsLineRoom && isPathLine(line)) {
                    room = PathLineRoom;
                    continue;
                }
                *cut = room == PathLineRoom;
                break;
            }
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
        return line.empty() && end_ ? 0 : 1;
    }

private:
    HANDLE file_;
    char buffer_[16384];
    uint32_t pos_ = 0, fill_ = 0;
    bool end_ = false;
};

bool isTrailing(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// A path longer than a path field takes is refused, never cut to another.
bool refusedPath(const std::string& path) { return RefuseLongPath(app->mainWindow, path.c_str()); }

// Trailing CR, LF, blanks and tabs removed, leading blanks and tabs skipped.
std::string trimmedValue(const KeyLine& line)
{
    const std::string& text = line.text;
    size_t from = line.value, end = text.size();
    while (end > from && isTrailing(text[end - 1]))
        --end;
    while (from < end && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    return text.substr(from, end - from);
}

bool equalIgnoringCase(const char* a, const char* b)
{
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
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when the line holds at least 2 x count characters from `at`.
bool holdsHex(const std::string& text, size_t at, uint64_t count)
{
    return at <= text.size() && (text.size() - at) / 2 >= count;
}

// `count` bytes from 2 x count hex digits at text[*at]; the position moves
// past them. False when the line ends or a pair is not hex.
bool readHex(const std::string& text, size_t* at, uint8_t* out, uint32_t count)
{
    if (!holdsHex(text, *at, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const int hi = hexDigit(text[*at + 2 * i]), lo = hexDigit(text[*at + 2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *at += 2 * static_cast<size_t>(count);
    return true;
}

// The numbers of a value written as "%d, %d, ...": how many converted.
int readNumbers(const KeyLine& line, int32_t* numbers, int wanted)
{
    const char* p = line.text.c_str() + line.value;
    for (int i = 0; i < wanted; ++i) {
        if (!ParseInteger(p, &numbers[i], &p))
            return i;
        if (i + 1 < wanted) {
            if (*p != ',')
                return i + 1;
            ++p;
        }
    }
    return wanted;
}

// Where the hex part begins: two characters after the count-th comma of
// the value; npos when there are fewer commas.
size_t hexStart(const KeyLine& line, int count)
{
    const std::string& text = line.text;
    size_t pos = line.value;
    for (int i = 0; i < count; ++i) {
        pos = text.find(',', pos);
        if (pos == std::string::npos)
            return std::string::npos;
        ++pos;
    }
    // The character after the comma is skipped whatever it is, but never
    // the end of the line.
    return pos < text.size() ? pos + 1 : pos;
}

// A block of the whole-page kind every format block is.
uint8_t* newBlock(uint32_t bytes) { return static_cast<uint8_t*>(VirtualAlloc(bytes)); }

// A video format from the file must be at least a header and hold what its
// own size field claims, since readers copy that many bytes.
bool plausibleBitmapInfo(const uint8_t* block, uint32_t size)
{
    if (size < sizeof(BITMAPINFOHEADER))
        return false;
    uint32_t biSize;
    std::memcpy(&biSize, block, sizeof biSize);
    return biSize >= sizeof(BITMAPINFOHEADER) && biSize <= size;
}

// The key the line starts with, as "KEY = "; null for any other line.
const SettingsKey* keyOf(const std::string& line)
{
    for (const SettingsKey& key : settings_file::SettingsKeys) {
        const size_t n = std::strlen(key.name);
        if (line.compare(0, n, key.name) == 0 && line.compare(n, 3, " = ") == 0)
            return &key;
    }
    return nullptr;
}

// One line of the file. Values that are stored at once (the paths, the
// disc and play lists) are stored by their readers; the rest go to
// `loaded`. Empty lines and unknown keys are passed over.
Step readLine(const std::string& text, int number, const std::string& readingPath, LoadedSettings& loaded)
{
    const SettingsKey* key = keyOf(text);
    if (!key || !key->read)
        return Step::Next;
    const KeyLine line{*key, text, std::strlen(key->name) + 3, readingPath, number};
    return key->read(line, loaded);
}

// A file that was read, some of its lines unusable: those are named, and
// every other setting it holds is kept.
void tellUnusable(const LoadedSettings& loaded)
{
    if (loaded.unusable.empty())
        return;
    std::string text = std::string(ReadProblemText) +
                       "\r\rThese lines could not be used, and what they set keeps its default:";
    for (const std::string& l : loaded.unusable)
        text += "\r" + l;
    ShowMessage(app->mainWindow, text, ReadProblemCaption, MB_ICONERROR);
}

int readingProblem(HANDLE* file, LoadedSettings& loaded)
{
    loaded.freeBlobs();
    if (app->compressor.hic)
        CloseCompressor();
    if (*file != INVALID_HANDLE_VALUE) {
        CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
    }
    settings_file::KeepDiscListUsable();
    ShowMessage(app->mainWindow, ReadProblemText, ReadProblemCaption, MB_ICONERROR);
    return -1;
}

} // namespace

namespace settings_file {

std::string NamedLine(int number, const std::string& text)
{
    constexpr size_t Shown = 100;
    std::string t = text;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n'))
        t.pop_back();
    if (t.size() > Shown)
        t = t.substr(0, Shown) + "...";
    return "line " + std::to_string(number) + ": " + t;
}

Step ReadNumber(const KeyLine& line, LoadedSettings& loaded)
{
    int32_t v = 0;
    if (!ParseInteger(line.text.c_str() + line.value, &v) || v < line.key.low || v > line.key.high)
        return Step::Problem;
    loaded.*line.key.number = v;
    return Step::Next;
}

// The zoom must be one of the player's six.
Step ReadPlayerConfig(const KeyLine& line, LoadedSettings& loaded)
{
    int32_t v = 0;
    if (!ParseInteger(line.text.c_str() + line.value, &v))
        return Step::Problem;
    const uint32_t zoom = static_cast<uint32_t>(v) & PF_ZOOM;
    if (zoom > 4 && zoom != PF_ZOOM_FULL)
        return Step::Problem;
    loaded.pconfig = v;
    return Step::Next;
}

// A frame time from the file replaces the device's; none keeps it.
Step ReadFrameTime(const KeyLine& line, LoadedSettings& loaded)
{
    const Step step = ReadNumber(line, loaded);
    if (step == Step::Next)
        loaded.haveFps = true;
    return step;
}

Step ReadLastIni(const KeyLine& line, LoadedSettings&)
{
    const std::string value = trimmedValue(line);
    if (value.empty() || refusedPath(value))
        return Step::Problem;
    CopyField(app->settingsPath, value.c_str());
    if (equalIgnoringCase(line.readingPath.c_str(), app->defaultSettingsPath) &&
        !equalIgnoringCase(app->settingsPath, app->defaultSettingsPath))
        return Step::HandedOver;
    return Step::Next;
}

Step ReadDevice(const KeyLine& line, LoadedSettings& loaded)
{
    const char* p = line.text.c_str() + line.value;
    int n = 0;
    while (n < DeviceNameRoom && p[n] && p[n] != '\r' && p[n] != '\n')
        ++n;
    std::memcpy(loaded.device, p, static_cast<size_t>(n));
    loaded.device[n] = 0;
    loaded.haveDevice = true;
    loaded.deviceLine = NamedLine(line.number, line.text);
    return Step::Next;
}

Step ReadLastPlayPath(const KeyLine& line, LoadedSettings&)
{
    const std::string value = trimmedValue(line);
    if (refusedPath(value))
        return Step::Problem;
    if (!value.empty())
        CopyField(app->lastPlayPath, value.c_str());
    return Step::Next;
}

Step ReadPlayFile(const KeyLine& line, LoadedSettings&)
{
    const std::string value = trimmedValue(line);
    if (value.empty() || refusedPath(value))
        return Step::Problem;
    if (app->playFileCount < PlayListCapacity)
        CopyField(app->playList[app->playFileCount++].path, value.c_str());
    return Step::Next;
}

Step ReadDisc(const KeyLine& line, LoadedSettings&)
{
    int32_t mb = 0;
    if (!ParseInteger(line.text.c_str() + line.value, &mb))
        return Step::Problem;
    std::string text = line.text;
    while (!text.empty() && isTrailing(text.back()))
        text.pop_back();
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return Step::Problem;
    if (app->discCount >= MaxDiscs)
        return Step::Next; // the table is full: further discs are not taken
    const size_t from = comma + 1 < text.size() ? comma + 2 : text.size();
    if (refusedPath(text.substr(from)))
        return Step::Problem;
    DiscEntry& d = app->discs[app->discCount];
    CopyField(d.path, text.c_str() + from);
    d.mbToUse = static_cast<uint32_t>(mb);
    if (RefreshDiscSpace(d.path, app->discCount) != 0)
        return Step::Problem;
    ++app->discCount;
    return Step::Next;
}

Step ReadWaveFormat(const KeyLine& line, LoadedSettings& loaded)
{
    int32_t v[7];
    if (readNumbers(line, v, 7) < 7)
        return Step::Problem;
    const uint32_t count = v[0] == WAVE_FORMAT_PCM ? 0 : static_cast<uint16_t>(v[6]);
    size_t at = hexStart(line, 7);
    if (at == std::string::npos && count > 0)
        return Step::Problem;
    if (count > 0 && !holdsHex(line.text, at, count))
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
    // Only what the device and the chooser can deliver: a rate or a
    // channel count beyond that would reach the capture as it is.
    if (!acmFormatOffered(header)) {
        VirtualFree(block);
        return Step::Problem;
    }
    std::memcpy(block, &header, sizeof header);
    if (count > 0 && !readHex(line.text, &at, block + sizeof header, count)) {
        VirtualFree(block);
        return Step::Problem;
    }
    VirtualFree(loaded.wave);
    loaded.wave = block;
    loaded.waveSize = static_cast<uint32_t>(sizeof(WAVEFORMATEX)) + count;
    return Step::Next;
}

Step ReadVideoFormat(const KeyLine& line, LoadedSettings& loaded)
{
    int32_t n = 0;
    if (!ParseInteger(line.text.c_str() + line.value, &n))
        return Step::Problem;
    size_t at = hexStart(line, 1);
    if (at == std::string::npos)
        return Step::Problem;
    if (n <= 0)
        return Step::Next; // no block to take
    const uint32_t size = static_cast<uint32_t>(n);
    if (!holdsHex(line.text, at, size))
        return Step::Problem;
    uint8_t* block = newBlock(size);
    if (!block)
        return Step::Next;
    if (!readHex(line.text, &at, block, size) || !plausibleBitmapInfo(block, size)) {
        VirtualFree(block);
        return Step::Problem;
    }
    VirtualFree(loaded.video);
    loaded.video = block;
    loaded.videoSize = size;
    return Step::Next;
}

Step ReadCompressor(const KeyLine& line, LoadedSettings& loaded)
{
    int32_t v[7];
    if (readNumbers(line, v, 7) < 7)
        return Step::Problem;
    const uint32_t n = v[5] > 0 ? static_cast<uint32_t>(v[5]) : 0;
    const uint32_t m = v[6] > 0 ? static_cast<uint32_t>(v[6]) : 0;
    size_t at = hexStart(line, 7);
    if (at == std::string::npos && (n > 0 || m > 0))
        return Step::Problem;
    if ((n > 0 || m > 0) && !holdsHex(line.text, at, static_cast<uint64_t>(n) + m))
        return Step::Problem;
    uint8_t* format = nullptr;
    uint8_t* state = nullptr;
    if (n > 0 && (format = newBlock(n)) != nullptr) {
        if (!readHex(line.text, &at, format, n) || !plausibleBitmapInfo(format, n)) {
            VirtualFree(format);
            return Step::Problem;
        }
    }
    if (m > 0 && (state = newBlock(m)) != nullptr) {
        if (!readHex(line.text, &at, state, m)) {
            VirtualFree(format);
            VirtualFree(state);
            return Step::Problem;
        }
    }
    VirtualFree(loaded.compFormat);
    VirtualFree(loaded.compState);
    std::memcpy(loaded.comp, v, sizeof v);
    loaded.compFormat = format;
    loaded.compFormatSize = format ? n : 0;
    loaded.compState = state;
    loaded.compStateSize = state ? m : 0;
    loaded.compressorLine = NamedLine(line.number, line.text);
    return Step::Next;
}

} // namespace settings_file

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

    app->discCount = 0;
    app->playFileCount = 0;
    LoadedSettings loaded;
    {
        LineReader reader(file);
        std::string line;
        bool cut = false;
        for (int number = 1;; ++number) {
            const int got = reader.next(line, &cut);
            if (got == 0)
                break;
            if (got < 0)
                return readingProblem(&file, loaded);
            if (cut) {
                // Named from where its path begins: a disc's after its budget.
                size_t from = line.find(" = ") + 3;
                if (line.compare(0, 7, "DISC = ") == 0 && line.find(',') != std::string::npos)
                    from = std::min(line.find(',') + 2, line.size());
                refusedPath(line.substr(from) + "...");
                loaded.unusable.push_back(settings_file::NamedLine(number, line));
                // The rest of that line is no line of its own.
                while (!line.empty() && line.back() != '\n' && reader.next(line, &cut) > 0) {}
                continue;
            }
            switch (readLine(line, number, path, loaded)) {
            case Step::Next: break;
            // One line that cannot be used costs only what it sets.
            case Step::Problem: loaded.unusable.push_back(settings_file::NamedLine(number, line)); break;
            case Step::HandedOver: {
                CloseHandle(file);
                loaded.freeBlobs();
                // The lists were emptied for this file: a file named here
                // that cannot be opened must not leave them without a disc.
                const int result = LoadSettings(app->settingsPath);
                settings_file::KeepDiscListUsable();
                return result;
            }
            }
        }
    }
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    settings_file::ApplyLoaded(loaded);
    settings_file::KeepDiscListUsable();
    tellUnusable(loaded);
    return 0;
}

void LoadSettingsCommand()
{
    if (!app->settingsPath[0])
        CopyField(app->settingsPath, app->defaultSettingsPath);
    if (ChooseFile(app->mainWindow, app->settingsPath, sizeof app->settingsPath, "Load settings", ChooseFileSettings))
        LoadSettings(app->settingsPath);
}
