#pragma once
// The choice of the RSA-and-AES provider, the one the service's SHA-256 work goes through. Its
// failures carry the service's codes (quilmark::Result), not the layer's own.

#include <cstdint>
#include <string>
#include <string_view>

#include "service/common/error_code.h"
#include "service/common/result.h"
#include "service/platform/crypt/crypt_provider.h"

namespace quilmark::platform::crypt {

// The class of the running system: 1 for a system with the AES provider (always so here),
// 0 for its prototype form, -1 without SHA-256 support, -2 when the version cannot be read.
int32_t WindowsGrade();

// The provider name for SHA-256 work under `grade`; -20033 for grade -1, -20058 for grade -2.
quilmark::Result<std::string> SelectAesProvider(int32_t grade);

// A context that can import a public key and verify an RSA signature with the digest
// `digestOid`: the RSA-and-AES provider for SHA-256, the enhanced provider for the other
// digests. A provider that cannot be acquired fails with `failureCode`.
quilmark::Result<CryptProvider> VerifyProvider(std::string_view digestOid, ErrorCode failureCode);

}  // namespace quilmark::platform::crypt
