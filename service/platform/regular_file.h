#pragma once
// Opening a file that a page names. Only regular files are read: a device (/dev/zero), a FIFO or
// a socket would block the one request the service serves at a time, or never end. Only files
// the page path rules let a page read (page_paths.h) are opened: none of the service's own, none
// behind a hidden name, none on a pseudo file system such as /proc, whose "regular files" may
// yield far more than their size says.

#include <cstdio>
#include <memory>
#include <string>

#include "service/common/result.h"
#include "service/platform/unique_fd.h"

namespace quilmark::platform {

// Closes the stream, then frees the buffer it was given (glibc takes a buffer size only together
// with the buffer itself; without one it reads in blocks of the file system's size).
struct FileCloser {
    std::unique_ptr<char[]> buffer;
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading when it names a regular file (after following links) that a page may
// read; -20089, with the reason, when it cannot be opened, is anything else or is refused.
// Opening never waits: a FIFO without a writer is refused at once. Readers stop at the size the
// file had when opened (fstat), so a file that grows while read cannot hold the service.
// The descriptor is for readers that read() into blocks of their own: a file read through once
// costs least read straight into a block that stays in the processor's cache.
Result<UniqueFd> OpenRegularFile(const std::string& path);

// The same file as a binary stream with a buffer of `bufferSize` octets.
Result<FilePtr> OpenRegularFileForReading(const std::string& path, size_t bufferSize = 1 << 16);

}  // namespace quilmark::platform
