#include "service/platform/file_owners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quilmark::platform {

namespace {

std::string Describe(const std::string& path, const struct stat& status) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return path + " (owner uid " + std::to_string(status.st_uid) + ", mode " + mode + ")";
}

// Why the one entry `path` breaks the rule; empty when it does not.
std::string WhyEntryChangeable(const std::string& path, Changers rule, bool isLeaf) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return path + " cannot be examined";
    if (S_ISLNK(status.st_mode)) return path + " is a symbolic link";
    const uid_t self = ::geteuid();
    if (rule == Changers::kRootOnly && status.st_uid != 0) {
        return Describe(path, status) + " does not belong to root";
    }
    if (rule == Changers::kNotThisAccount && self != 0 && status.st_uid == self) {
        return Describe(path, status) + " belongs to this account (uid " + std::to_string(self) +
               ")";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        const bool stickyRootFolder =
            !isLeaf && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) && status.st_uid == 0;
        if (!stickyRootFolder) return Describe(path, status) + " may be written by others";
    }
    return {};
}

}  // namespace

std::string WhyChangeable(const std::string& path, Changers rule) {
    if (path.empty() || path.front() != '/') return "the path " + path + " is not absolute";
    std::string entry = path;
    bool isLeaf = true;
    for (;;) {
        if (std::string why = WhyEntryChangeable(entry, rule, isLeaf); !why.empty()) return why;
        if (entry == "/") return {};
        const size_t slash = entry.rfind('/');
        entry = slash == 0 ? "/" : entry.substr(0, slash);
        isLeaf = false;
    }
}

}  // namespace quilmark::platform
