#include "service/certstore/pkcs7_verification.h"

#include <algorithm>
#include <new>
#include <string>

#include "service/certstore/cert_chain_check.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/certstore/gzip_form.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/der/ber_codec.h"
#include "service/der/der_reader.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_chain.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/sm/cert_fields.h"
#include "service/sm/sm2.h"

namespace quilmark::certstore {

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<int>;

const Arcs kSignedDataType = {1, 2, 840, 113549, 1, 7, 2};
const Arcs kDataType = {1, 2, 840, 113549, 1, 7, 1};
const Arcs kRsaEncryption = {1, 2, 840, 113549, 1, 1, 1};
const Arcs kSm2Algorithm = {1, 2, 156, 10197, 1, 301};
const Arcs kSm3 = {1, 2, 156, 10197, 1, 401};

bool StartsWith(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

std::string DottedText(const Arcs& arcs) {
    std::string text;
    for (int arc : arcs) {
        if (!text.empty()) text += '.';
        text += std::to_string(arc);
    }
    return text;
}

// The Base64 text decoded and, when it is a gzip member, expanded. Anything that does not
// expand is used as it stands and left for the parse to refuse.
ErrorCode DecodePackage(std::string_view text, Bytes& package) {
    Bytes octets;
    if (ErrorCode code = Base64Decode(text, octets)) return code;
    Bytes expanded;
    int result = GzipUncompress(octets, expanded);
    if (result == kGzipNoMemory) return err::kNoMemory;
    package = result == kGzipOk ? std::move(expanded) : std::move(octets);
    return err::kOk;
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
ErrorCode CheckRsaSignature(const crypt::Certificate& signer, const std::string& digestOid,
                            std::span<const uint8_t> text, std::span<const uint8_t> signature) {
    std::string providerName(crypt::kEnhancedProvider);
    uint32_t providerType = crypt::kProvRsaFull;
    if (digestOid == "2.16.840.1.101.3.4.2.1") {
        if (ErrorCode code = SelectAesProvider(WindowsGrade(), providerName)) return code;
        providerType = crypt::kProvRsaAes;
    }
    auto provider = crypt::CryptProvider::AcquireVerifyContext(providerName, providerType);
    if (!provider) return err::kProviderNotAcquired;
    auto algId = crypt::DigestOidToAlgId(digestOid);
    if (!algId) return err::kUnsupportedDigest;
    auto key = provider->ImportPublicKeyInfo(signer);
    if (!key) return err::kNoPublicKey;
    auto hash = provider->CreateHash(*algId);
    if (!hash) return err::kHashNotCreated;
    if (!hash->HashData(text)) return err::kHashDataFailed;
    Bytes reversed(signature.rbegin(), signature.rend());
    if (!provider->VerifySignature(*hash, reversed, *key)) return err::kSignatureRefused;
    return err::kOk;
}

ErrorCode VerifyRsaPackage(const SignedDataParts& parts,
                           std::optional<std::span<const uint8_t>> detachedText,
                           std::optional<crypt::Certificate>& signer) {
    if (parts.outerType != kSignedDataType) return err::kNotSignedData;
    if (parts.innerType != kDataType) return err::kInnerNotData;
    std::span<const uint8_t> text;
    if (detachedText) {
        if (parts.content) return err::kBadSignature;
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    if (parts.signatureAlgorithm != kRsaEncryption) return err::kNotRsaEncryption;
    std::string digestOid = DottedText(parts.digestAlgorithm);
    if ((parts.digestAlgorithm.size() != 6 && parts.digestAlgorithm.size() != 9) ||
        (digestOid != "1.2.840.113549.2.5" && digestOid != "1.3.14.3.2.26" &&
         digestOid != "2.16.840.1.101.3.4.2.1")) {
        return err::kUnsupportedDigest;
    }
    auto cert = crypt::Certificate::FromDer(parts.firstCertificate);
    if (!cert) return err::kNoCertificate;
    if (ErrorCode code = CheckRsaSignature(*cert, digestOid, text, parts.encryptedDigest)) {
        return code;
    }
    if (ErrorCode code = CheckCertChain(*cert)) return code;
    signer = std::move(*cert);
    return err::kOk;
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

ErrorCode VerifySm2Package(const SignedDataParts& parts,
                           std::optional<std::span<const uint8_t>> detachedText,
                           std::string_view issuerCert, std::optional<crypt::Certificate>& signer) {
    std::span<const uint8_t> text;
    if (detachedText) {
        if (parts.content) return err::kNotSignedData;
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    const size_t algorithmArcs = parts.signatureAlgorithm.size();
    if (algorithmArcs != 6 && algorithmArcs != 7) return err::kNotSignedData;
    if (parts.digestAlgorithm.size() != 6) return err::kNotSignedData;
    if (parts.digestAlgorithm != kSm3) return err::kUnsupportedDigest;
    auto cert = crypt::Certificate::FromDer(parts.firstCertificate);
    if (!cert) return err::kNoCertificate;

    auto key = Sm2KeyOf(cert->der());
    auto signature = usbkey::Sm2SignatureFromDer(parts.encryptedDigest);
    if (!key || !signature || !usbkey::Sm2VerifyWithFallback(text, *signature, *key)) {
        return err::kSm2SignatureRefused;
    }

    if (!issuerCert.empty()) {
        Bytes issuerDer;
        if (ErrorCode code = Base64Decode(issuerCert, issuerDer)) return code;
        auto issuer = crypt::Certificate::FromDer(issuerDer);
        if (!issuer) return err::kNoCertificate;
        auto issuerKey = Sm2KeyOf(issuer->der());
        if (!issuerKey || !Sm2CertificateSignedBy(cert->der(), *issuerKey))
            return err::kNotIssuedBy;
        if (crypt::VerifyTimeValidity(*cert) != 0) return err::kOutsideValidity;
    }
    signer = std::move(*cert);
    return err::kOk;
}

ErrorCode CapiFailure(crypt::CryptError error) {
    switch (error) {
        case crypt::CryptError::kNoKeyProperty:
            return err::kNoKeyProperty;
        case crypt::CryptError::kUndecodable:
            return err::kPackageUnrecognised;
        case crypt::CryptError::kBadSignature:
            return err::kBadSignature;
        case crypt::CryptError::kBadAlgorithm:
            return err::kUnsupportedDigest;
        case crypt::CryptError::kNoSignerCertificate:
            return err::kNoSigner;
        default:
            return err::kVerifyFailed;
    }
}

}  // namespace

ErrorCode VerifyMessageCapi(std::string_view signedMsg, bool attached,
                            std::span<const uint8_t> text, VerifiedSignature& result) {
    Bytes package;
    if (ErrorCode code = DecodePackage(signedMsg, package)) return code;
    if (!attached && text.empty()) return err::kGeneral;
    auto verified = attached ? crypt::VerifyAttachedMessage(package)
                             : crypt::VerifyDetachedMessage(package, text);
    if (!verified) return CapiFailure(verified.error());
    if (ErrorCode code = CheckCertChain(verified->signer)) return code;
    VerifiedSignature filled;
    if (ErrorCode code = FillCertSubjectInfo(verified->signer, filled.signer)) return code;
    if (attached) filled.content = std::move(verified->content);
    result = std::move(filled);
    return err::kOk;
}

ErrorCode VerifySignedDataOctets(std::span<const uint8_t> package,
                                 std::optional<std::span<const uint8_t>> detachedText,
                                 std::string_view issuerCert, VerifiedSignature& result) {
    SignedDataParts parts;
    if (!ParseSignedData(package, parts)) return err::kUndecodable;
    std::optional<crypt::Certificate> signer;
    ErrorCode code = err::kNeitherRsaNorSm2;
    if (StartsWith(parts.signatureAlgorithm, kRsaEncryption)) {
        code = VerifyRsaPackage(parts, detachedText, signer);
    } else if (StartsWith(parts.signatureAlgorithm, kSm2Algorithm)) {
        code = VerifySm2Package(parts, detachedText, issuerCert, signer);
    }
    if (code) return code;
    VerifiedSignature filled;
    if (ErrorCode fill = FillCertSubjectInfo(*signer, filled.signer)) return fill;
    if (!detachedText) filled.content = std::move(parts.content);
    result = std::move(filled);
    return err::kOk;
}

ErrorCode VerifySignedData(std::string_view signedMsg,
                           std::optional<std::span<const uint8_t>> detachedText,
                           std::string_view issuerCert, VerifiedSignature& result) {
    Bytes package;
    if (ErrorCode code = DecodePackage(signedMsg, package)) return code;
    return VerifySignedDataOctets(package, detachedText, issuerCert, result);
}

}  // namespace quilmark::certstore

namespace quilmark {

namespace {

// Reads the parameters both endpoints share, checks the grade and runs the grade's check.
// `detachedText` is nullopt for the attached form.
certstore::VerifiedSignature Verify(CWebOperateQuilmark& op,
                                    const std::optional<std::string>& detachedText) {
    std::string signedMsg = RequiredText(op, "signedMsg");
    int gradeNumber = PortGrade(op);

    certstore::FromWebSafeBase64(signedMsg);
    std::string issuerCert = op.GetParam("SM2IssuerCert");
    certstore::FromWebSafeBase64(issuerCert);

    std::optional<std::span<const uint8_t>> text;
    if (detachedText) text = AsOctets(*detachedText);
    certstore::VerifiedSignature verified;
    ErrorCode code =
        gradeNumber == 1
            ? certstore::VerifyMessageCapi(signedMsg, !detachedText,
                                           text.value_or(std::span<const uint8_t>()), verified)
            : certstore::VerifySignedData(signedMsg, text, issuerCert, verified);
    ThrowIfFailed(code);
    return verified;
}

// A failure for want of memory (a very large package) is reported, not passed to the worker.
template <typename Work>
void GuardedVerify(CWebOperateQuilmark& op, Work&& work) {
    op.Guarded([&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory);
        }
    });
}

}  // namespace

void OperateDetachedVerify(CWebOperateQuilmark& op) {
    GuardedVerify(op, [&] {
        // Read before the grade is looked at, so that a missing text fails as a missing
        // parameter in both grades.
        std::string text = RequiredText(op, "PlainText");
        Verify(op, text);
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateAttachedVerify(CWebOperateQuilmark& op) {
    GuardedVerify(op, [&] {
        certstore::VerifiedSignature verified = Verify(op, std::nullopt);
        if (verified.content) {
            op.SetReplyMember("PlainText",
                              PercentEncodeTwice(std::string_view(
                                  reinterpret_cast<const char*>(verified.content->data()),
                                  verified.content->size())));
        }
        op.SetReplyMember("SigncertDN", PercentEncodeTwice(verified.signer.subject));
        op.SetReplyMember("errorCode", "0");
    });
}

}  // namespace quilmark
