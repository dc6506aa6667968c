#include "player/player_settings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "state/app_state.h"
#include "player/play_file.h"
#include "state/choose_file.h"
#include "display/number_text.h"

namespace {

// The folder and the names of a choice of several files: room for the
// longest folder and for many more names of the longest kind than the list
// takes, as the names dropped are those beyond its room in sorted order.
constexpr size_t ChooserBufferSize = PathLength + 1000 * (NAME_MAX + 1) + 1;

void removePlace(int place)
{
    if (place < 0 || place >= app->play.playFileCount)
        return;
    for (int i = place; i + 1 < app->play.playFileCount; ++i)
        app->play.playList[i] = app->play.playList[i + 1];
    --app->play.playFileCount;
}

// The chooser's result as a folder ending with '/' and file names.
void splitChoice(const char* result, std::string* folder, std::vector<std::string>* names)
{
    const size_t first = std::strlen(result);
    // Several files come as their folder and the names behind it; one file
    // as its full path, which names no folder. (What follows a single path
    // in the buffer may be left over from the name the chooser started with.)
    if (result[first + 1] == 0 || !FolderExists(std::string(result, first))) {
        // "/films/a.avi" gives the folder "/films/" and the name "a.avi"; without a slash the
        // folder stays empty and the whole text is the name.
        const std::string path(result, first);
        const size_t slash = path.rfind('/');
        *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        names->push_back(slash == std::string::npos ? path : path.substr(slash + 1));
        return;
    }
    *folder = std::string(result, first);
    // A root folder already ends with its slash and must not get a second one.
    if (folder->empty() || folder->back() != '/')
        folder->push_back('/');
    // The names stand one behind the other, each with its own zero; an empty name ends them.
    for (const char* p = result + first + 1; *p; p += std::strlen(p) + 1)
        names->emplace_back(p);
}

} // namespace

void SortPlayFileNames(std::vector<std::string>& names)
{
    std::vector<std::string> placed;
    for (const std::string& name : names) {
        auto at = placed.begin();
        // Passing equal names keeps their order. A placed name that merely begins with the new one
        // also counts as equal: "ab" followed by "a" stays "ab", "a".
        while (at != placed.end() && std::strncmp(at->c_str(), name.c_str(), name.size()) <= 0)
            ++at;
        placed.insert(at, name);
    }
    names = std::move(placed);
}

void RemoveSelectedFiles(const std::vector<int>& selectedRows)
{
    if (!selectedRows.empty())
        app->play.playIndex = selectedRows.front();
    int removed = 0;
    for (int row : selectedRows)
        if (row - removed >= 0 && row - removed < app->play.playFileCount) {
            removePlace(row - removed);
            ++removed;
        }
    if (app->play.playIndex > app->play.playFileCount)
        app->play.playIndex = app->play.playFileCount;
}

int ChoosePlayFiles(HWND owner, const std::vector<int>& selectedRows)
{
    std::vector<char> buffer(ChooserBufferSize, 0);
    CopyField(buffer.data(), buffer.size(), app->settings.lastPlayPath);
    if (!ChooseFile(owner, buffer.data(), buffer.size(), "Select file(s) to play", ChooseFileMultiple))
        return 0;
    std::string folder;
    std::vector<std::string> names;
    splitChoice(buffer.data(), &folder, &names);
    // Only where to start next time: a folder too long for its pattern
    // keeps the one before rather than naming another folder.
    if (PathFits((folder + "*.avi").c_str()))
        CopyField(app->settings.lastPlayPath, (folder + "*.avi").c_str());
    SortPlayFileNames(names);

    const int room = PlayListCapacity - app->play.playFileCount;
    for (int i = 0; i < room && i < static_cast<int>(names.size()); ++i) {
        const std::string path = folder + names[i];
        // A path the list's places cannot hold whole would name another file.
        if (RefuseLongPath(owner, path.c_str()))
            return 0;
        if (!OpenPlayFile(owner, path.c_str(), ScratchEntry, false))
            return 0;
        // Playable, but the user should know what is missing.
        if (app->play.playList[ScratchEntry].cut)
            ShowMessage(owner,
                        "The file \n" + path +
                            "\n was not closed by its recording: it plays up to its last whole frame.",
                        "Information", MB_ICONINFORMATION);
    }

    if (app->play.editMode == EditMode::Modify)
        RemoveSelectedFiles(selectedRows);
    else if (app->play.editMode == EditMode::AppendAfter)
        ++app->play.playIndex;
    app->play.playIndex = std::clamp(app->play.playIndex, 0, app->play.playFileCount);

    for (size_t i = 0; i < names.size() && app->play.playFileCount < PlayListCapacity; ++i) {
        const std::string path = folder + names[i];
        if (path.size() >= PathLength)
            break; // only names beyond the room of the list get here unchecked
        PlayFileEntry& scratch = app->play.playList[ScratchEntry];
        CopyField(scratch.path, path.c_str());
        for (int k = app->play.playFileCount; k > app->play.playIndex; --k)
            app->play.playList[k] = app->play.playList[k - 1];
        ++app->play.playFileCount;
        app->play.playList[app->play.playIndex] = scratch;
        if (i + 1 < names.size())
            ++app->play.playIndex;
    }
    return 1;
}

bool ParseAudioOffset(const char* text, int32_t* frames)
{
    // Parsed into a local, so *frames keeps its value when the text is no number.
    int32_t value = 0;
    if (!ParseInteger(text, &value))
        return false;
    *frames = value;
    return true;
}
