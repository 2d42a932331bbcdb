#pragma once
// Who besides the system's administrator can change a file: the question asked of the files that
// decide which code the service runs (the list of loadable libraries and the libraries it
// names). A file can be changed by whoever may write it and by whoever may write a folder on the
// way to it, since that one can put another file in its place.

#include <string>

namespace quilmark::platform {

enum class Changers {
    // Only root may change the file: it and every folder above it belong to root, and no group
    // or other account may write them.
    kRootOnly,
    // Neither this process's account nor any group or other account may change it: the file
    // and every folder above belong to root or to another account than this process's, with no
    // group or other write permission. (A service run as root trusts its own files: root can
    // change every file anyway.)
    kNotThisAccount,
};

// Why `path` (an absolute path without links, as realpath gives it) fails `rule`, naming the
// file or folder and its owner and mode; empty when it passes. A folder with the sticky bit
// that belongs to root (such as /tmp) passes although others may write it: they cannot remove
// or rename what is not theirs.
std::string WhyChangeable(const std::string& path, Changers rule);

}  // namespace quilmark::platform
