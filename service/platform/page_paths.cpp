/*
 * Keeps the page path rules in one mutex-guarded copy and judges page paths against them.
 * SetPagePathRules resolves the configured folders to real paths, and readers take a copy through
 * CurrentRules, so a change never alters a decision under way. Reads are judged on an open
 * descriptor: its file system type, then the real path the kernel gives for it. Writes walk the
 * destination from a write folder one component at a time with openat and O_NOFOLLOW, then judge
 * the real path of the last folder opened.
 */
#include "service/platform/page_paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

namespace quilmark::platform {

namespace {

std::mutex rulesMutex;
PagePathRules rules;

// Returns a copy so callers use the rules without holding the lock.
PagePathRules CurrentRules() {
    std::lock_guard lock(rulesMutex);
    return rules;
}

// File systems whose files are views of the kernel's state: sizes that mean nothing, contents
// that are endless or change while read, and reads that cost the kernel dearly.
bool IsPseudoFileSystem(int fd) {
    struct statfs status {};
    // A file system that cannot be identified is treated as a pseudo one, so the read is refused.
    if (::fstatfs(fd, &status) != 0) return true;
    switch (static_cast<unsigned long>(status.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case BINFMTFS_MAGIC:
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
            return true;
        default:
            return false;
    }
}

// The real path of what `fd` has open, as the kernel names it; empty when unknown.
std::string RealPathOf(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink does not end its result with a NUL, so one byte is left spare and the returned
    // length marks the end; a target that does not start with '/' counts as unknown.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/') return {};
    return std::string(target, static_cast<size_t>(length));
}

// The first component of `path` that starts with "."; empty when none does.
std::string_view HiddenComponent(std::string_view path) {
    size_t start = 0;
    // Splits at '/' and skips the empty pieces that a leading or doubled slash leaves; for
    // "/home/u/.ssh/id" it returns ".ssh".
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component.front() == '.') return component;
        start = end + 1;
    }
    return {};
}

// The folder of `folders` that `path` lies at or below; empty when none.
std::string FolderHolding(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (IsAtOrBelow(path, folder)) return folder;
    }
    return {};
}

std::vector<std::string> RealPaths(const std::vector<std::string>& folders) {
    std::vector<std::string> real;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        std::string resolved = RealPath(folder);
        // A folder that cannot be resolved, for example one not yet created, is kept as given so
        // the rule still applies by name.
        real.push_back(resolved.empty() ? folder : resolved);
    }
    return real;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from a user-dirs.dirs text; empty when absent.
std::string DownloadFolderSetting(const std::string& file, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    const std::string_view key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        // rfind(key, 0) matches only at the start of a line, so indented or commented lines are
        // ignored.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Only a leading $HOME is expanded: with home /home/u, "$HOME/Downloads" becomes
        // /home/u/Downloads; a value that is still not absolute is skipped.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return {};
}

}  // namespace

void SetPagePathRules(const PagePathRules& given) {
    PagePathRules real{RealPaths(given.serviceFolders), RealPaths(given.writeFolders),
                       RealPaths(given.neverWrite)};
    // A page may name a write folder as the user knows it as well as by its real path.
    for (const std::string& folder : given.writeFolders) {
        // The given spelling is added only when absolute and without a trailing slash, the form
        // IsAtOrBelow expects.
        if (!folder.empty() && folder.front() == '/' && folder.back() != '/') {
            real.writeFolders.push_back(folder);
        }
    }
    std::lock_guard lock(rulesMutex);
    rules = std::move(real);
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    // Folder "/home/u" against path "/home/user" passes the prefix test but fails the '/' test at
    // index 7, so a sibling whose name merely starts the same is not taken as below.
    if (folder.empty() || path.size() < folder.size()) return false;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::string WhyPageMayNotRead(int fd) {
    if (IsPseudoFileSystem(fd)) return "the file lies on a pseudo file system (proc, sys, ...)";
    const std::string real = RealPathOf(fd);
    if (real.empty()) return "the file's real path cannot be read";
    if (std::string_view hidden = HiddenComponent(real); !hidden.empty()) {
        return "the file's real path " + real + " passes the hidden name " + std::string(hidden);
    }
    if (std::string folder = FolderHolding(real, CurrentRules().serviceFolders); !folder.empty()) {
        return "the file's real path " + real + " lies in the service's own folder " + folder;
    }
    return {};
}

std::string UserDownloadFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string configFolder =
        (config != nullptr && *config == '/') ? config : std::string(home) + "/.config";
    std::string setting = DownloadFolderSetting(configFolder + "/user-dirs.dirs", home);
    return setting.empty() ? std::string(home) + "/Downloads" : setting;
}

PageDestination OpenPageDestination(const std::string& destination) {
    PageDestination out;
    if (destination.empty() || destination.front() != '/') {
        out.why = "the destination " + destination + " is not an absolute path";
        return out;
    }
    const PagePathRules current = CurrentRules();
    // The write folder the destination lies below, as configured or as its real path.
    std::string base;
    std::string rest;
    for (const std::string& folder : current.writeFolders) {
        // The destination must lie strictly below the folder: with folder "/home/u/Downloads",
        // "/home/u/Downloads/a.pdf" gives rest "a.pdf", while the folder itself or the folder plus
        // "/" is not taken.
        if (IsAtOrBelow(destination, folder) && destination.size() > folder.size() + 1) {
            base = folder;
            rest = destination.substr(folder == "/" ? 1 : folder.size() + 1);
            break;
        }
    }
    if (base.empty()) {
        out.why = "the destination " + destination + " lies outside the download folder";
        return out;
    }
    // Checked on the text before any folder is opened, so "." and ".." can never climb out of the
    // write folder.
    if (std::string_view hidden = HiddenComponent(rest); !hidden.empty()) {
        out.why = "the destination " + destination + " names the hidden (or dot) name " +
                  std::string(hidden);
        return out;
    }
    // The write folder itself is the user's choice and may be a link; below it none is followed.
    UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    for (;;) {
        if (!folder) {
            out.why =
                "the destination " + destination + " passes a missing folder or a symbolic link";
            return out;
        }
        size_t end = rest.find('/', start);
        if (end == std::string::npos) break;
        // Empty pieces from doubled slashes are skipped; each other component is opened relative
        // to the folder before it without following a link, so "a/b/f" opens a, then b, and leaves
        // f as the name.
        if (end > start) {
            const std::string component = rest.substr(start, end - start);
            folder.reset(::openat(folder.get(), component.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        }
        start = end + 1;
    }
    out.name = rest.substr(start);
    if (out.name.empty()) {
        out.why = "the destination " + destination + " names a folder, not a file";
        return out;
    }
    // The real path is read from the last folder opened, so a write folder that is a link is
    // judged by where it leads.
    const std::string real = RealPathOf(folder.get());
    std::string forbidden = FolderHolding(real, current.serviceFolders);
    if (forbidden.empty()) forbidden = FolderHolding(real, current.neverWrite);
    if (real.empty() || !forbidden.empty()) {
        out.why = "the destination " + destination + " lies in the service's own folder " +
                  (real.empty() ? std::string("(unknown)") : forbidden);
        return out;
    }
    // On success the open folder is handed to the caller, which creates the file relative to it
    // and never by path.
    out.folder = std::move(folder);
    return out;
}

}  // namespace quilmark::platform
