#pragma once
// Provider contexts, hash objects and key operations, as CryptAcquireContext, CryptCreateHash,
// CryptSignHash, CryptImportPublicKeyInfo and CryptVerifySignature offer them to the service.
// Signatures cross this interface least significant octet first, as CryptoAPI hands them out:
// RSA PKCS #1 v1.5 over a DigestInfo; SM2 as 64 octets, r then s, each half least significant
// first, over SM3(Z || message) with the default identity "1234567812345678".

#include <optional>
#include <span>
#include <string_view>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_result.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::platform::crypt {

// The SM2 signer identity used when no other is given.
inline constexpr std::string_view kSm2DefaultId = "1234567812345678";

class HashObject {
  public:
    uint32_t algId() const { return algId_; }
    // The digest size in octets (HP_HASHSIZE).
    size_t HashSize() const;
    // Adds message octets; kBadHashState once the value was read or set.
    Status HashData(std::span<const uint8_t> data);
    // Sets the digest value directly (HP_HASHVAL); kBadLength unless it has the hash size.
    Status SetHashValue(std::span<const uint8_t> value);
    // The digest value; finishes the hash.
    Result<Bytes> HashValue();

  private:
    friend class CryptProvider;
    HashObject(uint32_t algId, EvpMdPtr md, EvpMdCtxPtr ctx, bool keepsMessage)
        : algId_(algId), md_(std::move(md)), ctx_(std::move(ctx)), keepsMessage_(keepsMessage) {}

    uint32_t algId_;
    EvpMdPtr md_;
    EvpMdCtxPtr ctx_;
    std::optional<Bytes> value_;  // set once finished or set from outside
    bool valueWasSet_ = false;
    // SM2 signs SM3(Z || message) and Z depends on the signing key, which is only known when
    // the hash is signed: the SM3 hash of the SM2 provider keeps the message for that.
    bool keepsMessage_;
    Bytes message_;
};

// A public key imported from a certificate.
class PublicKey {
  public:
    EVP_PKEY* get() const { return key_.get(); }
    bool sm2() const { return sm2_; }

  private:
    friend class CryptProvider;
    PublicKey(EvpPkeyPtr key, bool sm2) : key_(std::move(key)), sm2_(sm2) {}
    EvpPkeyPtr key_;
    bool sm2_;
};

class CryptProvider {
  public:
    // A context of the provider for the named key container of its family (kBadKeyset when
    // it does not exist). An empty container name gives a context without keys, like a verify
    // context: there is no per-user default container here, so callers that ask for "no
    // container, no flags" get a context that can import public keys and verify, never a
    // failure for want of a default container. kBadProvider for an unknown name or a type that
    // is not the provider's.
    static Result<CryptProvider> Acquire(std::string_view container, std::string_view provider,
                                         uint32_t type);
    static Result<CryptProvider> AcquireVerifyContext(std::string_view provider, uint32_t type) {
        return Acquire({}, provider, type);
    }

    const ProviderInfo& info() const { return *info_; }
    // The container, when the context has one.
    const std::optional<KeyContainer>& container() const { return container_; }

    // A hash object; kBadAlgorithm when the provider does not offer the algorithm.
    Result<HashObject> CreateHash(uint32_t algId) const;
    // Signs the hash with the container's key of that specification (CryptSignHash); the
    // result is least significant octet first. kNoKey without such a key.
    Result<Bytes> SignHash(HashObject& hash, uint32_t keySpec) const;
    // The public key of a certificate (CryptImportPublicKeyInfo).
    Result<PublicKey> ImportPublicKeyInfo(const Certificate& cert) const;
    // Checks a signature (least significant octet first) over the hash; kBadSignature when it
    // does not verify.
    Status VerifySignature(HashObject& hash, std::span<const uint8_t> signature,
                           const PublicKey& key) const;

  private:
    CryptProvider(const ProviderInfo* info, std::optional<KeyContainer> container)
        : info_(info), container_(std::move(container)) {}
    const ProviderInfo* info_;
    std::optional<KeyContainer> container_;
};

struct CertPrivateKey {
    CryptProvider provider;
    uint32_t keySpec;
};

// The provider context and key specification of a certificate's private key, found through its
// key-provider information (CryptAcquireCertificatePrivateKey). kNoKeyProperty without that
// information or when the container lacks a key that matches the certificate.
Result<CertPrivateKey> AcquireCertificatePrivateKey(const Certificate& cert);

// The private key of a certificate, for the message functions; same conditions.
Result<EvpPkeyPtr> LoadCertificatePrivateKey(const Certificate& cert);

// An SM2 key as OpenSSL's SM2 signature and encryption algorithms want it.
EvpPkeyPtr AsSm2Key(EvpPkeyPtr key);

// Prepares `ctx` to sign (or verify) SM3(Z || message) with an SM2 key and the default identity.
bool InitSm2Digest(EVP_MD_CTX* ctx, EVP_PKEY* key, bool sign);

// The OpenSSL digest of a hash algorithm identifier; nullptr when unknown.
EvpMdPtr FetchDigest(uint32_t algId);

}  // namespace quilmark::platform::crypt