#pragma once
// Which process holds the single-instance lock, for telling the user who is already serving.

#include <sys/types.h>

#include <optional>
#include <string>

namespace quilmark::platform {

// The process id of the holder of the lock file of `mutexName` as the kernel lists it
// (/proc/locks); nullopt when no holder can be found (none, or another process namespace).
std::optional<pid_t> InstanceLockHolder(const std::string& mutexName);

}  // namespace quilmark::platform
