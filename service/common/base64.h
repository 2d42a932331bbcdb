#pragma once
// Base64 as pages see it: the standard alphabet with "=" filling, no line breaks, and the
// web-safe convention ("-" for "+", "_" for "/") for every value exchanged with a page.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/result.h"

namespace quilmark::certstore {

// Four characters for every group of three octets begun; one line.
std::string Base64Encode(std::span<const uint8_t> octets);
// The same in the web-safe alphabet: Base64Encode followed by ToWebSafeBase64, in one pass.
std::string WebSafeBase64Encode(std::span<const uint8_t> octets);
// The number of characters Base64Encode makes of `size` octets.
constexpr size_t Base64Size(size_t size) {
    return (size + 2) / 3 * 4;
}
// Characters [at, at + out.size()) of WebSafeBase64Encode(octets), written into `out`, for a
// text made a part at a time. `at` is a multiple of four and the part ends within the text.
void WebSafeBase64EncodePart(std::span<const uint8_t> octets, size_t at, std::span<char> out);

// Decodes with the service's lenient rules: characters outside the alphabet (other than "=")
// are skipped; a group ending in "=" or "==" ends the decoding and what follows is ignored; a
// group with "=" in its first or second place, or in its third but not its fourth, gives an
// empty result without error. An input ending inside a group fails with err::kBadBase64.
Result<std::vector<uint8_t>> Base64Decode(std::string_view text);
// The same for text in either alphabet: "-" and "_" read as "+" and "/". Decodes a page's value
// where it stands, without the copy FromWebSafeBase64 needs.
Result<std::vector<uint8_t>> Base64DecodeEitherAlphabet(std::string_view text);
// The same, writing the octets over the front of `text` itself (they are always fewer than its
// characters); returns their number. For a value as large as the request, which then needs no
// second buffer. On failure the text is left partly overwritten.
Result<size_t> Base64DecodeInPlace(std::span<char> text);

// In place: "+" to "-" and "/" to "_" (and back); the length does not change.
void ToWebSafeBase64(std::string& text);
void FromWebSafeBase64(std::string& text);

}  // namespace quilmark::certstore
