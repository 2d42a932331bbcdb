/*
 * Carries out a provider context's hashing, signing and verifying with OpenSSL in CryptoAPI's byte
 * orders. An RSA signature is reversed as a whole; an SM2 signature is r then s, with each
 * 32-octet half reversed. CreateHash makes a HashObject, which SignHash and VerifySignature then
 * read and finish. SM3 hashes also keep their message, because SM2 signs the message together with
 * an identifier. LoadCertificatePrivateKey accepts a key only when it matches the certificate.
 */
#include "service/platform/crypt/crypt_provider.h"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>

namespace quilmark::platform::crypt {

namespace {

Bytes Reversed(std::span<const uint8_t> data) {
    return Bytes(data.rbegin(), data.rend());
}

// r and s (32 octets each, most significant first) from a DER SM2 signature.
std::optional<std::array<uint8_t, 64>> RsFromDer(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) return std::nullopt;
    std::array<uint8_t, 64> rs{};
    // BN_bn2binpad gives -1 when a value needs more than 32 octets, so that case is nullopt;
    // shorter values are padded with leading zeros.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return rs;
}

std::optional<Bytes> DerFromRs(std::span<const uint8_t, 64> rs) {
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rs.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes r and s only when it succeeds, so both are freed here on any failure.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    return ToDer(i2d_ECDSA_SIG, sig.get());
}

// Reverses each 32-octet half on its own: CryptoAPI's order to r || s and back.
std::array<uint8_t, 64> SwapHalves(std::span<const uint8_t, 64> rs) {
    std::array<uint8_t, 64> out;
    // E.g. a0..a31 b0..b31 becomes a31..a0 b31..b0; applying it twice restores the input.
    std::reverse_copy(rs.begin(), rs.begin() + 32, out.begin());
    std::reverse_copy(rs.begin() + 32, rs.end(), out.begin() + 32);
    return out;
}

// Consumes both keys. Two keys that IsSm2Key accepts are first given the SM2 type, so an EC-typed
// and an SM2-typed copy can still compare equal. A null key never matches.
bool SameKey(EvpPkeyPtr a, EvpPkeyPtr b) {
    if (IsSm2Key(a.get()) && IsSm2Key(b.get())) {
        a = AsSm2Key(std::move(a));
        b = AsSm2Key(std::move(b));
    }
    return a && b && EVP_PKEY_eq(a.get(), b.get()) == 1;
}

}  // namespace

// The key context gets kSm2DefaultId, which SM2 hashes in with the message. Both steps must
// succeed for true.
bool InitSm2Digest(EVP_MD_CTX* ctx, EVP_PKEY* key, bool sign) {
    EVP_PKEY_CTX* pkeyCtx = nullptr;
    int initialised =
        sign ? EVP_DigestSignInit_ex(ctx, &pkeyCtx, "SM3", nullptr, nullptr, key, nullptr)
             : EVP_DigestVerifyInit_ex(ctx, &pkeyCtx, "SM3", nullptr, nullptr, key, nullptr);
    return initialised == 1 && pkeyCtx != nullptr &&
           EVP_PKEY_CTX_set1_id(pkeyCtx, kSm2DefaultId.data(),
                                static_cast<int>(kSm2DefaultId.size())) == 1;
}

EvpMdPtr FetchDigest(uint32_t algId) {
    const char* name = algId == kCalgMd5      ? "MD5"
                       : algId == kCalgSha1   ? "SHA1"
                       : algId == kCalgSha256 ? "SHA256"
                       : algId == kCalgSm3    ? "SM3"
                                              : nullptr;
    if (name == nullptr) return nullptr;
    return EvpMdPtr(EVP_MD_fetch(nullptr, name, nullptr));
}

// A null key or one already typed SM2 is returned as it is. Any other key is exported, as a key
// pair or else as a public key, and imported under SM2, keeping the private part when there is
// one. A failed step returns the original key.
EvpPkeyPtr AsSm2Key(EvpPkeyPtr key) {
    if (!key || EVP_PKEY_is_a(key.get(), "SM2")) return key;
    OSSL_PARAM* params = nullptr;
    if (EVP_PKEY_todata(key.get(), EVP_PKEY_KEYPAIR, &params) != 1 &&
        EVP_PKEY_todata(key.get(), EVP_PKEY_PUBLIC_KEY, &params) != 1) {
        return key;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* converted = nullptr;
    bool has_private = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_PRIV_KEY) != nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1) {
        EVP_PKEY_fromdata(ctx.get(), &converted,
                          has_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    }
    OSSL_PARAM_free(params);
    return converted != nullptr ? EvpPkeyPtr(converted) : std::move(key);
}

