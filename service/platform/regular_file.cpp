#include "service/platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/platform/page_paths.h"
#include "service/platform/unique_fd.h"

namespace quilmark::platform {

Result<FilePtr> OpenRegularFileForReading(const std::string& path, size_t bufferSize) {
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
    FilePtr file(::fdopen(fd.get(), "rb"));
    if (!file) return {err::kFileNotOpened, "no stream for the file"};
    fd.release();
    // A large buffer turns the 1000-octet logical pieces into few system calls.
    std::setvbuf(file.get(), nullptr, _IOFBF, bufferSize);
    return file;
}

}  // namespace quilmark::platform
