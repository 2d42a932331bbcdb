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

namespace quilmark::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading in binary mode when it names a regular file (after following links)
// that a page may read, with a stream buffer of `bufferSize` octets; -20089, with the reason,
// when it cannot be opened, is anything else or is refused. Opening never waits: a FIFO without
// a writer is refused at once. Readers stop at the size the file had when opened (fstat), so a
// file that grows while read cannot hold the service.
Result<FilePtr> OpenRegularFileForReading(const std::string& path, size_t bufferSize = 1 << 20);

}  // namespace quilmark::platform
