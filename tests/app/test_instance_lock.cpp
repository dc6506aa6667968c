// One running program per settings file: a second start is told so and
// writes nothing; the lock goes with the program that held it, however it
// ended.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "state/app_state.h"
#include "app/instance_lock.h"
#include "app/ui/main_window.h"
#include "platform/ui/seam.h"

namespace {

// Another program holding the lock of `settings`, in a process of its own.
pid_t holdLockElsewhere(const std::string& settings)
{
    const std::string lock = InstanceLockPath(settings);
    CreateFolders(FolderOf(lock));
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        if (::write(ready[1], &held, 1) != 1 || !held)
            _exit(1);
        for (;;)
            pause();
    }
    char held = 0;
    const bool got = child > 0 && ::read(ready[0], &held, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    if (child > 0 && !(got && held)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

} // namespace

TEST(InstanceLock, ASecondStartIsToldAndTheLockGoesWithAProgramThatCrashed)
{
    ScopedResponder responder;
    ResetAppState();
    const std::string settings = DefaultSettingsPath();
    const pid_t other = holdLockElsewhere(settings);
    ASSERT_GT(other, 0);

    char arg0[] = "keldar";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(ProgramEntry(1, argv), 1);
    EXPECT_EQ(responder->texts(),
              std::vector<std::string>{"KELDAR is already running with these settings (" + settings +
                                       "). Use the window of the one running, or end it before you start KELDAR "
                                       "again."});
    EXPECT_EQ(app->mainWindow, nullptr) << "no window, so no command that writes";
    EXPECT_FALSE(FileExists(settings.c_str()));

    // Killed, as a crash ends it: the next start takes the lock.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_TRUE(TakeInstanceLock(settings));
    const pid_t after = holdLockElsewhere(settings);
    EXPECT_EQ(after, -1) << "held by this program now";
    if (after > 0) {
        kill(after, SIGKILL);
        waitpid(after, nullptr, 0);
    }
    ReleaseInstanceLock();
    EXPECT_EQ(responder->texts().size(), 1u);
}
