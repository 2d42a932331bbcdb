#pragma once
// The extension library a page has the service load (`extensionLibrary`), and the two shapes of
// function a page may call in it. At most one is loaded at a time; it stays loaded across
// requests until a page frees it or loads another one, and it is never unloaded at process end
// (its code may still be referenced by what it set up, such as exit handlers).
//
// Only libraries listed in the [extension] section of the library list beside the program are
// loaded, and never one from the cache folder the form operations write into: a page is trusted
// to run the code an administrator installed, not code it brought along.
//
// Requests are served one at a time; the library needs no lock of its own.

#include <cstdint>
#include <string>

#include "service/common/error_code.h"

namespace quilmark::extension {

// The largest output buffer a page may ask for. Larger sizes are refused with -20001 rather than
// handed to the allocator, so that one request cannot take the service's memory.
inline constexpr int64_t kMaxOutputBufferSize = 16 * 1024 * 1024;

// What an output-buffer call gave back.
struct OutputBufferResult {
    int32_t result = 0;
    std::string data;  // the buffer's octets up to its first zero octet, at most the size asked
};

// Frees the current library, then loads `path` (a path or bare name as the page sent it, already
// in the system's code page). -20215 when the list refuses it or the loader cannot load it; no
// library is loaded afterwards in either case. The detail names the list file when the library
// is not listed.
void LoadExtensionLibrary(const std::string& path);

// Unloads the current library, if any.
void FreeExtensionLibrary();

bool ExtensionLibraryLoaded();

// Calls `functionName` of the loaded library without arguments and returns its result.
// -20001 when no library is loaded; -20216 when the library has no such function.
int32_t CallWithoutArguments(const std::string& functionName);

// Calls `functionName` of the loaded library with a zeroed buffer of `size` octets and a 32-bit
// length holding `size`, and returns its result and the text it left in the buffer. -20001 when
// no library is loaded or `size` is below 1 or above kMaxOutputBufferSize (or cannot be
// allocated); -20216 when the library has no such function.
OutputBufferResult CallWithOutputBuffer(const std::string& functionName, int64_t size);

}  // namespace quilmark::extension
