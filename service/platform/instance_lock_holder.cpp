#include "service/platform/instance_lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/platform/single_instance.h"

namespace quilmark::platform {

std::optional<pid_t> InstanceLockHolder(const std::string& mutexName) {
    struct stat file {};
    if (stat(InstanceLockPath(mutexName).c_str(), &file) != 0) return std::nullopt;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:02:131 0 EOF": the holder's process id
    // and the locked file as major:minor:inode, the device numbers in hexadecimal.
    std::ostringstream wanted;
    wanted << std::hex << major(file.st_dev) << ':' << minor(file.st_dev) << ':' << std::dec
           << file.st_ino;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter's line: "2: -> FLOCK ..."
        if (kind != "FLOCK" || !(fields >> mode >> access >> pid >> id)) continue;
        // The device may be printed with or without leading zeros.
        std::istringstream parts(id);
        std::string majorText, minorText, inode;
        if (!std::getline(parts, majorText, ':') || !std::getline(parts, minorText, ':') ||
            !std::getline(parts, inode)) {
            continue;
        }
        std::ostringstream seen;
        seen << std::hex << std::strtoul(majorText.c_str(), nullptr, 16) << ':'
             << std::strtoul(minorText.c_str(), nullptr, 16) << ':' << inode;
        if (seen.str() == wanted.str() && pid > 0) return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

}  // namespace quilmark::platform
