#include "service/platform/crypt/aes_provider.h"

#include <utility>

#include "service/common/object_identifiers.h"
#include "service/platform/crypt/crypt_error_code.h"

namespace quilmark::platform::crypt {

namespace crypt = platform::crypt;

int32_t WindowsGrade() {
    return 1;
}

quilmark::Result<std::string> SelectAesProvider(int32_t grade) {
    switch (grade) {
        case 1:
            return std::string("Microsoft Enhanced RSA and AES Cryptographic Provider");
        case 0:
            return std::string("Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)");
        case -1:
            return {err::kUnsupportedDigest, "the system has no SHA-256"};
        default:
            return {err::kNoWindowsVersion, "the system version cannot be read"};
    }
}

quilmark::Result<CryptProvider> VerifyProvider(std::string_view digestOid, ErrorCode failureCode) {
    std::string providerName(crypt::kEnhancedProvider);
    uint32_t providerType = crypt::kProvRsaFull;
    if (digestOid == oid::kSha256) {
        auto aes = SelectAesProvider(WindowsGrade());
        if (!aes.ok()) return aes.failure();
        providerName = std::move(aes).value();
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::AcquireVerifyContext(providerName, providerType);
    if (!provider.ok()) {
        return AsServiceFailure(failureCode, "provider " + providerName, provider.failure());
    }
    return std::move(provider).value();
}

}  // namespace quilmark::platform::crypt
