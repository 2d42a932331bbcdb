#include "service/certstore/pkcs7_signing.h"

#include <algorithm>

#include "service/certstore/cert_handle.h"
#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/common/gzip_form.h"
#include "service/common/object_identifiers.h"
#include "service/platform/crypt/aes_provider.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_error_code.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

using Bytes = std::vector<uint8_t>;

// Hashes `text` with the provider's algorithm and signs the hash with the key of `keySpec`;
// the signature comes back as the provider gives it, least significant octet first.
Result<Bytes> HashAndSign(const crypt::CryptProvider& provider, uint32_t algId, uint32_t keySpec,
                          std::span<const uint8_t> text) {
    auto hash = provider.CreateHash(algId);
    if (!hash.ok()) return crypt::AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return crypt::AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    auto signature = provider.SignHash(*hash, keySpec);
    if (!signature.ok())
        return crypt::AsServiceFailure(err::kSignHashFailed, "sign", signature.failure());
    return std::move(signature).value();
}

}  // namespace

Result<Bytes> SignMessageCapi(const crypt::Certificate& cert, std::span<const uint8_t> text,
                              std::string_view digestOid, bool detached) {
    auto message = crypt::SignMessage(cert, digestOid, text, detached);
    if (!message.ok()) {
        return crypt::MapCryptFailure("sign message", message.failure(), err::kSignMessageFailed);
    }
    return std::move(message).value();
}

Result<RsaSigningKey> AcquireRsaSigningKey(const crypt::Certificate& cert,
                                           std::string_view digestOid) {
    const auto& info = cert.keyProvInfo();
    if (!info) return {err::kNoKeyProvInfo, "the certificate has no key-provider information"};
    // Only digests the SignedData can name are worth a signature.
    auto algId = cms::RsaDigestAlgId(digestOid);
    if (!algId.ok()) return algId.failure();

    std::string providerName = info->provider;
    // The key's own provider type: a key of the RSA-and-AES provider (type 24) cannot be
    // reached through a type-1 context.
    uint32_t providerType = info->providerType;
    if (digestOid == oid::kSha256 && providerName.starts_with("Microsoft")) {
        // The older Microsoft RSA providers have no SHA-256; their keys are shared with the
        // RSA-and-AES provider, which has.
        auto aes = crypt::SelectAesProvider(crypt::WindowsGrade());
        if (!aes.ok()) return aes.failure();
        providerName = std::move(aes).value();
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::Acquire(info->container, providerName, providerType);
    if (!provider.ok()) {
        return crypt::AsServiceFailure(err::kProviderNotAcquired, "provider " + providerName,
                                       provider.failure());
    }
    return RsaSigningKey{std::move(provider).value(), *algId, info->keySpec};
}

Result<Bytes> SignRsaWithKeyProvider(const crypt::Certificate& cert, std::string_view digestOid,
                                     std::span<const uint8_t> text) {
    auto key = AcquireRsaSigningKey(cert, digestOid);
    if (!key.ok()) return key.failure();
    auto signature = HashAndSign(key->provider, key->algId, key->keySpec, text);
    if (!signature.ok()) return signature.failure();
    std::reverse(signature->begin(), signature->end());
    return std::move(signature).value();
}

Result<Bytes> SignSm2WithKeyProvider(const crypt::Certificate& cert,
                                     std::span<const uint8_t> text) {
    auto key = crypt::AcquireCertificatePrivateKey(cert);
    if (!key.ok())
        return crypt::AsServiceFailure(err::kProviderNotAcquired, "SM2 key", key.failure());
    auto signature = HashAndSign(key->provider, crypt::kCalgSm3, key->keySpec, text);
    if (!signature.ok()) return signature.failure();
    Bytes rs = std::move(signature).value();
    if (rs.size() != 64) {
        return {err::kSignHashFailed, "SM2 signature of " + std::to_string(rs.size()) + " octets"};
    }
    std::reverse(rs.begin(), rs.begin() + 32);
    std::reverse(rs.begin() + 32, rs.end());
    return rs;
}

Result<std::string> SignListedCertificate(int32_t compressThreshold, bool detached,
                                          std::span<const uint8_t> text, int32_t index,
                                          std::string_view digestOid) {
    CertHandle handle(index, "");
    if (Status opened = handle.Open(); !opened.ok()) {
        return {err::kCertNotOpenedForSigning, opened.detail()};
    }
    handle.NoteKeyUse();
    const crypt::Certificate& cert = handle.certificate();

    Result<Bytes> signedData = Bytes();
    switch (crypt::CertKeyType(cert.x509())) {
        case crypt::KeyType::kUndecodable:
            return {err::kKeyTypeUnreadable, "the key type of the certificate cannot be read"};
        case crypt::KeyType::kRsa: {
            auto signature = SignRsaWithKeyProvider(cert, digestOid, text);
            if (!signature.ok()) return signature.failure();
            signedData = cms::BuildRsaSignedData(digestOid, detached, text, cert, *signature);
            break;
        }
        case crypt::KeyType::kSm2: {
            auto signature = SignSm2WithKeyProvider(cert, text);
            if (!signature.ok()) return signature.failure();
            signedData = cms::BuildSm2SignedData(detached, text, cert, *signature);
            break;
        }
    }
    if (!signedData.ok()) return signedData.failure();
    if (compressThreshold >= 0 && signedData->size() >= static_cast<size_t>(compressThreshold)) {
        GzipResult compressed = GzipCompress(*signedData);
        if (!compressed.ok()) {
            return {err::kEncodingFailed, "gzip failed with " + std::to_string(compressed.code())};
        }
        return Base64Encode(*compressed);
    }
    return Base64Encode(*signedData);
}

}  // namespace quilmark::certstore
