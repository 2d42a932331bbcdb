#pragma once
// Owner of a POSIX directory stream, closed when its owner goes, so every path releases it.

#include <dirent.h>

#include <string>
#include <utility>

namespace quilmark::platform {

// Owns a directory stream and closes it on destruction.
class UniqueDir {
  public:
    // Opens the folder; the owner is empty (false) when it cannot be opened.
    explicit UniqueDir(const std::string& path) : dir_(::opendir(path.c_str())) {}
    UniqueDir(UniqueDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    UniqueDir& operator=(UniqueDir&& other) noexcept {
        if (this != &other) {
            if (dir_) ::closedir(dir_);
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() {
        if (dir_) ::closedir(dir_);
    }

    DIR* get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    // The next entry, or nullptr at the end.
    dirent* Next() { return ::readdir(dir_); }

  private:
    DIR* dir_;
};

}  // namespace quilmark::platform