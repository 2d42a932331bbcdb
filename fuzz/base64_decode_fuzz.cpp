// Base64Decode over arbitrary text against a plain reading of its rules, the either-alphabet and
// in-place decoders against each other, the round trip of arbitrary octets in both alphabets, and
// the web-safe text made a part at a time against the whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/common/base64.h"

using namespace quilmark;

namespace {

// The decoding rules one character at a time; nullopt for an unfinished last group.
std::optional<std::vector<uint8_t>> Reference(std::string_view text, bool eitherAlphabet) {
    auto value = [&](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || (eitherAlphabet && c == '-')) return 62;
        if (c == '/' || (eitherAlphabet && c == '_')) return 63;
        if (c == '=') return 64;
        return -1;
    };
    std::vector<uint8_t> out;
    std::vector<int> group;
    for (char c : text) {
        int v = value(c);
        if (v < 0) continue;
        group.push_back(v);
        if (group.size() < 4) continue;
        if (group[0] == 64 || group[1] == 64 || (group[2] == 64 && group[3] != 64)) {
            out.clear();
            return out;
        }
        out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
        if (group[2] == 64) return out;
        out.push_back(static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2)));
        if (group[3] == 64) return out;
        out.push_back(static_cast<uint8_t>(((group[2] & 3) << 6) | group[3]));
        group.clear();
    }
    if (!group.empty()) return std::nullopt;
    return out;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool either : {false, true}) {
        auto octets =
            either ? certstore::Base64DecodeEitherAlphabet(text) : certstore::Base64Decode(text);
        auto expected = Reference(text, either);
        Check(octets.ok() == expected.has_value());
        if (!octets.ok()) {
            Check(octets.code() == err::kBadBase64);
            continue;
        }
        Check(*octets == *expected);
        Check(octets->size() <= size / 4 * 3);
        if (either) {
            std::string copy = text;
            auto inPlace = certstore::Base64DecodeInPlace(copy);
            Check(inPlace.ok() && *inPlace == octets->size());
            Check(std::equal(octets->begin(), octets->end(),
                             reinterpret_cast<const uint8_t*>(copy.data())));
        }
    }

    std::span<const uint8_t> input(data, size);
    std::string encoded = certstore::Base64Encode(input);
    std::string webSafe = certstore::WebSafeBase64Encode(input);
    certstore::ToWebSafeBase64(encoded);
    Check(encoded == webSafe);
    const size_t partSize = 4 * (1 + (size > 0 ? data[0] % 16 : 0));
    std::string parts(webSafe.size(), '\0');
    for (size_t at = 0; at < parts.size(); at += partSize) {
        certstore::WebSafeBase64EncodePart(
            input, at, std::span(parts.data() + at, std::min(partSize, parts.size() - at)));
    }
    Check(parts == webSafe);
    certstore::FromWebSafeBase64(encoded);
    auto back = certstore::Base64Decode(encoded);
    Check(back.ok() && std::equal(back->begin(), back->end(), input.begin(), input.end()));
    auto backWebSafe = certstore::Base64DecodeEitherAlphabet(webSafe);
    Check(backWebSafe.ok() &&
          std::equal(backWebSafe->begin(), backWebSafe->end(), input.begin(), input.end()));
    return 0;
}
