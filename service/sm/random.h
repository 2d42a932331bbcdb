#pragma once
// Random octets for keys, IVs and the SM2 ephemeral scalar.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quilmark::sm {

// `count` octets from the cryptographically secure generator (OpenSSL's, seeded by the
// operating system). Throws OperationFailure(err::kGeneral) when the generator cannot serve.
std::vector<uint8_t> RandomOctets(size_t count);
void RandomOctets(std::span<uint8_t> out);

}  // namespace quilmark::sm