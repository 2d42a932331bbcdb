#pragma once
// Detached RSA SignedData over a file's digest, and its check, without ever holding the file:
// it is read in pieces of 1000 octets through a buffered stream, so memory stays flat whatever
// the file's size.

#include <cstdint>
#include <string>
#include <string_view>

#include "service/certstore/digest.h"
#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certstore {

// Standard Base64 of the detached SignedData over the file at `path` (ANSI code page), signed
// with the certificate's RSA key as SignRsaWithKeyProvider chooses it. The digest is MD5, SHA-1
// or SHA-256 (-20033 for another identifier); -20089 when the file cannot be opened or is not a
// regular file, -20212 for a read error or when `abandoned` stops the reading.
Result<std::string> SignFileDetached(const platform::crypt::Certificate& cert,
                                     std::string_view digestOid, const std::string& path,
                                     int32_t compressThreshold, const Abandoned& abandoned = {});

// Checks Base64 (either alphabet) of a detached RSA SignedData (or its gzip form) against the file
// at `path`: -20088 for a package that is not RSA, the codes of ReadDetachedRsaPackage, -20032 when
// the signature does not match the file, then the signer's chain. `abandoned` as for DigestFile.
Status VerifyFileDetached(std::string_view base64Package, const std::string& path,
                          const Abandoned& abandoned = {});

}  // namespace quilmark::certstore
