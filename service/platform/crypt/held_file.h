#pragma once
// A file of the certificate layer held open together with what identifies its contents, so that
// a cache of what was decoded from it can tell with one status query whether its path still
// names the same, unchanged file. Holding the file open keeps its inode from being reused: a
// file renamed over the path (which is how the layer writes its files) always shows another
// identity, even with the same size and times.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"

namespace quilmark::platform::crypt {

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

// What this process decoded from files, by file path: a value is handed out again while its
// path names the same unchanged file (held open meanwhile); a file replaced or removed is read
// afresh at the next use. At most `kMost` values are kept, the least recently used going first.
// `Value` is a shared handle (copied out under the lock).
template <class Value, size_t kMost>
class HeldFileCache {
  public:
    // The value kept for `path`; nullopt when none is, or its file is no longer at `path`.
    std::optional<Value> Find(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = cached_.find(path);
        if (found == cached_.end()) return std::nullopt;
        if (!found->second.file.StillAt(path)) {
            cached_.erase(found);
            return std::nullopt;
        }
        found->second.lastUse = ++clock_;
        return found->second.value;
    }

    void Keep(const std::string& path, HeldFile file, Value value) {
        std::lock_guard<std::mutex> guard(mutex_);
        cached_.erase(path);
        cached_.emplace(path, Cached{std::move(file), std::move(value), ++clock_});
        while (cached_.size() > kMost) {
            auto oldest = std::min_element(cached_.begin(), cached_.end(), [](auto& a, auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            cached_.erase(oldest);
        }
    }

    void Forget(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex_);
        cached_.erase(path);
    }

  private:
    struct Cached {
        HeldFile file;
        Value value;
        uint64_t lastUse = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Cached> cached_;
    uint64_t clock_ = 0;
};

}  // namespace quilmark::platform::crypt