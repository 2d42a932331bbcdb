#pragma once
// SM2 signatures made by the signature key in a USB key. The key computes the signer digest
// itself (SM3 with Z of its public key and the default identity "1234567812345678"), so the
// service never holds the private key.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/common/result.h"
#include "service/sm/sm2.h"
#include "service/usbkey/key_sessions.h"

namespace quilmark::usbkey {

// The default user identity of GM/T 0009.
inline constexpr std::string_view kDefaultSm2Identity = "1234567812345678";

struct KeySignature {
    std::vector<uint8_t> certificate;  // the signature certificate as exported
    sm::Sm2Signature signature;
};

// How the key is asked for the digest and which codes its failures carry.
enum class KeySigningForm {
    kAttached,  // SKF_Digest in one call; the provider's codes
    kDetached,  // SKF_DigestUpdate and SKF_DigestFinal; the provider's codes
    kRaw,       // SKF_DigestUpdate and SKF_DigestFinal; -20204 to -20207
};

// Signs `text` with the key at `location` after checking `pin` (-20201 when refused). The
// session and the digest handle are closed on every path.
Result<KeySignature> SignOnKey(const KeyLocation& location, const std::string& pin,
                               std::span<const uint8_t> text, KeySigningForm form);

// DER SEQUENCE { INTEGER r, INTEGER s }, each INTEGER minimal; -20054 when it cannot be built.
Result<std::vector<uint8_t>> Sm2SignatureDer(const sm::Sm2Signature& signature);

// r || s, 64 octets.
std::vector<uint8_t> Sm2SignatureOctets(const sm::Sm2Signature& signature);

}  // namespace quilmark::usbkey
