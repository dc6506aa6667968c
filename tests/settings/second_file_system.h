#pragma once
// A folder on a file system other than the build folder's, for the
// same-disc rule: a tmpfs mounted for the test where that is permitted
// (root), else a folder under /dev/shm when that is a file system of its
// own. folder() is empty when neither is to be had.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class SecondFileSystem {
public:
    explicit SecondFileSystem(const std::string& nearFolder)
    {
        struct stat home;
        if (::stat(nearFolder.c_str(), &home) != 0)
            return;
        const std::string point = nearFolder + "/mnt";
        std::filesystem::create_directories(point);
        if (::mount("keldar-test", point.c_str(), "tmpfs", 0, "size=64m") == 0) {
            folder_ = point;
            mounted_ = true;
            return;
        }
        std::string tmpl = "/dev/shm/keldarXXXXXX";
        struct stat shm;
        if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != home.st_dev && ::mkdtemp(tmpl.data())) {
            folder_ = tmpl;
            shm_ = true;
        }
    }
    ~SecondFileSystem()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        if (shm_) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    bool mounted_ = false;
    bool shm_ = false;
};

#define REQUIRE_SECOND_FILE_SYSTEM(fs)                                                                                 \
    if ((fs).folder().empty())                                                                                         \
    GTEST_SKIP() << "no second file system: cannot mount a tmpfs here and /dev/shm is not one of its own"
