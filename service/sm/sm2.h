#pragma once
// SM2 (GB/T 32918) on the recommended 256-bit curve: the signer digest with the default
// identity, signature verification, and public-key encryption of short session keys in the
// order C1 || C3 || C2.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "service/sm/sm3.h"

namespace quilmark::sm {

using Sm2Coordinate = std::array<uint8_t, 32>;  // big-endian

struct Sm2PublicKey {
    Sm2Coordinate x{};
    Sm2Coordinate y{};
};

struct Sm2Signature {
    Sm2Coordinate r{};
    Sm2Coordinate s{};
};

// The 146 octets hashed in front of the signer's key: ENTL (128 bits), the default identity
// "1234567812345678", then a, b, xG and yG of the curve.
std::span<const uint8_t, 146> Sm2ZPrefix();

// e = SM3(Z || message) with Z = SM3(Z prefix || X || Y).
Sm3Digest Sm2SignerDigest(const Sm2PublicKey& key, std::span<const uint8_t> message);

// r and s of a DER SEQUENCE { INTEGER r, INTEGER s }, each left-padded to 32 octets; nothing
// when the value is not such a SEQUENCE with INTEGERs of 1 to 32 octets (33 with a leading 00).
std::optional<Sm2Signature> Sm2SignatureFromDer(std::span<const uint8_t> der);

// True when (r, s) is a valid signature of the digest e under the key.
bool Sm2Verify(const Sm3Digest& e, const Sm2Signature& signature, const Sm2PublicKey& key);

// Checks the signature against the signer digest of `message` first and, when that fails,
// against the plain SM3 digest of `message`; valid when either check succeeds.
bool Sm2VerifyWithFallback(std::span<const uint8_t> message, const Sm2Signature& signature,
                           const Sm2PublicKey& key);

// The public key of a point encoding 04 || X || Y (65 octets); nothing for other encodings.
std::optional<Sm2PublicKey> Sm2PublicKeyFromPoint(std::span<const uint8_t> point);

// The longest message Sm2Encrypt takes: one block of the key derivation function.
inline constexpr size_t kSm2MaxMessage = 32;

// C1 (04 || x1 || y1) || C3 (32) || C2, 97 + message length octets (113 for a 16-octet session
// key), with a fresh random k. Nothing when the message is empty or longer than
// kSm2MaxMessage, or the key is not a point of the curve.
std::optional<std::vector<uint8_t>> Sm2Encrypt(std::span<const uint8_t> message,
                                               const Sm2PublicKey& key);

// For tests that reproduce the standard's examples: Sm2Encrypt with a given k (1 to n - 1).
std::optional<std::vector<uint8_t>> Sm2EncryptWithFixedK(std::span<const uint8_t> message,
                                                         const Sm2PublicKey& key,
                                                         const Sm2Coordinate& k);

}  // namespace quilmark::sm