size_t HashObject::HashSize() const {
    return static_cast<size_t>(EVP_MD_get_size(md_.get()));
}

Status HashObject::HashData(std::span<const uint8_t> data) {
    // A finished or set hash refuses more data.
    if (value_) return CryptError::kBadHashState;
    if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) return CryptError::kOther;
    if (keepsMessage_) message_.insert(message_.end(), data.begin(), data.end());
    return Ok();
}

Status HashObject::SetHashValue(std::span<const uint8_t> value) {
    // E.g. SHA-256 and SM3 need 32 octets. The set value replaces the data kept so far and makes
    // SM2 sign or verify it directly.
    if (value.size() != HashSize()) return CryptError::kBadLength;
    value_ = Bytes(value.begin(), value.end());
    valueWasSet_ = true;
    message_.clear();
    return Ok();
}

Result<Bytes> HashObject::HashValue() {
    // The digest is finished on the first call and cached; later calls return the cached value
    // without using the context.
    if (!value_) {
        Bytes digest(static_cast<size_t>(EVP_MAX_MD_SIZE));
        unsigned size = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1) return CryptError::kOther;
        digest.resize(size);
        value_ = std::move(digest);
    }
    return *value_;
}

Result<CryptProvider> CryptProvider::Acquire(std::string_view container, std::string_view provider,
                                             uint32_t type) {
    const ProviderInfo* info = FindProvider(provider, type);
    if (info == nullptr) return CryptError::kBadProvider;
    // An empty container name gives a context without keys; SignHash then fails with kNoKey.
    if (container.empty()) return CryptProvider(info, std::nullopt);
    auto opened = KeyContainer::Open(info->family, container);
    if (!opened.ok()) return opened.failure();
    return CryptProvider(info, std::move(opened).value());
}

Result<HashObject> CryptProvider::CreateHash(uint32_t algId) const {
    if (!ProviderHasHash(*info_, algId)) return CryptError::kBadAlgorithm;
    EvpMdPtr md = FetchDigest(algId);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
        return CryptError::kOther;
    }
    return HashObject(algId, std::move(md), std::move(ctx), algId == kCalgSm3);
}

Result<Bytes> CryptProvider::SignHash(HashObject& hash, uint32_t keySpec) const {
    if (!container_) return CryptError::kNoKey;
    auto key = container_->LoadKey(keySpec);
    if (!key.ok()) return key.failure();
    if (info_->family == KeyFamily::kSm2) {
        if (hash.algId() != kCalgSm3) return CryptError::kBadAlgorithm;
        EvpPkeyPtr sm2 = AsSm2Key(std::move(key).value());
        Bytes der(256);
        size_t size = der.size();
        if (hash.valueWasSet_) {
            // A digest given from outside is signed as it is.
            EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, sm2.get(), nullptr));
            if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
                EVP_PKEY_sign(ctx.get(), der.data(), &size, hash.value_->data(),
                              hash.value_->size()) != 1) {
                return CryptError::kOther;
            }
        } else {
            // Signing the kept message needs a hash not yet finished; it is finished afterwards,
            // so its value stays readable.
            if (hash.value_) return CryptError::kBadHashState;
            EvpMdCtxPtr ctx(EVP_MD_CTX_new());
            if (!ctx || !InitSm2Digest(ctx.get(), sm2.get(), true) ||
                EVP_DigestSign(ctx.get(), der.data(), &size, hash.message_.data(),
                               hash.message_.size()) != 1) {
                return CryptError::kOther;
            }
            (void)hash.HashValue();  // the hash is finished, as after CryptSignHash
        }
        // The DER signature becomes r then s, each half reversed for CryptoAPI.
        der.resize(size);
        auto rs = RsFromDer(der);
        if (!rs) return CryptError::kOther;
        auto swapped = SwapHalves(*rs);
        return Bytes(swapped.begin(), swapped.end());
    }
    // RSA uses PKCS #1 v1.5 with the hash's algorithm. The first EVP_PKEY_sign call only asks for
    // the size, and the result is reversed into little-endian order.
    auto digest = hash.HashValue();
    if (!digest.ok()) return digest.failure();
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
    size_t size = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), hash.md_.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &size, digest->data(), digest->size()) != 1) {
        return CryptError::kOther;
    }
    Bytes signature(size);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest->data(), digest->size()) != 1) {
        return CryptError::kOther;
    }
    signature.resize(size);
    return Reversed(signature);
}

