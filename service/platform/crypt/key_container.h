#pragma once
// Key containers of the current user: <root>/certstore/keys/<rsa|sm2>/<container>/, each
// holding up to one signature key and one exchange key as unencrypted PKCS #8 files (0600) in
// folders of mode 0700. RSA providers share one set of containers; the SM2 provider has its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/platform/crypt/crypt_result.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::platform::crypt {

class KeyContainer {
  public:
    // An existing container; kBadKeyset when there is none of that name.
    static Result<KeyContainer> Open(KeyFamily family, std::string_view name);
    // A new, empty container; kBadKeyset when one of that name exists.
    static Result<KeyContainer> Create(KeyFamily family, std::string_view name);
    // Removes the container and its keys.
    static Status Delete(KeyFamily family, std::string_view name);
    // The names of the family's containers, sorted.
    static std::vector<std::string> List(KeyFamily family);

    const std::string& name() const { return name_; }
    KeyFamily family() const { return family_; }

    bool HasKey(uint32_t keySpec) const;
    // The private key of that specification (kAtSignature or kAtKeyExchange); kNoKey when absent.
    Result<EvpPkeyPtr> LoadKey(uint32_t keySpec) const;
    // Stores (or replaces) the key of that specification. An RSA key in an SM2 container or the
    // other way round is refused as kBadAlgorithm.
    Status StoreKey(uint32_t keySpec, const EVP_PKEY* key);

  private:
    KeyContainer(KeyFamily family, std::string name, std::string folder)
        : family_(family), name_(std::move(name)), folder_(std::move(folder)) {}
    std::string KeyPath(uint32_t keySpec) const;

    KeyFamily family_;
    std::string name_;
    std::string folder_;
};

// A fresh container name in the brace-and-GUID form Windows tools use.
std::string NewContainerName();

// Whether a key is an SM2 key (an EC key on the SM2 curve).
bool IsSm2Key(const EVP_PKEY* key);

}  // namespace quilmark::platform::crypt