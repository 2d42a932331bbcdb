// Base64Decode over arbitrary text, and the round trip of arbitrary octets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/common/base64.h"

using namespace quilmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> octets;
    ErrorCode code = certstore::Base64Decode(text, octets);
    if (code != err::kOk && code != err::kBadBase64) __builtin_trap();
    if (octets.size() > size / 4 * 3) __builtin_trap();

    std::span<const uint8_t> input(data, size);
    std::string encoded = certstore::Base64Encode(input);
    certstore::ToWebSafeBase64(encoded);
    certstore::FromWebSafeBase64(encoded);
    std::vector<uint8_t> back;
    if (certstore::Base64Decode(encoded, back) != err::kOk) __builtin_trap();
    if (!std::equal(back.begin(), back.end(), input.begin(), input.end())) __builtin_trap();
    return 0;
}
