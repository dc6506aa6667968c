/*
 * Holds one open, locked file for as long as the program uses a settings file. Taking a lock first
 * gives up the one held before, and closing the handle is what releases it.
 */
#include "app/instance_lock.h"

#include <cerrno>

#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

namespace {
// The handle that keeps the lock alive; INVALID_HANDLE_VALUE while none is held.
HANDLE held = INVALID_HANDLE_VALUE;
}

std::string InstanceLockPath(const std::string& settingsPath) { return settingsPath + ".lock"; }

bool TakeInstanceLock(const std::string& settingsPath)
{
    ReleaseInstanceLock();
    if (settingsPath.empty())
        return true;
    const std::string path = InstanceLockPath(settingsPath);
    const std::string folder = FolderOf(path);
    if (!folder.empty() && !FolderExists(folder))
        CreateFolders(folder);
    // Opened with full sharing, so a second program gets as far as TryLockFile, which decides.
    const HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   OPEN_ALWAYS, 0);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    if (!TryLockFile(file)) {
        // Read before CloseHandle, which could overwrite the error code.
        const bool elsewhere = GetLastError() == EWOULDBLOCK;
        CloseHandle(file);
        if (!elsewhere)
            return true; // a file system without locks: nothing to tell by
        ShowMessage(nullptr,
                    "KELDAR is already running with these settings (" + settingsPath +
                        "). Use the window of the one running, or end it before you start KELDAR again.",
                    "Information", MB_ICONINFORMATION);
        return false;
    }
    held = file;
    return true;
}

void ReleaseInstanceLock()
{
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
}
