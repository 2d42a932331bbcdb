/*
 * Carries out the form-file endpoints' file work on plain descriptors: fcntl lock probes, fstat
 * sizes, emptying a cache folder, and whole-file writes opened with O_NOFOLLOW. A move first gets
 * an open folder and a name from OpenPageDestination, then hard-links the file there relative to
 * that folder, falling back to CopyThenRemove across file systems. WriteAll is the write loop both
 * writers share.
 */
#include "service/platform/page_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "service/platform/page_paths.h"
#include "service/platform/unique_dir.h"
#include "service/platform/unique_fd.h"

namespace quilmark::platform {

namespace {

// Loops because write() may accept fewer bytes than asked; an interrupted call (EINTR) is retried,
// and any other error returns false with errno left set for the caller's FileStatus.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies `from` into a new file `name` of `folder` (which must not exist) and removes `from`.
bool CopyThenRemove(const std::string& from, int folder, const std::string& name) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return false;
    UniqueFd out(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return false;
    uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read error or a short write removes the half-written copy, so no partial file is left
        // under the page's name; n == 0 is end of file and ends the loop.
        if (n < 0 || (n > 0 && !WriteAll(out.get(), buffer, static_cast<size_t>(n)))) {
            out.reset();
            ::unlinkat(folder, name.c_str(), 0);
            return false;
        }
        if (n == 0) break;
    }
    if (!out.Close()) {
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    // The source is removed only after the copy is complete and closed, so every earlier failure
    // leaves `from` in place.
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

bool HeldForWritingByAnotherProcess(std::FILE* file) {
    struct flock probe {};
    probe.l_type = F_RDLCK;  // a read lock conflicts only with another process's write lock
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
    // F_GETLK reports the first lock that would conflict, or sets l_type to F_UNLCK when none
    // would; a failed query counts as not held.
    if (::fcntl(::fileno(file), F_GETLK, &probe) != 0) return false;
    return probe.l_type == F_WRLCK;
}

std::optional<uint64_t> OpenFileSize(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(status.st_size);
}

std::optional<uint64_t> OpenFileSize(std::FILE* file) {
    return OpenFileSize(::fileno(file));
}

FileStatus RemoveFilesIn(const std::string& folder) {
    UniqueDir dir(folder);
    if (!dir) return FileStatus(errno, "the folder " + folder + " cannot be read");
    int failure = 0;
    while (dirent* entry = dir.Next()) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + std::string(name);
        struct stat status {};
        // An entry that vanished or cannot be stat'ed is skipped; lstat does not follow links, so
        // a link to a folder is removed rather than skipped.
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) continue;
        // Only the first errno is kept, but the loop goes on so the remaining files are still
        // removed.
        if (::unlink(path.c_str()) != 0 && failure == 0) failure = errno;
    }
    if (failure != 0) return FileStatus(failure, "a file of " + folder + " cannot be removed");
    return Ok();
}

FileStatus WriteWholeFile(const std::string& path, std::span<const uint8_t> content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return FileStatus(errno, "the file " + path + " cannot be made");
    if (!WriteAll(fd.get(), content.data(), content.size()) || !fd.Close())
        return FileStatus(errno, "the file " + path + " cannot be written");
    return Ok();
}

FileStatus MoveFileForPage(const std::string& from, const std::string& destination) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return FileStatus(errno, "there is no file " + from);
    if (!S_ISREG(status.st_mode)) return FileStatus(EINVAL, "there is no file " + from);
    PageDestination to = OpenPageDestination(destination);
    if (!to.why.empty()) return FileStatus(EACCES, to.why);
    // linkat() refuses an existing destination, a link included, as MoveFile does.
    if (::linkat(AT_FDCWD, from.c_str(), to.folder.get(), to.name.c_str(), 0) == 0) {
        ::unlink(from.c_str());
        return Ok();
    }
    // errno is saved before CopyThenRemove can overwrite it, so the reported error is the one
    // linkat gave.
    const int error = errno;
    if (error == EXDEV && CopyThenRemove(from, to.folder.get(), to.name)) return Ok();
    return FileStatus(error,
                      "the file cannot be moved to " + destination + ": " + std::strerror(error));
}

}  // namespace quilmark::platform
