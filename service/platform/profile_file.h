#pragma once
// Profile (INI) files read with the rules of the Windows profile routines: section and key
// names compare without regard to case, the value is the text after "=" with blanks trimmed and
// one pair of enclosing quotes removed, cut to the caller's buffer. The file is read afresh at
// every call.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quilmark::platform {

// The value of `key` in `section`, or `fallback` when the file, section or key is missing; at
// most `capacity` - 1 characters (the Windows buffer holds its terminating zero).
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& fallback, size_t capacity, const std::string& path);

// The value read as a signed decimal prefix (anything else reads 0); `fallback` when the key
// is missing.
int32_t GetProfileInt(const std::string& section, const std::string& key, int32_t fallback,
                      const std::string& path);

}  // namespace quilmark::platform
