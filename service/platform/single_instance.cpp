#include "service/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "service/platform/known_folders.h"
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

InstanceLock AcquireInstanceLock(const std::string& mutexName) {
    std::string path = InstanceLockPath(mutexName);
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return InstanceLock::kFailed;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? InstanceLock::kAlreadyExists : InstanceLock::kFailed;
    }
    // Held until the process ends, like the never-closed mutex handle it stands in for.
    fd.release();
    return InstanceLock::kAcquired;
}

}  // namespace quilmark::platform
