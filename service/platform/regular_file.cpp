#include "service/platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilmark::platform {

FilePtr OpenRegularFileForReading(const std::string& path, size_t bufferSize) {
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it is cleared again before any
    // read, and has no effect on a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // A large buffer turns the 1000-octet logical pieces into few system calls. The stream
    // owns it through its closer, which frees it after the stream is closed.
    FilePtr file(stream, FileCloser{std::make_unique_for_overwrite<char[]>(bufferSize)});
    std::setvbuf(file.get(), file.get_deleter().buffer.get(), _IOFBF, bufferSize);
    return file;
}

}  // namespace quilmark::platform
