#pragma once
// A named mutex that marks the one running instance: a lock file named after the mutex in
// the profile root (the port block is named after it too), held with a non-blocking exclusive flock
// for the life of the process. A process that dies releases it with its descriptors.

#include <string>

namespace quilmark::platform {

enum class InstanceLock {
    kAcquired,       // this process is now the one instance
    kAlreadyExists,  // another live process holds the lock
    kFailed,         // the lock file could not be made
};

// Takes the named lock for the rest of the process's life (the descriptor is never closed).
InstanceLock AcquireInstanceLock(const std::string& mutexName);

// The lock file used for `mutexName` (blanks and slashes made safe).
std::string InstanceLockPath(const std::string& mutexName);

}  // namespace quilmark::platform
