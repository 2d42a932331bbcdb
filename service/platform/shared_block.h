#pragma once
// A small named shared-memory block (a named file mapping on Windows): POSIX shared memory
// named "/" + a per-user prefix + the block's name, mode 0600. The writer holds a shared flock
// on it while alive and removes it at exit and on SIGTERM, SIGINT and SIGHUP; a reader that can
// take an exclusive lock has found no live writer and treats the block as absent, so a killed
// writer never leaves a readable stale block.
//
// The name is predictable and the namespace is shared by every account of the machine, so
// another account could make the block first and publish what it likes there. Both sides refuse
// a block that is not this user's own with mode 0600, and say why.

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

    // Creates (zero-filled) and maps the block on first use; the view, or nullptr on failure,
    // with Problem() saying why (a block of another account is never taken over).
    uint8_t* Map();

    // Why the last Map() failed: a sentence naming the block.
    const std::string& Problem() const { return problem_; }

    // Unmaps and removes the block; Map() creates it anew afterwards.
    void Release();

  private:
    std::string name_;
    size_t size_;
    UniqueFd fd_;
    uint8_t* view_ = nullptr;
    std::string problem_;
};

// Reads the whole block of a live writer; nullopt when there is none, or when the block is not
// this user's own with mode 0600, in which case `refusal` (when given) says so.
std::optional<std::vector<uint8_t>> ReadSharedBlock(const std::string& blockName, size_t size,
                                                    std::string* refusal = nullptr);

}  // namespace quilmark::platform
