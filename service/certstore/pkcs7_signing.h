#pragma once
// PKCS #7 SignedData over a page's text with a listed certificate, in two grades: grade 1 lets
// the message functions build the whole message; grade 2 signs through the key's own provider
// and builds the SignedData with the DER writer (service/cms/signed_data_builder.h), which is
// how SM2 keys are signed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_provider.h"

namespace quilmark::certstore {

// Grade 1: the SignedData (no authenticated attributes, the signer's certificate included) of
// `text` made by the message functions.
Result<std::vector<uint8_t>> SignMessageCapi(const platform::crypt::Certificate& cert,
                                             std::span<const uint8_t> text,
                                             std::string_view digestOid, bool detached);

// The RSA signature of `text` with the certificate's key, most significant octet first.
// The digest is SHA-1, MD5 or SHA-256 by object identifier (-20033 for any other).
Result<std::vector<uint8_t>> SignRsaWithKeyProvider(const platform::crypt::Certificate& cert,
                                                    std::string_view digestOid,
                                                    std::span<const uint8_t> text);

// The provider context, hash algorithm and key specification with which an RSA certificate's
// key signs under `digestOid`: the key's container in its own provider, or in the RSA-and-AES
// provider for SHA-256 with a Microsoft provider. -20053 without key-provider information,
// -20033 for a digest other than SHA-1, MD5 and SHA-256, -20019 when no context is acquired.
struct RsaSigningKey {
    platform::crypt::CryptProvider provider;
    uint32_t algId;
    uint32_t keySpec;
};
Result<RsaSigningKey> AcquireRsaSigningKey(const platform::crypt::Certificate& cert,
                                           std::string_view digestOid);

// The SM2 signature of `text` (the provider's SM3 hash with the default signer identity):
// 64 octets, r then s, each most significant first.
Result<std::vector<uint8_t>> SignSm2WithKeyProvider(const platform::crypt::Certificate& cert,
                                                    std::span<const uint8_t> text);

// Grade 2 with the certificate at list position `index`: the Base64 text (standard alphabet)
// of its SignedData, in gzip form when it has at least `compressThreshold` octets (never when
// the threshold is negative).
Result<std::string> SignListedCertificate(int32_t compressThreshold, bool detached,
                                          std::span<const uint8_t> text, int32_t index,
                                          std::string_view digestOid);

}  // namespace quilmark::certstore
