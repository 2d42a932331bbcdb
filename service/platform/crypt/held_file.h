#pragma once
// A file of the certificate layer held open together with what identifies its contents, so that
// a cache of what was decoded from it can tell with one status query whether its path still
// names the same, unchanged file. Holding the file open keeps its inode from being reused: a
// file renamed over the path (which is how the layer writes its files) always shows another
// identity, even with the same size and times.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"

namespace quilmark::crypt {

class HeldFile {
  public:
    // Opens `path` for reading; nullopt (errno set) when it cannot be opened.
    static std::optional<HeldFile> Open(const std::string& path);

    // The whole content, read from the start; nullopt when a read fails.
    std::optional<std::vector<uint8_t>> ReadAll() const;
    // Whether `path` still names this file, unchanged since it was opened: same device and
    // inode, size, modification and status-change times.
    bool StillAt(const std::string& path) const;

  private:
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        int64_t changedSeconds = 0;
        int64_t changedNanoseconds = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    HeldFile(UniqueFd fd, Identity identity) : fd_(std::move(fd)), identity_(identity) {}

    UniqueFd fd_;
    Identity identity_;
};

}  // namespace quilmark::crypt
