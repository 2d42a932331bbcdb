#pragma once
// A small named shared-memory block (a named file mapping on Windows): POSIX shared memory
// named "/" + a per-user prefix + the block's name, mode 0600. The writer holds a shared flock
// on it while alive and removes it at exit and on SIGTERM, SIGINT and SIGHUP; a reader that can
// take an exclusive lock has found no live writer and treats the block as absent, so a killed
// writer never leaves a readable stale block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"

namespace quilmark::platform {

// The shared-memory object name for `blockName`. The prefix carries the user id and a short
// hash of the profile root, so that separate profiles (tests among them) see separate blocks.
std::string SharedBlockObjectName(const std::string& blockName);

class SharedBlockWriter {
  public:
    SharedBlockWriter(std::string blockName, size_t size);
    ~SharedBlockWriter();
    SharedBlockWriter(const SharedBlockWriter&) = delete;
    SharedBlockWriter& operator=(const SharedBlockWriter&) = delete;

    // Creates (zero-filled) and maps the block on first use; the view, or nullptr on failure.
    uint8_t* Map();

    // Unmaps and removes the block; Map() creates it anew afterwards.
    void Release();

  private:
    std::string name_;
    size_t size_;
    UniqueFd fd_;
    uint8_t* view_ = nullptr;
};

// Reads the whole block of a live writer; nullopt when there is none.
std::optional<std::vector<uint8_t>> ReadSharedBlock(const std::string& blockName, size_t size);

}  // namespace quilmark::platform
