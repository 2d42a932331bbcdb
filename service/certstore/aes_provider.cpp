#include "service/certstore/aes_provider.h"

namespace quilmark::certstore {

int32_t WindowsGrade() {
    return 1;
}

Result<std::string> SelectAesProvider(int32_t grade) {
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

}  // namespace quilmark::certstore
