// Base64Decode over arbitrary text, and the round trip of arbitrary octets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/common/base64.h"

using namespace quilmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto octets = certstore::Base64Decode(text);
    if (!octets.ok() && octets.code() != err::kBadBase64) __builtin_trap();
    if (octets.ok() && octets->size() > size / 4 * 3) __builtin_trap();

    std::span<const uint8_t> input(data, size);
    std::string encoded = certstore::Base64Encode(input);
    certstore::ToWebSafeBase64(encoded);
    certstore::FromWebSafeBase64(encoded);
    auto back = certstore::Base64Decode(encoded);
    if (!back.ok()) __builtin_trap();
    if (!std::equal(back->begin(), back->end(), input.begin(), input.end())) __builtin_trap();
    return 0;
}
