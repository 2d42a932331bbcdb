/*
 * Checks a found file's status against this process's effective user id in a fixed order (owner,
 * then file type, then access by other accounts) and returns the first reason to refuse, or an
 * empty string.
 */
#include "service/platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quilmark::platform {

std::string WhyNotOwnPrivateFile(const std::string& what, const Ownership& found,
                                 const char* risk) {
    const uint32_t self = static_cast<uint32_t>(geteuid());
    if (found.owner != self) {
        return what + " belongs to uid " + std::to_string(found.owner) +
               ", not to this user (uid " + std::to_string(self) +
               "): another account made it; refused";
    }
    if (!S_ISREG(found.mode)) return what + " is not a file; refused";
    // 077 picks the group and other bits: mode 0644 leaves 044, so the file is refused and
    // reported as "0644".
    if ((found.mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", found.mode & 07777);
        return what + " has mode " + mode + ", which lets other accounts " + risk + "; refused";
    }
    return {};
}

}  // namespace quilmark::platform
