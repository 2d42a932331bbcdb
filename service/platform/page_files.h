#pragma once
// The file operations of the form-file endpoints: reading a file a page names, the cache folder
// into which unpacked files are written, and moving one of them to where the page wants it
// (within the page path rules of page_paths.h).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "service/common/result.h"

namespace quilmark::platform {

// Whether another process holds a write lock on any part of the open file. This is what "the
// file is in use by another process" means here: a program that is writing the file and keeps
// others away from it takes a write lock (fcntl), where on Windows it would open the file
// without sharing. Locks of this process do not count.
bool HeldForWritingByAnotherProcess(std::FILE* file);

// The size of the open file; nullopt when it cannot be read.
std::optional<uint64_t> OpenFileSize(std::FILE* file);
std::optional<uint64_t> OpenFileSize(int fd);

// The outcome of a file operation: on failure the errno of what failed (EACCES where the page
// path rules refuse) and why, in a few words.
using FileStatus = Result<void, int>;

// Deletes every entry of `folder` that is not a folder itself (files, links; a link is removed,
// never followed). Fails when the folder cannot be read or an entry cannot be removed (the
// others are removed all the same).
FileStatus RemoveFilesIn(const std::string& folder);

// Creates or replaces the file at `path` (mode 0600) with `content`. A link at `path` is not
// followed: writing fails instead.
FileStatus WriteWholeFile(const std::string& path, std::span<const uint8_t> content);

// Moves the regular file `from` to `destination` as MoveFile does (never over an existing file,
// across file systems by copy and delete), where the page path rules let a page write
// (OpenPageDestination). On failure nothing was moved, and the detail says why.
FileStatus MoveFileForPage(const std::string& from, const std::string& destination);

}  // namespace quilmark::platform
