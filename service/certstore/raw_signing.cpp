#include "service/certstore/raw_signing.h"

#include <algorithm>

#include "service/certstore/aes_provider.h"
#include "service/certstore/cert_chain_check.h"
#include "service/certstore/crypt_error_code.h"
#include "service/certstore/gzip_form.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/common/base64.h"
#include "service/common/object_identifiers.h"
#include "service/der/der_reader.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<int>;

// The pkcs-9 messageDigest attribute.
constexpr std::string_view kMessageDigestAttribute = "1.2.840.113549.1.9.4";

bool StartsWith(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

struct PackageParts {
    Arcs outerType;
    Arcs innerType;
    bool carriesContent = false;
    std::span<const uint8_t> firstCertificate;
    Arcs digestAlgorithm;
    std::optional<Bytes> signedAttributes;
    Bytes messageDigest;
    Arcs signatureAlgorithm;
    std::span<const uint8_t> signature;
};

bool AlgorithmOf(der::DerReader& reader, Arcs& arcs) {
    der::DerReader algorithm;
    return reader.GetAsn1(der::kSequence, algorithm) && algorithm.GetOid(arcs);
}

// The messageDigest value among authenticated attributes (SET OF Attribute { type, SET OF
// value }); false when they cannot be read.
bool FindMessageDigest(der::DerReader attributes, Bytes& value) {
    while (!attributes.empty()) {
        der::DerReader attribute, values;
        Arcs type;
        if (!attributes.GetAsn1(der::kSequence, attribute) || !attribute.GetOid(type) ||
            !attribute.GetAsn1(der::kSet, values)) {
            return false;
        }
        if (oid::DottedOid(type) == kMessageDigestAttribute) {
            std::span<const uint8_t> digest;
            if (!values.GetAsn1(der::kOctetString, digest)) return false;
            value.assign(digest.begin(), digest.end());
        }
    }
    return true;
}

// ContentInfo { type, [0] SignedData { version, digestAlgorithms, contentInfo { type,
// [0] content OPTIONAL }, [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos } } and the
// first SignerInfo { version, sid, digestAlgorithm, [0] authenticatedAttributes OPTIONAL,
// digestEncryptionAlgorithm, encryptedDigest }.
bool ParsePackage(std::span<const uint8_t> package, PackageParts& parts) {
    using der::ContextConstructed;
    using der::DerReader;
    DerReader contentInfo, explicitBody, signedData, inner, certificates, signerInfos, signer;
    uint64_t version = 0;
    bool hasCertificates = false;
    if (!DerReader(package).GetAsn1(der::kSequence, contentInfo) ||
        !contentInfo.GetOid(parts.outerType) ||
        !contentInfo.GetAsn1(ContextConstructed(0), explicitBody) ||
        !explicitBody.GetAsn1(der::kSequence, signedData) || !signedData.GetUint64(version) ||
        !signedData.SkipAsn1(der::kSet) || !signedData.GetAsn1(der::kSequence, inner) ||
        !signedData.GetOptionalAsn1(ContextConstructed(0), certificates, hasCertificates) ||
        !signedData.SkipOptionalAsn1(ContextConstructed(1)) ||
        !signedData.GetAsn1(der::kSet, signerInfos) || !inner.GetOid(parts.innerType)) {
        return false;
    }
    parts.carriesContent = !inner.empty();
    if (hasCertificates && !certificates.GetElement(der::kSequence, parts.firstCertificate)) {
        return false;
    }
    // The sid is an issuerAndSerialNumber or a [0] subjectKeyIdentifier; either is stepped over.
    der::DerElement sid;
    if (!signerInfos.GetAsn1(der::kSequence, signer) || !signer.GetUint64(version) ||
        !signer.GetAnyElement(sid) || !AlgorithmOf(signer, parts.digestAlgorithm)) {
        return false;
    }
    if (signer.NextIs(ContextConstructed(0))) {
        std::span<const uint8_t> whole;
        DerReader attributes;
        if (!DerReader(signer.Remaining()).GetElement(ContextConstructed(0), whole) ||
            !signer.GetAsn1(ContextConstructed(0), attributes) ||
            !FindMessageDigest(attributes, parts.messageDigest)) {
            return false;
        }
        // What is signed is the attributes' DER with the SET OF tag in place of [0].
        parts.signedAttributes = Bytes(whole.begin(), whole.end());
        (*parts.signedAttributes)[0] = 0x31;
    }
    return AlgorithmOf(signer, parts.signatureAlgorithm) &&
           signer.GetAsn1(der::kOctetString, parts.signature);
}

}  // namespace

