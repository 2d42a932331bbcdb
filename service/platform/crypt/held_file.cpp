/*
 * Opens a file read-only, records its identity from the open descriptor, reads it whole by
 * position, and later compares a fresh stat of the path with that record.
 */
#include "service/platform/crypt/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quilmark::platform::crypt {

namespace {

// The identity type is a template parameter because this free function cannot name HeldFile's
// private Identity; the member functions pass it.
template <class Identity>
Identity IdentityOf(const struct stat& st) {
    Identity identity;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<int64_t>(st.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
    return identity;
}

}  // namespace

std::optional<HeldFile> HeldFile::Open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // fstat on the descriptor describes the file actually opened, not whatever the path names by
    // the time of this call.
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return HeldFile(std::move(fd), IdentityOf<Identity>(st));
}

std::optional<std::vector<uint8_t>> HeldFile::ReadAll() const {
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread leaves the descriptor offset alone: a 100000-octet file arrives as 65536, then
        // 34464, then 0, which ends the loop; EINTR retries the same offset.
        ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
        offset += n;
    }
    return data;
}

bool HeldFile::StillAt(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && IdentityOf<Identity>(st) == identity_;
}

}  // namespace quilmark::platform::crypt
