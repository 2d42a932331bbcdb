#include "service/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "service/platform/known_folders.h"
#include "service/platform/ownership.h"
#include "service/platform/unique_fd.h"

namespace quilmark::platform {

std::string InstanceLockPath(const std::string& mutexName) {
    // Keyed by the profile root, as the port block is (shared_block.cpp): one instance per
    // profile, whatever runtime folder each start sees.
    std::string folder = ProfileRoot().value_or("/tmp");
    MakeFolders(folder, 0700);
    std::string safe;
    for (char c : mutexName) safe += (c == ' ' || c == '/' || c == '\\') ? '_' : c;
    return folder + "/" + safe + ".lock";
}

namespace {

// Why `st`, the lock file at `path`, is not this user's own private file ("" when it is).
std::string WhyNotOwnLockFile(const std::string& path, const struct stat& st) {
    return WhyNotOwnPrivateFile(
        "the instance lock " + path,
        {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_mode)}, "hold it");
}

InstanceLock Fail(InstanceLock result, std::string text, std::string* problem) {
    if (problem != nullptr) *problem = std::move(text);
    return result;
}

}  // namespace

InstanceLock AcquireInstanceLock(const std::string& mutexName, std::string* problem) {
    std::string path = InstanceLockPath(mutexName);
    // No link is followed: the file itself is judged below.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!fd) {
        const int error = errno;
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                return Fail(InstanceLock::kRefused,
                            "the instance lock " + path + " is a symbolic link; refused", problem);
            }
            if (std::string why = WhyNotOwnLockFile(path, st); !why.empty()) {
                return Fail(InstanceLock::kRefused, why, problem);
            }
        }
        return Fail(InstanceLock::kFailed,
                    "cannot open the instance lock " + path + ": " + std::strerror(error), problem);
    }
    if (fstat(fd.get(), &st) != 0) {
        return Fail(InstanceLock::kFailed,
                    "cannot read the instance lock " + path + ": " + std::strerror(errno), problem);
    }
    if (std::string why = WhyNotOwnLockFile(path, st); !why.empty()) {
        return Fail(InstanceLock::kRefused, why, problem);
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return InstanceLock::kAlreadyExists;
        return Fail(InstanceLock::kFailed,
                    "cannot lock the instance lock " + path + ": " + std::strerror(errno), problem);
    }
    // Held until the process ends, like the never-closed mutex handle it stands in for.
    fd.release();
    return InstanceLock::kAcquired;
}

}  // namespace quilmark::platform
