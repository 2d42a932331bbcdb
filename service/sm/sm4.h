#pragma once
// SM4 (GB/T 32907) encryption with a 128-bit key, as envelopes use it. The message is always
// padded: p octets of value p with p = 16 - (length mod 16), so 1 to 16 octets are added.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quilmark::sm {

using Sm4Key = std::array<uint8_t, 16>;
using Sm4Block = std::array<uint8_t, 16>;

// (length / 16 + 1) * 16 octets of cipher-block chaining from `iv`.
std::vector<uint8_t> Sm4EncryptCbc(const Sm4Key& key, const Sm4Block& iv,
                                   std::span<const uint8_t> message);

// (length / 16 + 1) * 16 octets, every block on its own.
std::vector<uint8_t> Sm4EncryptEcb(const Sm4Key& key, std::span<const uint8_t> message);

}  // namespace quilmark::sm