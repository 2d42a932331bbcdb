#include "service/certstore/pkcs7_signing.h"

#include <algorithm>

#include "service/certstore/aes_provider.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/crypt_error_code.h"
#include "service/certstore/gzip_form.h"
#include "service/common/ascii.h"
#include "service/common/base64.h"
#include "service/common/hex.h"
#include "service/common/object_identifiers.h"
#include "service/der/ber_codec.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace {

using usbkey::BerEncoder;
using Bytes = std::vector<uint8_t>;

// The arcs and hash algorithm of a digest the RSA SignedData may name; null for any other.
const std::vector<int>* RsaDigestArcs(std::string_view digestOid, uint32_t* algId = nullptr) {
    struct Known {
        std::string_view oid;
        std::vector<int> arcs;
        uint32_t algId;
    };
    static const Known known[] = {
        {oid::kSha1, oid::OidArcs(oid::kSha1), crypt::kCalgSha1},
        {oid::kMd5, oid::OidArcs(oid::kMd5), crypt::kCalgMd5},
        {oid::kSha256, oid::OidArcs(oid::kSha256), crypt::kCalgSha256},
    };
    for (const auto& entry : known) {
        if (entry.oid == digestOid) {
            if (algId) *algId = entry.algId;
            return &entry.arcs;
        }
    }
    return nullptr;
}

// The serial number's content octets as lower-case hexadecimal, most significant first.
std::string SerialHex(const crypt::Certificate& cert) {
    std::string text;
    for (char c : crypt::SerialText(cert.x509())) {
        if (c != ' ') text.push_back(AsciiLower(c));
    }
    return text;
}

// The hexadecimal digits of a non-negative INTEGER of 32 octets in its shortest DER form:
// leading zero octets dropped (DER allows none; strict readers refuse them) and a zero octet
// put in front of a first octet of 0x80 or above.
std::string UnsignedIntegerHex(std::span<const uint8_t> value) {
    size_t first = 0;
    while (first + 1 < value.size() && value[first] == 0) ++first;
    std::string digits = HexEncode(value.subspan(first), HexCase::kLower);
    if (value[first] >= 0x80) digits.insert(0, "00");
    return digits;
}

// Assembles a SignedData of one signer from its parts.
Result<Bytes> BuildSignedData(const std::vector<int>& signedDataOid,
                              const std::vector<int>& dataOid, const std::vector<int>& digestArcs,
                              const std::vector<int>& signatureArcs, bool detached,
                              std::span<const uint8_t> text, const crypt::Certificate& cert,
                              std::span<const uint8_t> encryptedDigest) {
    auto version = BerEncoder::create();
    auto digestAlgorithms = BerEncoder::create();
    auto contentInfo = BerEncoder::create();
    auto certificates = BerEncoder::create();
    auto signerInfos = BerEncoder::create();
    auto contentInfoOuter = BerEncoder::create();
    if (!version || !digestAlgorithms || !contentInfo || !certificates || !signerInfos ||
        !contentInfoOuter) {
        return {err::kNoMemory, "no memory for the DER writer"};
    }
    std::vector<uint8_t> issuer = cert.IssuerDer();
    std::string serial = SerialHex(cert);
    bool ok = version->put("i", {1}) >= 0 && digestAlgorithms->put("[{On}]", {digestArcs}) >= 0 &&
              (detached ? contentInfo->put("{O}", {dataOid})
                        : contentInfo->put("{O(o)}", {dataOid, 0, text})) >= 0 &&
              certificates->put("(A)", {0, cert.der()}) >= 0 && signerInfos->put("[{i", {1}) >= 0 &&
              signerInfos->put("{AI}", {issuer, serial}) >= 0 &&
              signerInfos->put("{On}", {digestArcs}) >= 0 &&
              signerInfos->put("{On}", {signatureArcs}) >= 0 &&
              signerInfos->put("o}]", {encryptedDigest}) >= 0 &&
              contentInfoOuter->put("{O({AAAAA})}",
                                    {signedDataOid, 0, version->encoding(),
                                     digestAlgorithms->encoding(), contentInfo->encoding(),
                                     certificates->encoding(), signerInfos->encoding()}) >= 0 &&
              contentInfoOuter->OpenCount() == 0;
    if (!ok) return {err::kEncodingFailed, "the SignedData cannot be encoded"};
    return contentInfoOuter->ToVector();
}