Result<Bytes> SignDigestWithKey(const RsaSigningKey& key, std::span<const uint8_t> digest,
                                ErrorCode valueNotSetCode) {
    auto hash = key.provider.CreateHash(key.algId);
    if (!hash.ok()) return AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (digest.size() != hash->HashSize()) {
        return {err::kWrongHashSize, "a digest value of " + std::to_string(digest.size()) +
                                         " octets for a hash of " +
                                         std::to_string(hash->HashSize())};
    }
    if (crypt::Status set = hash->SetHashValue(digest); !set.ok()) {
        return AsServiceFailure(valueNotSetCode, "hash value", set.failure());
    }
    auto signature = key.provider.SignHash(*hash, key.keySpec);
    if (!signature.ok()) return AsServiceFailure(err::kSignHashFailed, "sign", signature.failure());
    std::reverse(signature->begin(), signature->end());
    return std::move(signature).value();
}

Result<Bytes> SignDigestWithKeyProvider(const crypt::Certificate& cert, std::string_view digestOid,
                                        std::span<const uint8_t> digest,
                                        ErrorCode valueNotSetCode) {
    auto key = AcquireRsaSigningKey(cert, digestOid);
    if (!key.ok()) return key.failure();
    return SignDigestWithKey(*key, digest, valueNotSetCode);
}

Result<Bytes> SignHashValueWithKeyProvider(const crypt::Certificate& cert,
                                           std::string_view digestOid,
                                           std::string_view base64Digest) {
    auto digest = Base64Decode(base64Digest);
    if (!digest.ok()) return digest.failure();
    return SignDigestWithKeyProvider(cert, digestOid, *digest, err::kHashValueNotSet);
}

Status RawVerifyCheck(const crypt::Certificate& cert, std::string_view base64Signature,
                      std::span<const uint8_t> text, std::string_view digestOid) {
    auto signature = Base64Decode(base64Signature);
    if (!signature.ok()) return signature.failure();
    if (Status chain = CheckCertChain(cert); !chain.ok()) return chain;
    auto provider = VerifyProvider(digestOid, err::kProviderNotAcquired);
    if (!provider.ok()) return provider.failure();
    auto algId = crypt::DigestOidToAlgId(digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + std::string(digestOid)};
    auto key = provider->ImportPublicKeyInfo(cert);
    if (!key.ok()) return AsServiceFailure(err::kNoPublicKey, "public key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    Bytes reversed(signature->rbegin(), signature->rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return AsServiceFailure(err::kSignatureRefused, "raw signature", verified.failure());
    }
    return Ok();
}

Result<std::string> SignedDataToBase64(std::span<const uint8_t> signedData,
                                       int32_t compressThreshold) {
    if (compressThreshold >= 0 && signedData.size() >= static_cast<size_t>(compressThreshold)) {
        Bytes compressed;
        if (int result = GzipCompress(signedData, compressed); result != kGzipOk) {
            return {err::kEncodingFailed, "gzip failed with " + std::to_string(result)};
        }
        return Base64Encode(compressed);
    }
    return Base64Encode(signedData);
}

