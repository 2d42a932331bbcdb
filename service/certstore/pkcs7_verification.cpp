#include "service/certstore/pkcs7_verification.h"

#include <algorithm>
#include <string>

#include "service/certstore/aes_provider.h"
#include "service/certstore/cert_chain_check.h"
#include "service/certstore/crypt_error_code.h"
#include "service/certstore/gzip_form.h"
#include "service/common/base64.h"
#include "service/common/object_identifiers.h"
#include "service/common/text_codec.h"
#include "service/der/ber_codec.h"
#include "service/der/der_reader.h"
#include "service/platform/crypt/cert_chain.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/sm/cert_fields.h"
#include "service/sm/sm2.h"

namespace quilmark::certstore {

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<int>;

const Arcs kSignedDataType = oid::OidArcs(oid::kSignedData);
const Arcs kDataType = oid::OidArcs(oid::kData);
const Arcs kRsaEncryption = oid::OidArcs(oid::kRsaEncryption);
const Arcs kSm2Algorithm = oid::OidArcs(oid::kSm2);
const Arcs kSm3 = oid::OidArcs(oid::kSm3);

bool StartsWith(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

// The Base64 text decoded and, when it is a gzip member, expanded. Anything that does not
// expand is used as it stands and left for the parse to refuse.
Result<Bytes> DecodePackage(std::string_view text) {
    auto octets = Base64Decode(text);
    if (!octets.ok()) return octets.failure();
    Bytes expanded;
    int result = GzipUncompress(*octets, expanded);
    if (result == kGzipNoMemory) return {err::kNoMemory, "no memory to expand the package"};
    if (result == kGzipOk) return expanded;
    return std::move(octets).value();
}

// The parts of a SignedData that verification reads, from the first SignerInfo.
struct SignedDataParts {
    Arcs outerType;
    Arcs innerType;
    std::optional<Bytes> content;  // the inner [0] OCTET STRING, when present
    Bytes firstCertificate;        // complete DER element; empty when there are none
    Arcs digestAlgorithm;
    Arcs signatureAlgorithm;
    Bytes encryptedDigest;
};

// The arcs of an AlgorithmIdentifier's algorithm; its parameters are not read.
bool AlgorithmOf(der::DerReader& reader, Arcs& arcs) {
    der::DerReader algorithm;
    return reader.GetAsn1(der::kSequence, algorithm) && algorithm.GetOid(arcs);
}

// ContentInfo { type, [0] SignedData { version, digestAlgorithms, contentInfo,
// [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos } }, reading the first SignerInfo
// { version, issuerAndSerialNumber, digestAlgorithm, [0] authenticatedAttributes OPTIONAL,
// digestEncryptionAlgorithm, encryptedDigest }. Authenticated attributes are stepped over;
// what follows the parts read is not looked at.
bool ParseSignedData(std::span<const uint8_t> package, SignedDataParts& parts) {
    using der::ContextConstructed;
    using der::DerReader;
    DerReader contentInfo, explicitBody, signedData;
    if (!DerReader(package).GetAsn1(der::kSequence, contentInfo) ||
        !contentInfo.GetOid(parts.outerType) ||
        !contentInfo.GetAsn1(ContextConstructed(0), explicitBody) ||
        !explicitBody.GetAsn1(der::kSequence, signedData)) {
        return false;
    }

    uint64_t version = 0;
    DerReader inner, certificates, signerInfos;
    bool hasCertificates = false;
    if (!signedData.GetUint64(version) || !signedData.SkipAsn1(der::kSet) ||
        !signedData.GetAsn1(der::kSequence, inner) ||
        !signedData.GetOptionalAsn1(ContextConstructed(0), certificates, hasCertificates) ||
        !signedData.SkipOptionalAsn1(ContextConstructed(1)) ||
        !signedData.GetAsn1(der::kSet, signerInfos)) {
        return false;
    }

    DerReader explicitContent;
    bool hasContent = false;
    if (!inner.GetOid(parts.innerType) ||
        !inner.GetOptionalAsn1(ContextConstructed(0), explicitContent, hasContent)) {
        return false;
    }
    if (!inner.empty() && !hasContent) return false;
    if (hasContent) {
        std::span<const uint8_t> content;
        if (!explicitContent.GetAsn1(der::kOctetString, content)) return false;
        parts.content = Bytes(content.begin(), content.end());
    }

    if (hasCertificates) {
        std::span<const uint8_t> first;
        if (!certificates.GetElement(der::kSequence, first)) return false;
        parts.firstCertificate.assign(first.begin(), first.end());
    }

    DerReader signer;
    std::span<const uint8_t> encryptedDigest;
    if (!signerInfos.GetAsn1(der::kSequence, signer) || !signer.GetUint64(version) ||
        !signer.SkipAsn1(der::kSequence) || !AlgorithmOf(signer, parts.digestAlgorithm) ||
        !signer.SkipOptionalAsn1(ContextConstructed(0)) ||
        !AlgorithmOf(signer, parts.signatureAlgorithm) ||
        !signer.GetAsn1(der::kOctetString, encryptedDigest)) {
        return false;
    }
    parts.encryptedDigest.assign(encryptedDigest.begin(), encryptedDigest.end());
    return true;
}

// The signature octets come most significant first; the provider wants them reversed.
Status CheckRsaSignature(const crypt::Certificate& signer, const std::string& digestOid,
                         std::span<const uint8_t> text, std::span<const uint8_t> signature) {
    std::string providerName(crypt::kEnhancedProvider);
    uint32_t providerType = crypt::kProvRsaFull;
    if (digestOid == oid::kSha256) {
        auto aes = SelectAesProvider(WindowsGrade());
        if (!aes.ok()) return aes.failure();
        providerName = std::move(aes).value();
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::AcquireVerifyContext(providerName, providerType);
    if (!provider.ok()) {
        return AsServiceFailure(err::kProviderNotAcquired, "provider " + providerName,
                                provider.failure());
    }
    auto algId = crypt::DigestOidToAlgId(digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + digestOid + " not supported"};
    auto key = provider->ImportPublicKeyInfo(signer);
    if (!key.ok()) return AsServiceFailure(err::kNoPublicKey, "signer key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    Bytes reversed(signature.rbegin(), signature.rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return AsServiceFailure(err::kSignatureRefused, "RSA signature", verified.failure());
    }
    return Ok();
}

Result<crypt::Certificate> VerifyRsaPackage(const SignedDataParts& parts,
                                            std::optional<std::span<const uint8_t>> detachedText) {
    if (parts.outerType != kSignedDataType) {
        return {err::kNotSignedData, "content type " + oid::DottedOid(parts.outerType)};
    }
    if (parts.innerType != kDataType) {
        return {err::kInnerNotData, "inner content type " + oid::DottedOid(parts.innerType)};
    }
    std::span<const uint8_t> text;
    if (detachedText) {
        if (parts.content) return {err::kBadSignature, "checked as detached but carries content"};
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    if (parts.signatureAlgorithm != kRsaEncryption) {
        return {err::kNotRsaEncryption,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    std::string digestOid = oid::DottedOid(parts.digestAlgorithm);
    if ((parts.digestAlgorithm.size() != 6 && parts.digestAlgorithm.size() != 9) ||
        (digestOid != oid::kMd5 && digestOid != oid::kSha1 && digestOid != oid::kSha256)) {
        return {err::kUnsupportedDigest, "digest " + digestOid + " not supported"};
    }
    auto cert = crypt::Certificate::FromDer(parts.firstCertificate);
    if (!cert.ok()) return AsServiceFailure(err::kNoCertificate, "signer", cert.failure());
    if (Status checked = CheckRsaSignature(*cert, digestOid, text, parts.encryptedDigest);
        !checked.ok()) {
        return checked.failure();
    }
    if (Status chain = CheckCertChain(*cert); !chain.ok()) return chain.failure();
    return std::move(cert).value();
}

std::optional<usbkey::Sm2PublicKey> Sm2KeyOf(std::span<const uint8_t> certificate) {
    auto fields = usbkey::LocateCertFields(certificate);
    if (!fields) return std::nullopt;
    return usbkey::Sm2KeyOfCertificate(certificate, *fields);
}

// Whether the certificate's own signature (over its to-be-signed part) verifies under `issuer`,
// with the signer digest of the issuer's key or over the plain SM3 digest.
bool Sm2CertificateSignedBy(std::span<const uint8_t> certificate,
                            const usbkey::Sm2PublicKey& issuer) {
    Bytes toBeSigned, signatureValue;
    int bits = 0;
    if (usbkey::BerDecoder(certificate).get("{$xB", {&toBeSigned, &signatureValue, &bits}) != 0) {
        return false;
    }
    auto signature = usbkey::Sm2SignatureFromDer(signatureValue);
    return signature && usbkey::Sm2VerifyWithFallback(toBeSigned, *signature, issuer);
}

Result<crypt::Certificate> VerifySm2Package(const SignedDataParts& parts,
                                            std::optional<std::span<const uint8_t>> detachedText,
                                            std::string_view issuerCert) {
    std::span<const uint8_t> text;
    if (detachedText) {
        if (parts.content) return {err::kNotSignedData, "checked as detached but carries content"};
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    const size_t algorithmArcs = parts.signatureAlgorithm.size();
    if (algorithmArcs != 6 && algorithmArcs != 7) {
        return {err::kNotSignedData,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    if (parts.digestAlgorithm.size() != 6) {
        return {err::kNotSignedData, "digest " + oid::DottedOid(parts.digestAlgorithm)};
    }
    if (parts.digestAlgorithm != kSm3) {
        return {err::kUnsupportedDigest,
                "digest " + oid::DottedOid(parts.digestAlgorithm) + " not supported"};
    }
    auto cert = crypt::Certificate::FromDer(parts.firstCertificate);
    if (!cert.ok()) return AsServiceFailure(err::kNoCertificate, "signer", cert.failure());

    auto key = Sm2KeyOf(cert->der());
    auto signature = usbkey::Sm2SignatureFromDer(parts.encryptedDigest);
    if (!key || !signature || !usbkey::Sm2VerifyWithFallback(text, *signature, *key)) {
        return {err::kSm2SignatureRefused, !key         ? "the signer has no SM2 key"
                                           : !signature ? "the SM2 signature cannot be read"
                                                        : "the SM2 signature does not verify"};
    }

    if (!issuerCert.empty()) {
        auto issuerDer = Base64Decode(issuerCert);
        if (!issuerDer.ok()) return issuerDer.failure();
        auto issuer = crypt::Certificate::FromDer(*issuerDer);
        if (!issuer.ok()) return AsServiceFailure(err::kNoCertificate, "issuer", issuer.failure());
        auto issuerKey = Sm2KeyOf(issuer->der());
        if (!issuerKey || !Sm2CertificateSignedBy(cert->der(), *issuerKey)) {
            return {err::kNotIssuedBy, "the signer is not signed by the given issuer"};
        }
        if (crypt::VerifyTimeValidity(*cert) != 0) {
            return {err::kOutsideValidity, "the signer is outside its validity"};
        }
    }
    return std::move(cert).value();
}

}  // namespace

Result<VerifiedSignature> VerifyMessageCapi(std::string_view signedMsg, bool attached,
                                            std::span<const uint8_t> text) {
    auto package = DecodePackage(signedMsg);
    if (!package.ok()) return package.failure();
    if (!attached && text.empty()) return {err::kGeneral, "no text to check a detached package"};
    auto verified = attached ? crypt::VerifyAttachedMessage(*package)
                             : crypt::VerifyDetachedMessage(*package, text);
    if (!verified.ok()) {
        return MapCryptFailure("verify message", verified.failure(), err::kVerifyFailed);
    }
    if (Status chain = CheckCertChain(verified->signer); !chain.ok()) return chain.failure();
    auto signer = ReadCertSubjectInfo(verified->signer);
    if (!signer.ok()) return signer.failure();
    VerifiedSignature result;
    result.signer = std::move(signer).value();
    if (attached) result.content = std::move(verified->content);
    return result;
}

Result<VerifiedSignature> VerifySignedDataOctets(
    std::span<const uint8_t> package, std::optional<std::span<const uint8_t>> detachedText,
    std::string_view issuerCert) {
    SignedDataParts parts;
    if (!ParseSignedData(package, parts)) {
        return {err::kUndecodable, "not a SignedData the parse can read"};
    }
    Result<crypt::Certificate> signer = Failure<ErrorCode>{
        err::kNeitherRsaNorSm2, "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    if (StartsWith(parts.signatureAlgorithm, kRsaEncryption)) {
        signer = VerifyRsaPackage(parts, detachedText);
    } else if (StartsWith(parts.signatureAlgorithm, kSm2Algorithm)) {
        signer = VerifySm2Package(parts, detachedText, issuerCert);
    }
    if (!signer.ok()) return signer.failure();
    auto info = ReadCertSubjectInfo(*signer);
    if (!info.ok()) return info.failure();
    VerifiedSignature result;
    result.signer = std::move(info).value();
    result.signerCertificate = signer->der();
    if (!detachedText) result.content = std::move(parts.content);
    return result;
}

Result<VerifiedSignature> VerifySignedData(std::string_view signedMsg,
                                           std::optional<std::span<const uint8_t>> detachedText,
                                           std::string_view issuerCert) {
    auto package = DecodePackage(signedMsg);
    if (!package.ok()) return package.failure();
    return VerifySignedDataOctets(*package, detachedText, issuerCert);
}

}  // namespace quilmark::certstore
