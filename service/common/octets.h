#pragma once
// Text seen as the octets it is made of, for the interfaces that take octets.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quilmark {

// The bytes of `text` exactly as they are, not copied: valid while the text is.
inline std::span<const uint8_t> AsOctets(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The bytes of `text` up to its first zero octet, as a C interface would see the text.
inline std::span<const uint8_t> AsOctetsUpToZero(const std::string& text) {
    return AsOctets(std::string_view(text.c_str()));
}

}  // namespace quilmark
