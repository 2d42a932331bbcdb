// mem_uncompress over arbitrary input, and the compress/expand round trip.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "service/common/gzip_form.h"

using namespace quilmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GzipResult out = GzipUncompress(std::span<const uint8_t>(data, size));
    if (out.ok() && out->size() > kGzipExpansionLimit) __builtin_trap();

    unsigned char small[64];
    unsigned long length = sizeof small;
    int rc = mem_uncompress(data, size, small, &length);
    if (rc == kGzipOk && length > sizeof small) __builtin_trap();

    if (size == 0) return 0;
    GzipResult gz = GzipCompress(std::span<const uint8_t>(data, size));
    if (!gz.ok()) __builtin_trap();
    GzipResult back = GzipUncompress(*gz);
    if (!back.ok()) __builtin_trap();
    if (*back != std::vector<uint8_t>(data, data + size)) __builtin_trap();
    return 0;
}
