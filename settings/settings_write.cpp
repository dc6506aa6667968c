// Writing the settings file: each key's line in the order of the key table,
// then the file replaced whole; and the menu commands that save.
#include "settings/settings_write.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "platform/capture/capture.h"
#include "platform/codec/vfw.h"
#include "settings/choose_file.h"
#include "settings/settings_keys.h"
#include "version.h"

namespace {

// The attribute makes the compiler check each call's arguments against its format string, as it
// does for printf.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...)
{
    // One call adds at most 1023 characters; what goes beyond is cut. So the callers pass only key
    // names and numbers through here, and append paths and hex digits to the string directly.
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what fitted, so it is
    // limited to the buffer before it is used as a count. A negative result, a formatting error,
    // adds nothing.
    if (n > 0)
        out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The value goes out as it is, with nothing escaped, so it must not hold a line break. The " = "
// has to stay exactly this: the reader's keyOf() matches the key followed by these three
// characters.
void appendText(std::string& out, const char* key, const char* value)
{
    out += key;
    out += " = ";
    out += value;
    out += "\r\n";
}

void appendNumber(std::string& out, const char* key, int32_t value) { appendf(out, "%s = %d\r\n", key, value); }

// Two digits a byte, high half first, as readHex() takes them: the byte 0x3F becomes "3F". With a
// count of 0 the data is not touched and may be null, which WriteCompressor relies on.
void appendHex(std::string& out, const void* data, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
}

// Keeps the bits for "%d": 4294967295 is written as -1, and a reader that casts the number back to
// unsigned gets the same value again.
int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

} // namespace

namespace settings_file {

void WriteVersion(std::string& out, const SettingsKey& key) { appendText(out, key.name, KELDAR_VERSION); }

void WriteLastIni(std::string& out, const SettingsKey& key)
{
    // No line is written while the default file is the one in use. In the default file, a line
    // naming another path makes the reader hand over to that file.
    if (app->settingsPath[0] && std::strcmp(app->settingsPath, app->defaultSettingsPath) != 0)
        appendText(out, key.name, app->settingsPath);
}

void WriteDevice(std::string& out, const SettingsKey& key)
{
    if (app->currentDevice >= 0 && app->currentDevice < DeviceSlotCount)
        appendText(out, key.name, app->devices[app->currentDevice].description);
}

void WriteTimeLimit(std::string& out, const SettingsKey& key) { appendNumber(out, key.name, app->timeLimit); }
void WriteStartTime(std::string& out, const SettingsKey& key) { appendNumber(out, key.name, app->startTime); }

void WriteFrameTime(std::string& out, const SettingsKey& key)
{
    CAPTUREPARMS parms;
    if (app->captureWindow)
        capCaptureGetSetup(app->captureWindow, &parms, sizeof parms);
    // The number is the time of one frame in microseconds, not a rate: 25 frames a second is
    // 40000.
    appendNumber(out, key.name, s32(parms.dwRequestMicroSecPerFrame));
}

void WriteSignalDrop(std::string& out, const SettingsKey& key)
{
    appendNumber(out, key.name, s32(app->signalDropCount));
}
void WriteVuPeakDelay(std::string& out, const SettingsKey& key) { appendNumber(out, key.name, s32(app->vuPeakDelay)); }
void WriteAudioOffset(std::string& out, const SettingsKey& key) { appendNumber(out, key.name, app->audioOffsetFrames); }

void WriteConfig(std::string& out, const SettingsKey& key)
{
    // Only the bits in the mask are saved; a load without this line starts from the current flags
    // under the same mask.
    appendNumber(out, key.name, s32(app->stateFlags.Get() & StateFlagsSavedMask));
}

void WritePlayerConfig(std::string& out, const SettingsKey& key)
{
    appendNumber(out, key.name, s32(app->playerFlags & PlayerFlagsSavedMask));
}

// Written even when the path is empty: ReadLastPlayPath accepts an empty value and keeps the
// current path.
void WriteLastPlayPath(std::string& out, const SettingsKey& key) { appendText(out, key.name, app->lastPlayPath); }
void WriteFileSize(std::string& out, const SettingsKey& key) { appendNumber(out, key.name, s32(app->maxFileSizeMb)); }

void WriteInterleave(std::string& out, const SettingsKey& key)
{
    // Whole division, the remainder is dropped: 500999 is written as 500.
    appendNumber(out, key.name, s32(app->audioInterleave / 1000));
}

void WriteWaveFormat(std::string& out, const SettingsKey& key)
{
    WAVEFORMATEX* wf = app->waveFormat;
    // The size check also keeps the subtraction below from wrapping round to a huge count.
    if (!wf || app->waveFormatSize < sizeof(WAVEFORMATEX))
        return;
    // This changes the live format block, not a copy. PCM has no extra bytes, and ReadWaveFormat
    // ignores their count for it.
    if (wf->wFormatTag == WAVE_FORMAT_PCM)
        wf->cbSize = 0;
    // The extra bytes written are those the block really holds.
    uint32_t extra = wf->cbSize;
    // A block with 2 bytes after its header but a cbSize of 32 gives 2, so the count written
    // always matches the hex digits that follow. A count larger than the digits would make the
    // reader refuse the line.
    if (extra > app->waveFormatSize - sizeof(WAVEFORMATEX))
        extra = app->waveFormatSize - sizeof(WAVEFORMATEX);
    // The comma and blank after the last number belong to the format: hexStart() finds the seventh
    // comma and skips one character to reach the hex digits.
    appendf(out, "%s = %d, %d, %d, %d, %d, %d, %d, ", key.name, wf->wFormatTag, wf->nChannels, s32(wf->nSamplesPerSec),
            s32(wf->nAvgBytesPerSec), wf->nBlockAlign, wf->wBitsPerSample, static_cast<int>(extra));
    appendHex(out, reinterpret_cast<const uint8_t*>(wf) + sizeof(WAVEFORMATEX), extra);
    out += "\r\n";
}

void WriteVideoFormat(std::string& out, const SettingsKey& key)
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
        // The smaller of the two sizes, so that neither bytes beyond the block nor bytes that were
        // not filled in are written.
        const uint32_t size = copied < n ? copied : n;
        appendf(out, "%s = %d, ", key.name, s32(size));
        appendHex(out, block, size);
        out += "\r\n";
    }
    VirtualFree(block);
}

