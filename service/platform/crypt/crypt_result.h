#pragma once
// Outcomes of the certificate layer. Each failure is one of the distinct conditions that the
// service maps to its own codes, the way it maps the errors of the Windows crypto functions.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace quilmark::crypt {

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

// A value or the condition that prevented it.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(CryptError error) : state_(std::in_place_index<1>, error) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    CryptError error() const { return std::get<1>(state_); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

  private:
    std::variant<T, CryptError> state_;
};

using Status = Result<std::monostate>;
inline Status Ok() {
    return std::monostate{};
}

}  // namespace quilmark::crypt
