// mem_uncompress over arbitrary input, and the compress/expand round trip.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "service/common/gzip_form.h"

using namespace quilmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    int rc = GzipUncompress(std::span<const uint8_t>(data, size), out);
    if (rc == kGzipOk && out.size() > kGzipExpansionLimit) __builtin_trap();

    unsigned char small[64];
    unsigned long length = sizeof small;
    rc = mem_uncompress(data, size, small, &length);
    if (rc == kGzipOk && length > sizeof small) __builtin_trap();

    if (size == 0) return 0;
    std::vector<uint8_t> gz, back;
    if (GzipCompress(std::span<const uint8_t>(data, size), gz) != kGzipOk) __builtin_trap();
    if (GzipUncompress(gz, back) != kGzipOk) __builtin_trap();
    if (back != std::vector<uint8_t>(data, data + size)) __builtin_trap();
    return 0;
}
