#include "state/choose_file.h"

#include <cstring>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "platform/kernel/kernel.h"

namespace {

std::string withDefaultExtension(const std::string& chosen, const char* extension)
{
    if (FilePart(chosen).find('.') != std::string::npos || FileExists(chosen.c_str()))
        return chosen;
    return chosen + "." + extension;
}

} // namespace

int ChooseFile(HWND owner, char* path, size_t capacity, const char* title, uint32_t options)
{
    if (!path || capacity == 0)
        return 0;
    const bool settings = (options & ChooseFileSettings) != 0;
    const char* extension = settings ? "ini" : "avi";

    FileDialogRequest request;
    request.owner = owner;
    request.title = title ? title : "";
    if (settings)
        request.filters = {{"KELDAR ini File (*.INI)", "*.ini"}};
    else
        request.filters = {{"Video for Windows (*.AVI)", "*.avi"}};
    path[capacity - 1] = 0;
    request.initialPath = path;
    request.save = (options & ChooseFileSave) != 0;
    request.mayBeNew = (options & ChooseFileNew) != 0 && !request.save;
    request.multiple = (options & ChooseFileMultiple) != 0 && !request.save && !request.mayBeNew;

    std::vector<std::string> chosen;
    if (!ShowFileDialog(request, &chosen) || chosen.empty())
        return 0;

    for (const auto& file : chosen)
        if (RefuseLineBreakInPath(owner, file.c_str()) || RefuseLongPath(owner, file.c_str()))
            return 0;

    std::string result;
    if (chosen.size() == 1) {
        result = withDefaultExtension(chosen[0], extension);
        result.push_back(0);
    } else {
        // The folder once, then the names: what a list of segment files of
        // one recording needs, and all of them come from one folder.
        result = FolderOf(chosen[0]);
        result.push_back(0);
        for (const auto& file : chosen) {
            if (FolderOf(file) != FolderOf(chosen[0]))
                return 0;
            result += FilePart(file);
            result.push_back(0);
        }
        result.push_back(0);
    }
    if (result.size() > capacity) {
        // Said, not cut: a shortened name would be another file. Every
        // caller of one file holds a path field, so only the extension a
        // typed name gets can take it past that.
        if (chosen.size() > 1 || !RefuseLongPath(owner, result.c_str()))
            ShowMessage(owner, "These are more files than KELDAR can take in at once. Choose fewer!", "Invalid value",
                        MB_ICONERROR);
        return 0;
    }
    std::memcpy(path, result.data(), result.size());
    return 1;
}
