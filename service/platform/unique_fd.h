#pragma once
// Owner of a POSIX file descriptor, closed when its owner goes, so every path releases it.
// UniqueDir (unique_dir.h) does the same for a directory stream.

#include <unistd.h>

#include <utility>

namespace quilmark::platform {

// Owns a file descriptor (-1: none) and closes it on destruction or reset.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor, if any, and owns fd instead.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }
    // Closes the owned descriptor now and reports whether close succeeded (false for none):
    // for files whose last writes only show their failure at close.
    bool Close() {
        int old = release();
        return old >= 0 && ::close(old) == 0;
    }

  private:
    int fd_;
};

}  // namespace quilmark::platform