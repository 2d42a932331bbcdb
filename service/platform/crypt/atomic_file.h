#pragma once
// Whole-file reads and writes for the certificate layer's own files. A write goes to a
// temporary file in the same folder that is renamed over the target, so a write that fails or
// is interrupted leaves the old file (or no file) in place, never a half-written one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"

namespace quilmark::platform::crypt {

// The file's octets; nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

// Replaces `path` by `data` with permission bits `mode` (the file is created with them).
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> data, unsigned mode);

// Holds an exclusive advisory lock on `path` (created 0600 when missing) for its lifetime, so
// that two processes changing one store or key folder take turns.
class FileLock {
  public:
    explicit FileLock(const std::string& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return static_cast<bool>(fd_); }

  private:
    UniqueFd fd_;
};

}  // namespace quilmark::platform::crypt