Result<PublicKey> CryptProvider::ImportPublicKeyInfo(const Certificate& cert) const {
    EvpPkeyPtr key(X509_get_pubkey(cert.x509()));
    if (!key) return CryptError::kUndecodable;
    bool sm2 = IsSm2Key(key.get());
    if (sm2) key = AsSm2Key(std::move(key));
    return PublicKey(std::move(key), sm2);
}

Status CryptProvider::VerifySignature(HashObject& hash, std::span<const uint8_t> signature,
                                      const PublicKey& key) const {
    // An SM2 signature must be 64 octets; it is swapped back and encoded as DER. A set value is
    // checked directly; otherwise the kept message is verified and the hash finished.
    if (key.sm2()) {
        if (hash.algId() != kCalgSm3) return CryptError::kBadAlgorithm;
        if (signature.size() != 64) return CryptError::kBadSignature;
        auto der = DerFromRs(SwapHalves(signature.first<64>()));
        if (!der) return CryptError::kBadSignature;
        if (hash.valueWasSet_) {
            EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
            if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return CryptError::kOther;
            return EVP_PKEY_verify(ctx.get(), der->data(), der->size(), hash.value_->data(),
                                   hash.value_->size()) == 1
                       ? Ok()
                       : Status(CryptError::kBadSignature);
        }
        if (hash.value_) return CryptError::kBadHashState;
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || !InitSm2Digest(ctx.get(), key.get(), false)) {
            return CryptError::kOther;
        }
        int verified = EVP_DigestVerify(ctx.get(), der->data(), der->size(), hash.message_.data(),
                                        hash.message_.size());
        (void)hash.HashValue();
        return verified == 1 ? Ok() : Status(CryptError::kBadSignature);
    }
    // Keys that are neither SM2 nor RSA are refused; an RSA signature arrives reversed and is put
    // back in order.
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return CryptError::kBadAlgorithm;
    auto digest = hash.HashValue();
    if (!digest.ok()) return digest.failure();
    Bytes ordered = Reversed(signature);
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), hash.md_.get()) != 1) {
        return CryptError::kOther;
    }
    return EVP_PKEY_verify(ctx.get(), ordered.data(), ordered.size(), digest->data(),
                           digest->size()) == 1
               ? Ok()
               : Status(CryptError::kBadSignature);
}

// Every failure here gives kNoKeyProperty: no information, an unknown provider, a container or key
// that will not open, or a key that differs from the certificate's.
Result<EvpPkeyPtr> LoadCertificatePrivateKey(const Certificate& cert) {
    const auto& info = cert.keyProvInfo();
    if (!info) return CryptError::kNoKeyProperty;
    const ProviderInfo* provider = FindProviderByName(info->provider);
    if (provider == nullptr) return CryptError::kNoKeyProperty;
    auto container = KeyContainer::Open(provider->family, info->container);
    if (!container.ok()) return CryptError::kNoKeyProperty;
    auto key = container->LoadKey(info->keySpec);
    if (!key.ok()) return CryptError::kNoKeyProperty;
    EvpPkeyPtr certKey(X509_get_pubkey(cert.x509()));
    // SameKey consumes what it gets, so this extra reference keeps the loaded key alive to be
    // returned.
    EVP_PKEY_up_ref(key->get());
    if (!SameKey(std::move(certKey), EvpPkeyPtr(key->get()))) return CryptError::kNoKeyProperty;
    return std::move(key).value();
}

Result<CertPrivateKey> AcquireCertificatePrivateKey(const Certificate& cert) {
    auto key = LoadCertificatePrivateKey(cert);
    if (!key.ok()) return key.failure();
    const auto& info = *cert.keyProvInfo();
    // Not null: LoadCertificatePrivateKey already succeeded with the same lookup.
    const ProviderInfo* provider = FindProviderByName(info.provider);
    auto context = CryptProvider::Acquire(info.container, provider->name, provider->type);
    if (!context.ok()) return CryptError::kNoKeyProperty;
    return CertPrivateKey{std::move(context).value(), info.keySpec};
}

}  // namespace quilmark::platform::crypt
