#pragma once
// A named mutex that marks the one running instance: a lock file named after the mutex in
// the profile root (the port block is named after it too), held with a non-blocking exclusive flock
// for the life of the process. A process that dies releases it with its descriptors.
//
// Anyone who can open the file can hold a lock on it, so a lock file that is not this user's own
// regular file with mode 0600 is refused rather than taken as another running instance.

#include <string>

namespace quilmark::platform {

enum class InstanceLock {
    kAcquired,       // this process is now the one instance
    kAlreadyExists,  // another live process holds the lock
    kFailed,         // the lock file could not be made
    kRefused,        // the lock file belongs to another account, is open to others, or is no file
};

// Takes the named lock for the rest of the process's life (the descriptor is never closed).
// For kFailed and kRefused, `problem` (when given) says why in a sentence naming the file.
InstanceLock AcquireInstanceLock(const std::string& mutexName, std::string* problem = nullptr);

// The lock file used for `mutexName` (blanks and slashes made safe).
std::string InstanceLockPath(const std::string& mutexName);

}  // namespace quilmark::platform