void WriteCompressor(std::string& out, const SettingsKey& key)
{
    const COMPVARS& c = app->compressor;
    if (!c.hic)
        return;
    // biSize covers the header only, not a colour table after it. Without an output format the
    // count is 0 and no digits are written for it.
    uint32_t n = c.lpbiOut ? c.lpbiOut->bmiHeader.biSize : 0;
    // Never more than the block holds.
    if (c.lpbiOut && VirtualSize(c.lpbiOut) != 0 && n > VirtualSize(c.lpbiOut))
        n = static_cast<uint32_t>(VirtualSize(c.lpbiOut));
    // Asked with no buffer, the codec answers with the size of its state. Zero, an error below
    // zero or a size that does not fit a signed 32-bit number counts as no state.
    intptr_t asked = ICSendMessage(c.hic, ICM_GETSTATE, 0, 0);
    uint32_t m = asked > 0 && asked <= 0x7FFFFFFF ? static_cast<uint32_t>(asked) : 0;
    void* state = m ? VirtualAlloc(m) : nullptr;
    // The count must drop to 0 along with the block, or the line would promise digits it does not
    // hold.
    if (!state)
        m = 0;
    else
        ICSendMessage(c.hic, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), static_cast<intptr_t>(m));
    appendf(out, "%s = %d, %d, %d, %d, %d, %d, %d, ", key.name, s32(c.fccType), s32(c.fccHandler), c.lKey, c.lDataRate,
            c.lQ, s32(n), s32(m));
    // The format comes first, then the state, with nothing between them; the reader parts them by
    // the two counts. With counts of 40 and 8, 96 digits follow, the first 80 of them the
    // format's.
    appendHex(out, c.lpbiOut, n);
    appendHex(out, state, m);
    out += "\r\n";
    VirtualFree(state);
}

void WriteDiscs(std::string& out, const SettingsKey& key)
{
    for (int i = 0; i < app->discCount && i < MaxDiscs; ++i) {
        appendf(out, "%s = %d, ", key.name, s32(app->discs[i].mbToUse));
        // The path is appended whole, past appendf's limit. It may contain commas, since ReadDisc
        // splits at the first one, which is the one after the budget.
        out += app->discs[i].path;
        out += "\r\n";
    }
}

void WritePlayFiles(std::string& out, const SettingsKey& key)
{
    // One line an entry, in list order. A load empties the list first, so these lines replace it
    // and do not add to it.
    for (int i = 0; i < app->playFileCount && i < PlayListCapacity; ++i)
        appendText(out, key.name, app->playList[i].path);
}

} // namespace settings_file

namespace {

// The first path a settings line would carry that holds a line break.
const char* pathWithLineBreak()
{
    // A lone CR counts as well as a LF. A new key that writes a path needs its check added here
    // too.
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

// A save cut short (a full disc) must not cost the settings kept so far.
bool replaceFile(const char* path, const std::string& text)
{
    ReplacementFile file;
    if (!CreateReplacementFile(path, &file))
        return false;
    uint32_t written = 0;
    if (!WriteFile(file.handle, text.data(), static_cast<uint32_t>(text.size()), &written) || written != text.size()) {
        // The error is kept across the clean-up, whose own calls could replace it before the
        // caller reads it.
        const uint32_t error = GetLastError();
        AbandonReplacementFile(&file);
        SetLastError(error);
        return false;
    }
    return CommitReplacementFile(&file);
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
        // The error codes here are errno values; saveAndReport turns them into text with strerror.
        SetLastError(EINVAL);
        return -1;
    }
    if (std::strcmp(path, app->defaultSettingsPath) == 0) {
        const std::string folder = FolderOf(path);
        if (!folder.empty() && !FolderExists(folder))
            CreateFolders(folder);
    }
    // The whole text is built in memory before any file is created, so the writers never leave a
    // half-written file behind.
    std::string text;
    for (const settings_file::SettingsKey& key : settings_file::SettingsKeys)
        key.write(text, key);
    return replaceFile(path, text) ? 0 : -1;
}

// A save the user asked for that fails is said so, naming the file: a
// silent failure would let them believe their settings are kept.
bool saveAndReport(const char* path)
{
    std::string problem;
    if (saveSettings(path, &problem) == 0)
        return true;
    // Read straight after the failed save, before another call can change it. It serves only when
    // saveSettings gave no reason of its own.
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

int SaveSettings(const char* path) { return saveSettings(path, nullptr); }

void SaveSettingsCommand()
{
    // The default file is saved as well as the chosen one, because its LAST_INI line is what leads
    // a later load of the default file to the chosen one.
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
    // The chosen path goes straight into settingsPath, so it is the file later saves use, and
    // LAST_INI names it when it is not the default. Only that file is written here.
    if (ChooseFile(app->mainWindow, app->settingsPath, sizeof app->settingsPath, "Save settings as",
                   ChooseFileSettings | ChooseFileSave))
        saveAndReport(app->settingsPath);
}
