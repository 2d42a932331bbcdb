#pragma once
// Outcomes of the certificate layer. Each failure is one of the distinct conditions that the
// service maps to its own codes, the way it maps the errors of the Windows crypto functions.

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "service/common/result.h"

namespace quilmark::platform::crypt {

using Bytes = std::vector<uint8_t>;

enum class CryptError {
    kNoKeyProperty,  // the certificate has no key-provider information, or its key is gone
    kUndecodable,    // a message, certificate or CRL cannot be decoded
    kBadSignature,   // a signature does not verify
    kBadAlgorithm,   // an algorithm identifier is unknown or refused
    kNoDecryptionCertificate,  // no certificate with a private key matches a recipient
    kNoSignerCertificate,      // a signed message names no signer certificate it carries
    kBadProvider,              // unknown provider name, or a type that does not belong to it
    kBadKeyset,                // the key container does not exist (or already exists on create)
    kNoKey,                    // the container has no key of the requested specification
    kBadHashState,             // the hash object is finished, or its value was set
    kBadLength,                // a hash value or signature of the wrong length
    kStoreCorrupt,             // a store file cannot be read back
    kBadName,                  // a store or container name that cannot be a folder name
    kNotFound,                 // the certificate is not in the store
    kIo,                       // a file could not be read or written
    kOther,
};

// A short English text for logs and the store tool.
const char* ErrorText(CryptError error);

// kIo for `path`, the detail saying what failed on which file and the system's reason (the
// text of `error`, by default errno as the failing call left it).
Failure<CryptError> IoFailure(const std::string& what, const std::string& path, int error = errno);
// kIo when the user's profile folder is not known (no HOME).
Failure<CryptError> NoProfileFailure();

// A value or the condition that prevented it, with an optional detail text. The service's code
// for a condition is chosen in one place above this layer.
template <class T>
using Result = quilmark::Result<T, CryptError>;
using Status = quilmark::Result<void, CryptError>;

}  // namespace quilmark::platform::crypt