#pragma once
// Opening a file that a page names. Only regular files are read: a device (/dev/zero), a FIFO or
// a socket would block the one request the service serves at a time, or never end.

#include <cstdio>
#include <memory>
#include <string>

namespace quilmark::platform {

// Closes the stream, then frees the buffer it was given (glibc takes a buffer size only together
// with the buffer itself; without one it reads in blocks of the file system's size).
struct FileCloser {
    std::unique_ptr<char[]> buffer;
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading in binary mode when it names a regular file (after following links),
// with a stream buffer of `bufferSize` octets; null when it cannot be opened or is anything
// else. Opening never waits: a FIFO without a writer is refused at once.
FilePtr OpenRegularFileForReading(const std::string& path, size_t bufferSize = 1 << 20);

}  // namespace quilmark::platform
