/*
 * Maps each CryptError to a fixed English text for logs and the store tool, and builds the two kIo
 * failures whose detail text says which file or setting was at fault.
 */
#include "service/platform/crypt/crypt_result.h"

#include <cstring>

namespace quilmark::platform::crypt {

// kOther, and any value outside the listed enumerators, leaves the switch and gets the generic
// "failed".
const char* ErrorText(CryptError error) {
    switch (error) {
        case CryptError::kNoKeyProperty:
            return "the certificate has no usable private key";
        case CryptError::kUndecodable:
            return "cannot be decoded";
        case CryptError::kBadSignature:
            return "bad signature";
        case CryptError::kBadAlgorithm:
            return "unknown or refused algorithm";
        case CryptError::kNoDecryptionCertificate:
            return "no certificate with a private key matches a recipient";
        case CryptError::kNoSignerCertificate:
            return "the message carries no signer certificate";
        case CryptError::kBadProvider:
            return "unknown provider or provider type";
        case CryptError::kBadKeyset:
            return "no such key container, or it exists already";
        case CryptError::kNoKey:
            return "the container has no such key";
        case CryptError::kBadHashState:
            return "the hash object is finished";
        case CryptError::kBadLength:
            return "wrong length";
        case CryptError::kStoreCorrupt:
            return "the store file is damaged";
        case CryptError::kBadName:
            return "not a usable name";
        case CryptError::kNotFound:
            return "not found";
        case CryptError::kIo:
            return "a file could not be read or written";
        case CryptError::kOther:
            break;
    }
    return "failed";
}

// The detail joins the action, the path and the system's text for the error number:
// IoFailure("cannot write the key file", "/k/signature.p8", ENOSPC) gives "cannot write the key
// file /k/signature.p8: " followed by the system's text for ENOSPC.
Failure<CryptError> IoFailure(const std::string& what, const std::string& path, int error) {
    return {CryptError::kIo, what + " " + path + ": " + std::strerror(error)};
}

Failure<CryptError> NoProfileFailure() {
    return {CryptError::kIo, "the user's profile folder is not known (HOME is not set)"};
}

}  // namespace quilmark::platform::crypt
