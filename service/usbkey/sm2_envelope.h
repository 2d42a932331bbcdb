#pragma once
// SM2/SM4 digital envelopes (PKCS#7 EnvelopedData with the object identifiers of GM/T 0010):
// the content under a fresh SM4 key, the key under the recipient's SM2 public key.

#include <cstdint>
#include <span>
#include <vector>

#include "service/common/result.h"

namespace quilmark::usbkey {

enum class Sm4Mode { kCbc, kEcb };

// The EnvelopedData of `text` for the holder of `recipientCertificate` (DER). -20037 when the
// certificate cannot be decoded (a signatureAlgorithm without NULL parameters included), -20209
// when it is not signed with SM2 with SM3, -20054 when the structure cannot be encoded.
Result<std::vector<uint8_t>> sealForCertificate(Sm4Mode mode, std::span<const uint8_t> text,
                                                std::span<const uint8_t> recipientCertificate);

}  // namespace quilmark::usbkey