Result<DetachedRsaPackage> ReadDetachedRsaPackage(std::span<const uint8_t> package) {
    static const Arcs kSignedDataType = oid::OidArcs(oid::kSignedData);
    static const Arcs kDataType = oid::OidArcs(oid::kData);
    static const Arcs kRsaEncryption = oid::OidArcs(oid::kRsaEncryption);
    static const Arcs kSm2Algorithm = oid::OidArcs(oid::kSm2);
    PackageParts parts;
    if (!ParsePackage(package, parts)) return {err::kUndecodable, "not a readable SignedData"};
    if (StartsWith(parts.signatureAlgorithm, kSm2Algorithm)) {
        return {err::kSm2PackageRefused, "an SM2 package"};
    }
    if (!StartsWith(parts.signatureAlgorithm, kRsaEncryption)) {
        return {err::kNeitherRsaNorSm2,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    if (parts.outerType != kSignedDataType) {
        return {err::kNotSignedData, "content type " + oid::DottedOid(parts.outerType)};
    }
    if (parts.innerType != kDataType) {
        return {err::kInnerNotData, "inner content type " + oid::DottedOid(parts.innerType)};
    }
    if (parts.carriesContent)
        return {err::kBadSignature, "checked as detached but carries content"};
    if (parts.signatureAlgorithm != kRsaEncryption) {
        return {err::kNotRsaEncryption,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    std::string digestOid = oid::DottedOid(parts.digestAlgorithm);
    if (digestOid != oid::kMd5 && digestOid != oid::kSha1 && digestOid != oid::kSha256) {
        return {err::kUnsupportedDigest, "digest " + digestOid + " not supported"};
    }
    auto cert = crypt::Certificate::FromDer(parts.firstCertificate);
    if (!cert.ok()) return AsServiceFailure(err::kNoCertificate, "signer", cert.failure());
    return DetachedRsaPackage{std::move(cert).value(), std::move(digestOid),
                              Bytes(parts.signature.begin(), parts.signature.end()),
                              std::move(parts.signedAttributes), std::move(parts.messageDigest)};
}

Status CheckSignatureOverDigest(const DetachedRsaPackage& package, std::span<const uint8_t> digest,
                                const DigestCheckCodes& codes) {
    auto provider = VerifyProvider(package.digestOid, codes.providerCode);
    if (!provider.ok()) return provider.failure();
    auto algId = crypt::DigestOidToAlgId(package.digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + package.digestOid};
    auto key = provider->ImportPublicKeyInfo(package.signer);
    if (!key.ok()) return AsServiceFailure(err::kNoPublicKey, "signer key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (digest.size() != hash->HashSize()) {
        return {err::kWrongHashSize, "a digest value of " + std::to_string(digest.size()) +
                                         " octets for a hash of " +
                                         std::to_string(hash->HashSize())};
    }
    if (package.signedAttributes) {
        // The signer signed its attributes, among them the content's digest.
        if (!std::equal(digest.begin(), digest.end(), package.messageDigest.begin(),
                        package.messageDigest.end())) {
            return {err::kSignatureRefused, "the messageDigest attribute differs"};
        }
        if (crypt::Status hashed = hash->HashData(*package.signedAttributes); !hashed.ok()) {
            return AsServiceFailure(err::kHashDataFailed, "hash attributes", hashed.failure());
        }
    } else if (crypt::Status set = hash->SetHashValue(digest); !set.ok()) {
        return AsServiceFailure(codes.valueNotSet, "hash value", set.failure());
    }
    Bytes reversed(package.signature.rbegin(), package.signature.rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return AsServiceFailure(err::kSignatureRefused, "signature", verified.failure());
    }
    return Ok();
}

Status HashValueCheck(const DetachedRsaPackage& package, std::string_view base64Digest) {
    auto digest = Base64Decode(base64Digest);
    if (!digest.ok()) return digest.failure();
    return CheckSignatureOverDigest(package, *digest,
                                    {err::kProviderNotAcquired, err::kHashValueNotSet});
}

}  // namespace quilmark::certstore
