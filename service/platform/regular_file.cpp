#include "service/platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/platform/page_paths.h"
#include "service/platform/unique_fd.h"

namespace quilmark::platform {

Result<UniqueFd> OpenRegularFile(const std::string& path) {
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; it is cleared again before any
    // read, and has no effect on a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return {err::kFileNotOpened, std::string("cannot be opened: ") + std::strerror(errno)};
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {err::kFileNotOpened, "not a regular file"};
    }
    if (std::string why = WhyPageMayNotRead(fd.get()); !why.empty()) {
        return {err::kFileNotOpened, why};
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {err::kFileNotOpened, "the file cannot be set to blocking reads"};
    }
    return fd;
}

Result<FilePtr> OpenRegularFileForReading(const std::string& path, size_t bufferSize) {
    auto opened = OpenRegularFile(path);
    if (!opened.ok()) return opened.failure();
    UniqueFd fd = std::move(opened).value();
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (stream == nullptr) return {err::kFileNotOpened, "no stream for the file"};
    fd.release();
    // The stream owns its buffer through its closer, which frees it after the stream is closed.
    FilePtr file(stream, FileCloser{std::make_unique_for_overwrite<char[]>(bufferSize)});
    std::setvbuf(file.get(), file.get_deleter().buffer.get(), _IOFBF, bufferSize);
    return file;
}

}  // namespace quilmark::platform
