/*
 * Builds the one shared state record in static storage and guards its fixed text fields. The path
 * checks tell the user what is wrong, while CopyField() cuts a long text silently, so the checks
 * belong first.
 */
#include "state/app_state.h"

#include <memory>
#include <new>
#include <string>

namespace {
alignas(AppState) unsigned char storage[sizeof(AppState)];

AppState* construct()
{
    auto* s = new (storage) AppState();
    CopyField(s->settings.defaultCapturePath, InitialCapturePath);
    for (auto& d : s->device.list)
        d.driverIndex = -1;
    for (auto& e : s->play.playList)
        e.file = INVALID_HANDLE_VALUE;
    return s;
}
} // namespace

AppState* app = construct();

void ResetAppState()
{
    // No memory is freed for the record itself: it is rebuilt in the same storage, so its address
    // does not change.
    std::destroy_at(app);
    app = construct();
}

// Stops one short of size for the terminator: "abcdef" into 4 bytes becomes "abc". A null text
// empties the field, and memmove allows text to lie inside it.
void CopyField(char* field, size_t size, const char* text)
{
    if (!field || size == 0)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n])
            ++n;
    std::memmove(field, text ? text : "", n);
    field[n] = 0;
}

bool PathFits(const char* path) { return path && std::strlen(path) < static_cast<size_t>(PathLength); }

bool RefuseLongPath(HWND owner, const char* path)
{
    if (!path || PathFits(path))
        return false;
    ShowMessage(owner,
                std::string(path) + " <- This path is longer than the " + std::to_string(PathLength - 1) +
                    " bytes Linux allows for a path, so KELDAR cannot use it. Choose a shorter one!",
                "Invalid value", MB_ICONERROR);
    return true;
}

bool RefuseLineBreakInPath(HWND owner, const char* path)
{
    if (!path || !std::strpbrk(path, "\r\n"))
        return false;
    ShowMessage(owner, std::string(path) + " <- This path contains a line break, which the settings file cannot hold!",
                "Invalid value", MB_ICONERROR);
    return true;
}
