// The program's folders, following the XDG base-directory rules.
#include "platform/kernel/kernel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Works out where the program and its user's files live, from the environment, the password
// database and user-dirs.dirs, and has small helpers that split paths and create folders. Nothing
// is cached, so a changed environment shows at the next call. The settings and videos paths fall
// back on the home folder, which itself ends at "/" when neither HOME nor the password entry gives
// one.
std::string ProgramPath()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string SettingsFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored as if unset, since the XDG rules accept absolute paths
    // only.
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
    return base + "/keldar";
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FilePart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderExists(const std::string& folder)
{
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    // Makes each prefix in turn, parents first: "/a/b" gives "/a", then "/a/b". Starting at 1
    // keeps a leading '/' from producing an empty prefix.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string part = folder.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST also comes back for a plain file of that name, so only this check proves the result
    // is a folder.
    return FolderExists(folder);
}

namespace {

// XDG_VIDEOS_DIR from user-dirs.dirs: a line XDG_VIDEOS_DIR="$HOME/Videos".
std::string userDirsVideos()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
    FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    if (!f)
        return {};
    std::string result;
    char line[PATH_MAX + 64]; // the longest folder with its key and quotes
    while (std::fgets(line, sizeof line, f)) {
        const char* key = "XDG_VIDEOS_DIR=\"";
        if (std::strncmp(line, key, std::strlen(key)) != 0)
            continue;
        std::string value = line + std::strlen(key);
        auto quote = value.find('"');
        if (quote == std::string::npos)
            break;
        value.resize(quote);
        // "$HOME" is five characters: with home "/home/u", "$HOME/Videos" becomes
        // "/home/u/Videos". A value still not absolute after this is dropped.
        if (value.rfind("$HOME", 0) == 0)
            value = HomeFolder() + value.substr(5);
        if (!value.empty() && value[0] == '/')
            result = value;
        break;
    }
    std::fclose(f);
    return result;
}

} // namespace

std::string VideosFolder()
{
    if (const char* env = std::getenv("XDG_VIDEOS_DIR"); env && env[0] == '/' && FolderExists(env))
        return env;
    std::string videos = userDirsVideos();
    if (videos.empty())
        videos = HomeFolder() + "/Videos";
    if (FolderExists(videos))
        return videos;
    return HomeFolder();
}
