#pragma once
// One running program per settings file: two would write the same settings
// and could start captures into the same segment files. The lock is an
// advisory lock on a file beside the settings file, which the kernel gives
// up when the program ends in any way, a crash included.

#include <string>

// The lock file of a settings file: its name with ".lock".
std::string InstanceLockPath(const std::string& settingsPath);

// Takes the lock for `settingsPath` and keeps it until ReleaseInstanceLock
// or the end of the process. False, after telling the user, when another
// running program holds it; a lock file that cannot be made at all (a
// folder that cannot be written) does not keep the program from starting.
bool TakeInstanceLock(const std::string& settingsPath);
void ReleaseInstanceLock();
