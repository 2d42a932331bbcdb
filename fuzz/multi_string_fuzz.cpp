// The reader of SKF name lists over arbitrary provider output: the first two octets give the
// size the provider reported, the rest is its buffer. Every name lies inside the reported size
// and the buffer, and holds no zero octet.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "service/usbkey/multi_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t reported = static_cast<size_t>(data[0]) << 8 | data[1];
    // A heap copy of exactly the buffer, so that a read past its end is caught.
    std::vector<uint8_t> buffer(data + 2, data + size);
    std::vector<std::string> names = quilmark::usbkey::ReadMultiString(buffer, reported);
    size_t total = 0;
    for (const std::string& name : names) {
        if (name.empty() || std::memchr(name.data(), 0, name.size()) != nullptr) __builtin_trap();
        total += name.size() + 1;
    }
    if (!names.empty() && total - 1 > std::min(reported, buffer.size())) __builtin_trap();
    return 0;
}
