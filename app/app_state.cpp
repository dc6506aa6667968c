/*
 * Builds the single AppState in static storage, so `app` holds the same address before and after a
 * reset, and copies text into fixed fields.
 */
#include "app/app_state.h"

#include <memory>
#include <new>

namespace {
alignas(AppState) unsigned char storage[sizeof(AppState)];

AppState* construct()
{
    auto* s = new (storage) AppState();
    CopyField(s->defaultCapturePath, InitialCapturePath);
    for (auto& d : s->devices)
        d.driverIndex = -1;
    for (auto& e : s->playList)
        e.file = INVALID_HANDLE_VALUE;
    return s;
}
} // namespace

AppState* app = construct();

void ResetAppState()
{
    std::destroy_at(app);
    app = construct();
}

void CopyField(char* field, size_t size, const char* text)
{
    if (!field || size == 0)
        return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n])
            ++n;
    // The text may overlap the field, which memmove allows; n leaves a byte for the terminator.
    std::memmove(field, text ? text : "", n);
    field[n] = 0;
}