// Hashes `text` with the provider's algorithm and signs the hash with the key of `keySpec`;
// the signature comes back as the provider gives it, least significant octet first.
Result<Bytes> HashAndSign(const crypt::CryptProvider& provider, uint32_t algId, uint32_t keySpec,
                          std::span<const uint8_t> text) {
    auto hash = provider.CreateHash(algId);
    if (!hash.ok()) return AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    auto signature = provider.SignHash(*hash, keySpec);
    if (!signature.ok()) return AsServiceFailure(err::kSignHashFailed, "sign", signature.failure());
    return std::move(signature).value();
}

Failure<ErrorCode> UnsupportedDigest(std::string_view digestOid) {
    return {err::kUnsupportedDigest, "digest " + std::string(digestOid) + " not supported"};
}

}  // namespace

Result<Bytes> SignMessageCapi(const crypt::Certificate& cert, std::span<const uint8_t> text,
                              std::string_view digestOid, bool detached) {
    auto message = crypt::SignMessage(cert, digestOid, text, detached);
    if (!message.ok()) {
        return MapCryptFailure("sign message", message.failure(), err::kSignMessageFailed);
    }
    return std::move(message).value();
}

Result<RsaSigningKey> AcquireRsaSigningKey(const crypt::Certificate& cert,
                                           std::string_view digestOid) {
    const auto& info = cert.keyProvInfo();
    if (!info) return {err::kNoKeyProvInfo, "the certificate has no key-provider information"};
    uint32_t algId = 0;
    // Only digests the SignedData can name are worth a signature.
    if (!RsaDigestArcs(digestOid, &algId)) return UnsupportedDigest(digestOid);

    std::string providerName = info->provider;
    // The key's own provider type: a key of the RSA-and-AES provider (type 24) cannot be
    // reached through a type-1 context.
    uint32_t providerType = info->providerType;
    if (digestOid == oid::kSha256 && providerName.starts_with("Microsoft")) {
        // The older Microsoft RSA providers have no SHA-256; their keys are shared with the
        // RSA-and-AES provider, which has.
        auto aes = SelectAesProvider(WindowsGrade());
        if (!aes.ok()) return aes.failure();
        providerName = std::move(aes).value();
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::Acquire(info->container, providerName, providerType);
    if (!provider.ok()) {
        return AsServiceFailure(err::kProviderNotAcquired, "provider " + providerName,
                                provider.failure());
    }
    return RsaSigningKey{std::move(provider).value(), algId, info->keySpec};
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
    if (!key.ok()) return AsServiceFailure(err::kProviderNotAcquired, "SM2 key", key.failure());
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

Result<Bytes> BuildRsaSignedData(std::string_view digestOid, bool detached,
                                 std::span<const uint8_t> text, const crypt::Certificate& cert,
                                 std::span<const uint8_t> signature) {
    static const std::vector<int> kSignedData = oid::OidArcs(oid::kSignedData);
    static const std::vector<int> kData = oid::OidArcs(oid::kData);
    static const std::vector<int> kRsaEncryption = oid::OidArcs(oid::kRsaEncryption);
    const std::vector<int>* digestArcs = RsaDigestArcs(digestOid);
    if (!digestArcs) return UnsupportedDigest(digestOid);
    return BuildSignedData(kSignedData, kData, *digestArcs, kRsaEncryption, detached, text, cert,
                           signature);
}

Result<Bytes> BuildSm2SignedData(bool detached, std::span<const uint8_t> text,
                                 const crypt::Certificate& cert,
                                 std::span<const uint8_t> signature) {
    static const std::vector<int> kSignedData = oid::OidArcs(oid::kSm2SignedData);
    static const std::vector<int> kData = oid::OidArcs(oid::kSm2Data);
    static const std::vector<int> kSm3 = oid::OidArcs(oid::kSm3);
    static const std::vector<int> kSm2Signature = oid::OidArcs(oid::kSm2Signature);
    if (signature.size() != 64) {
        return {err::kEncodingFailed,
                "SM2 signature of " + std::to_string(signature.size()) + " octets"};
    }
    auto rs = BerEncoder::create();
    if (!rs) return {err::kNoMemory, "no memory for the DER writer"};
    std::string r = UnsignedIntegerHex(signature.first(32));
    std::string s = UnsignedIntegerHex(signature.last(32));
    if (rs->put("{II}", {r, s}) < 0) {
        return {err::kEncodingFailed, "the SM2 signature cannot be encoded"};
    }
    return BuildSignedData(kSignedData, kData, kSm3, kSm2Signature, detached, text, cert,
                           rs->encoding());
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
            signedData = BuildRsaSignedData(digestOid, detached, text, cert, *signature);
            break;
        }
        case crypt::KeyType::kSm2: {
            auto signature = SignSm2WithKeyProvider(cert, text);
            if (!signature.ok()) return signature.failure();
            signedData = BuildSm2SignedData(detached, text, cert, *signature);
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
