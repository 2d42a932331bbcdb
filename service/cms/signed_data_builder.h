#pragma once
// The SignedData of one signer, written with the DER writer from a signature made elsewhere (a
// key provider, a USB key): RSA with the digest a page names, SM2 with SM3 and the GM/T object
// identifiers.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::cms {

// The hash algorithm of a digest an RSA SignedData may name (SHA-1, MD5, SHA-256); -20033 for
// any other digest, which is not worth a signature.
Result<uint32_t> RsaDigestAlgId(std::string_view digestOid);

// A SignedData with one signer and no authenticated attributes, the content carried unless
// `detached`. RSA: the digest named by `digestOid` (-20033 for a digest other than SHA-1, MD5
// and SHA-256). SM2: SM3, with the GM/T object identifiers; `signature` is r || s.
Result<std::vector<uint8_t>> BuildRsaSignedData(std::string_view digestOid, bool detached,
                                                std::span<const uint8_t> text,
                                                const platform::crypt::Certificate& cert,
                                                std::span<const uint8_t> signature);
Result<std::vector<uint8_t>> BuildSm2SignedData(bool detached, std::span<const uint8_t> text,
                                                const platform::crypt::Certificate& cert,
                                                std::span<const uint8_t> signature);

}  // namespace quilmark::cms
