#include "service/certstore/pkcs7_verification.h"

#include <algorithm>
#include <cstring>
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

// The parts of a SignedData that verification reads, from the first SignerInfo. Spans view the
// package (or `joinedContent`), which must outlive the parts.
struct SignedDataParts {
    Arcs outerType;
    Arcs innerType;
    std::optional<std::span<const uint8_t>> content;  // the inner [0] OCTET STRING, when present
    Bytes joinedContent;  // the content's pieces joined, when it came as a constructed string
    std::vector<std::span<const uint8_t>> certificates;  // complete elements, in package order
    std::span<const uint8_t> signerIssuer;               // the issuer Name, complete element
    std::span<const uint8_t> signerSerial;               // the serial INTEGER's content
    Arcs digestAlgorithm;
    std::optional<std::span<const uint8_t>> signedAttributes;  // the [0] element, complete
    Arcs signatureAlgorithm;
    std::span<const uint8_t> encryptedDigest;
};

// The arcs of an AlgorithmIdentifier's algorithm; its parameters are not read.
bool AlgorithmOf(der::DerReader& reader, Arcs& arcs) {
    der::DerReader algorithm;
    return reader.GetAsn1(der::kSequence, algorithm) && algorithm.GetOid(arcs);
}

// ContentInfo { type, [0] SignedData { version, digestAlgorithms, contentInfo,
// [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos } }, reading the first SignerInfo
// { version, sid, digestAlgorithm, [0] signedAttributes OPTIONAL, signatureAlgorithm,
// signature }. The package may be BER (indefinite lengths, a constructed content string), as
// RFC 5652 allows; what follows the parts read is not looked at.
bool ParseSignedData(std::span<const uint8_t> package, SignedDataParts& parts) {
    using der::ContextConstructed;
    using der::DerReader;
    DerReader contentInfo, explicitBody, signedData;
    if (!DerReader::Ber(package).GetAsn1(der::kSequence, contentInfo) ||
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
        if (!explicitContent.GetOctetString(content, parts.joinedContent)) return false;
        parts.content = content;
    }

    // Certificates are SEQUENCEs; the other choices of the set (attribute certificates and
    // others, context-tagged) are stepped over.
    while (hasCertificates && !certificates.empty()) {
        der::DerElement element;
        if (!certificates.GetAnyElement(element)) return false;
        if (element.tag == der::kSequence) parts.certificates.push_back(element.whole);
    }

    DerReader signer;
    der::DerElement sid;
    if (!signerInfos.GetAsn1(der::kSequence, signer) || !signer.GetUint64(version) ||
        !signer.GetAnyElement(sid) ||
        (sid.tag != der::kSequence && sid.tag != der::ContextPrimitive(0)) ||
        !AlgorithmOf(signer, parts.digestAlgorithm)) {
        return false;
    }
    // issuerAndSerialNumber; another form of sid (a subject key identifier) names no
    // certificate here, and the signer is then not found.
    if (sid.tag == der::kSequence) {
        DerReader fields = DerReader::Ber(sid.content());
        if (fields.GetElement(der::kSequence, parts.signerIssuer)) {
            fields.GetAsn1(der::kInteger, parts.signerSerial);
        }
    }
    if (signer.NextIs(ContextConstructed(0))) {
        der::DerElement attributes;
        // Signed attributes are DER (RFC 5652 5.3): the signature is over their DER SET.
        if (!signer.GetElement(ContextConstructed(0), attributes) || attributes.indefinite()) {
            return false;
        }
        parts.signedAttributes = attributes.whole;
    }
    return AlgorithmOf(signer, parts.signatureAlgorithm) &&
           signer.GetAsn1(der::kOctetString, parts.encryptedDigest);
}

// An INTEGER's content without leading zero octets: serials compare by their magnitude, so a
// signer that left out the 00 before a high first octet is still matched.
std::span<const uint8_t> SerialMagnitude(std::span<const uint8_t> content) {
    while (content.size() > 1 && content[0] == 0x00) content = content.subspan(1);
    return content;
}

// The certificate among `certificates` with the signer's issuer Name and serial number.
std::optional<std::span<const uint8_t>> FindSigner(const SignedDataParts& parts) {
    if (parts.signerIssuer.empty() || parts.signerSerial.empty()) return std::nullopt;
    for (std::span<const uint8_t> certificate : parts.certificates) {
        der::DerReader cert, tbs;
        std::span<const uint8_t> serial, issuerName;
        if (!der::DerReader(certificate).GetAsn1(der::kSequence, cert) ||
            !cert.GetAsn1(der::kSequence, tbs) ||
            !tbs.SkipOptionalAsn1(der::ContextConstructed(0)) ||
            !tbs.GetAsn1(der::kInteger, serial) || !tbs.SkipAsn1(der::kSequence) ||
            !tbs.GetElement(der::kSequence, issuerName)) {
            continue;
        }
        if (std::ranges::equal(SerialMagnitude(serial), SerialMagnitude(parts.signerSerial)) &&
            std::ranges::equal(issuerName, parts.signerIssuer)) {
            return certificate;
        }
    }
    return std::nullopt;
}

// The signer's certificate and every certificate the package carries (for the chain).
struct PackageCertificates {
    crypt::Certificate signer;
    std::vector<crypt::Certificate> carried;
};

Result<PackageCertificates> SignerOf(const SignedDataParts& parts) {
    auto found = FindSigner(parts);
    if (!found) return {err::kNoCertificate, "no certificate of the package matches the signer"};
    auto signer = crypt::Certificate::FromDer(*found);
    if (!signer.ok()) return AsServiceFailure(err::kNoCertificate, "signer", signer.failure());
    PackageCertificates out{std::move(signer).value(), {}};
    for (std::span<const uint8_t> certificate : parts.certificates) {
        auto cert = crypt::Certificate::FromDer(certificate);
        if (cert.ok()) out.carried.push_back(std::move(cert).value());
    }
    return out;
}

const Arcs kContentTypeAttribute = {1, 2, 840, 113549, 1, 9, 3};
const Arcs kMessageDigestAttribute = {1, 2, 840, 113549, 1, 9, 4};

// What the signature covers. Without signed attributes, the content itself. With them, their
// DER SET (the [0] element with the SET tag), once their message digest matches the content's
// digest under `digestOid` and their content type (when given) is the package's; `setOut`
// holds the SET. False when the attributes do not vouch for this content.
bool SignedOctets(const SignedDataParts& parts, std::span<const uint8_t> content,
                  const std::string& digestOid, Bytes& setOut) {
    if (!parts.signedAttributes) return true;
    der::DerReader attributes;
    if (!der::DerReader(*parts.signedAttributes).GetAsn1(der::ContextConstructed(0), attributes)) {
        return false;
    }
    std::optional<std::span<const uint8_t>> messageDigest;
    while (!attributes.empty()) {
        der::DerReader attribute, values;
        Arcs type;
        if (!attributes.GetAsn1(der::kSequence, attribute) || !attribute.GetOid(type) ||
            !attribute.GetAsn1(der::kSet, values)) {
            return false;
        }
        if (type == kMessageDigestAttribute) {
            std::span<const uint8_t> value;
            if (messageDigest || !values.GetAsn1(der::kOctetString, value) || !values.empty()) {
                return false;
            }
            messageDigest = value;
        } else if (type == kContentTypeAttribute) {
            Arcs contentType;
            if (!values.GetOid(contentType) || contentType != parts.innerType) return false;
        }
    }
    if (!messageDigest) return false;
    auto digest = crypt::HashMessage(digestOid, content);
    if (!digest.ok() || !std::ranges::equal(*digest, *messageDigest)) return false;
    setOut.assign(parts.signedAttributes->begin(), parts.signedAttributes->end());
    setOut[0] = 0x31;  // SET OF, universal and constructed
    return true;
}

// The signature octets come most significant first; the provider wants them reversed.
Status CheckRsaSignature(const crypt::Certificate& signer, const std::string& digestOid,
                         std::span<const uint8_t> text, std::span<const uint8_t> signature) {
    auto provider = VerifyProvider(digestOid, err::kProviderNotAcquired);
    if (!provider.ok()) return provider.failure();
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

// sha*WithRSAEncryption: the last arc of 1.2.840.113549.1.1.n for the digest it names.
struct RsaWithDigest {
    int arc;
    std::string_view digestOid;
};
constexpr RsaWithDigest kRsaWithDigest[] = {
    {4, oid::kMd5}, {5, oid::kSha1}, {11, oid::kSha256}, {12, ""}, {13, ""}, {14, ""},
    {2, ""},        {3, ""},
};

// The arc of a sha*WithRSAEncryption identifier, 0 for anything else.
int RsaWithDigestArc(const Arcs& arcs) {
    if (arcs.size() != kRsaEncryption.size() ||
        !std::equal(kRsaEncryption.begin(), kRsaEncryption.end() - 1, arcs.begin())) {
        return 0;
    }
    for (const auto& known : kRsaWithDigest) {
        if (arcs.back() == known.arc) return known.arc;
    }
    return 0;
}

bool IsRsaPackage(const Arcs& signatureAlgorithm) {
    return StartsWith(signatureAlgorithm, kRsaEncryption) ||
           RsaWithDigestArc(signatureAlgorithm) != 0;
}

Result<PackageCertificates> VerifyRsaPackage(const SignedDataParts& parts,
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
    // The signature algorithm is rsaEncryption or the sha*WithRSAEncryption of the digest
    // (RFC 3370, RFC 5754).
    const int withDigest = RsaWithDigestArc(parts.signatureAlgorithm);
    if (parts.signatureAlgorithm != kRsaEncryption && withDigest == 0) {
        return {err::kNotRsaEncryption,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    std::string digestOid = oid::DottedOid(parts.digestAlgorithm);
    if ((parts.digestAlgorithm.size() != 6 && parts.digestAlgorithm.size() != 9) ||
        (digestOid != oid::kMd5 && digestOid != oid::kSha1 && digestOid != oid::kSha256)) {
        return {err::kUnsupportedDigest, "digest " + digestOid + " not supported"};
    }
    if (withDigest != 0) {
        bool matches = false;
        for (const auto& known : kRsaWithDigest) {
            if (known.arc == withDigest && known.digestOid == digestOid) matches = true;
        }
        if (!matches) {
            return {err::kNotRsaEncryption, "signature algorithm " +
                                                oid::DottedOid(parts.signatureAlgorithm) +
                                                " does not match digest " + digestOid};
        }
    }
    auto certs = SignerOf(parts);
    if (!certs.ok()) return certs.failure();
    Bytes attributeSet;
    if (!SignedOctets(parts, text, digestOid, attributeSet)) {
        return {err::kSignatureRefused, "the signed attributes do not match the content"};
    }
    std::span<const uint8_t> covered = parts.signedAttributes ? attributeSet : text;
    if (Status checked =
            CheckRsaSignature(certs->signer, digestOid, covered, parts.encryptedDigest);
        !checked.ok()) {
        return checked.failure();
    }
    if (Status chain = CheckCertChain(certs->signer, certs->carried); !chain.ok()) {
        return chain.failure();
    }
    return std::move(certs).value();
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

Result<PackageCertificates> VerifySm2Package(const SignedDataParts& parts,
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
    auto certs = SignerOf(parts);
    if (!certs.ok()) return certs.failure();
    const crypt::Certificate& cert = certs->signer;

    auto key = Sm2KeyOf(cert.der());
    auto signature = usbkey::Sm2SignatureFromDer(parts.encryptedDigest);
    Bytes attributeSet;
    const bool attributesMatch = SignedOctets(parts, text, std::string(oid::kSm3), attributeSet);
    std::span<const uint8_t> covered = parts.signedAttributes ? attributeSet : text;
    if (!key || !signature || !attributesMatch ||
        !usbkey::Sm2VerifyWithFallback(covered, *signature, *key)) {
        return {err::kSm2SignatureRefused, !key         ? "the signer has no SM2 key"
                                           : !signature ? "the SM2 signature cannot be read"
                                           : !attributesMatch
                                               ? "the signed attributes do not match the content"
                                               : "the SM2 signature does not verify"};
    }

    if (!issuerCert.empty()) {
        auto issuerDer = Base64Decode(issuerCert);
        if (!issuerDer.ok()) return issuerDer.failure();
        auto issuer = crypt::Certificate::FromDer(*issuerDer);
        if (!issuer.ok()) return AsServiceFailure(err::kNoCertificate, "issuer", issuer.failure());
        auto issuerKey = Sm2KeyOf(issuer->der());
        if (!issuerKey || !Sm2CertificateSignedBy(cert.der(), *issuerKey)) {
            return {err::kNotIssuedBy, "the signer is not signed by the given issuer"};
        }
        if (crypt::VerifyTimeValidity(cert) != 0) {
            return {err::kOutsideValidity, "the signer is outside its validity"};
        }
        // The page's issuer helps build the chain, but is no trust anchor.
        certs->carried.push_back(std::move(issuer).value());
    }
    if (Status chain = CheckCertChain(cert, certs->carried); !chain.ok()) return chain.failure();
    return std::move(certs).value();
}

}  // namespace

namespace {

// The expanded octets of a package in its gzip form; nullopt for any other package, which is
// used as it stands (and left for the parse to refuse), except a stream that would expand past
// the limit: that is refused as `undecodable`.
Result<std::optional<Bytes>> ExpandGzipForm(std::span<const uint8_t> octets,
                                            ErrorCode undecodable) {
    // Any other package would only be copied.
    if (!IsGzipMember(octets)) return std::optional<Bytes>();
    Bytes expanded;
    int result = GzipUncompress(octets, expanded);
    if (result == kGzipNoMemory) return {err::kNoMemory, "no memory to expand the package"};
    if (result == kGzipTooLarge) {
        return {undecodable, "gzip form refused: expanded size over the limit of " +
                                 std::to_string(kGzipExpansionLimit) + " octets"};
    }
    if (result == kGzipOk) return std::optional<Bytes>(std::move(expanded));
    return std::optional<Bytes>();
}

}  // namespace

Result<std::vector<uint8_t>> DecodeSignedPackage(std::string_view text, ErrorCode undecodable) {
    auto octets = Base64DecodeEitherAlphabet(text);
    if (!octets.ok()) return octets.failure();
    auto expanded = ExpandGzipForm(*octets, undecodable);
    if (!expanded.ok()) return expanded.failure();
    if (*expanded) return std::move(**expanded);
    return std::move(octets).value();
}

Result<VerifiedSignature> VerifyMessageCapi(std::string_view signedMsg, bool attached,
                                            std::span<const uint8_t> text) {
    auto package = DecodeSignedPackage(signedMsg, err::kPackageUnrecognised);
    if (!package.ok()) return package.failure();
    if (!attached && text.empty()) return {err::kGeneral, "no text to check a detached package"};
    auto verified = attached ? crypt::VerifyAttachedMessage(*package)
                             : crypt::VerifyDetachedMessage(*package, text);
    if (!verified.ok()) {
        return MapCryptFailure("verify message", verified.failure(), err::kVerifyFailed);
    }
    if (Status chain = CheckCertChain(verified->signer, verified->certificates); !chain.ok()) {
        return chain.failure();
    }
    auto signer = ReadCertSubjectInfo(verified->signer);
    if (!signer.ok()) return signer.failure();
    VerifiedSignature result;
    result.signer = std::move(signer).value();
    if (attached) result.content = std::move(verified->content);
    return result;
}

namespace {

// Where the carried content of a checked package goes: copied (the package is the caller's),
// moved to the front of `owned` (the package's own octets), or left where it stands in a text
// the caller keeps (`inText`).
struct ContentPlace {
    Bytes* owned = nullptr;
    bool inText = false;
};

// The check of a decoded package. The carried content goes where `place` says instead of being
// copied where it can: a package may be hundreds of MiB.
Result<VerifiedSignature> VerifyPackage(std::span<const uint8_t> package, ContentPlace place,
                                        std::optional<std::span<const uint8_t>> detachedText,
                                        std::string_view issuerCert) {
    Bytes* owned = place.owned;
    SignedDataParts parts;
    if (!ParseSignedData(package, parts)) {
        return {err::kUndecodable, "not a SignedData the parse can read"};
    }
    Result<PackageCertificates> certs = Failure<ErrorCode>{
        err::kNeitherRsaNorSm2, "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    if (IsRsaPackage(parts.signatureAlgorithm)) {
        certs = VerifyRsaPackage(parts, detachedText);
    } else if (StartsWith(parts.signatureAlgorithm, kSm2Algorithm)) {
        certs = VerifySm2Package(parts, detachedText, issuerCert);
    }
    if (!certs.ok()) return certs.failure();
    auto info = ReadCertSubjectInfo(certs->signer);
    if (!info.ok()) return info.failure();
    VerifiedSignature result;
    result.signer = std::move(info).value();
    result.signerCertificate = certs->signer.der();
    if (detachedText || !parts.content) return result;
    const std::span<const uint8_t> content = *parts.content;
    if (!parts.joinedContent.empty() && content.data() == parts.joinedContent.data()) {
        result.content = std::move(parts.joinedContent);
    } else if (owned != nullptr && !owned->empty() && content.data() >= owned->data() &&
               content.data() + content.size() <= owned->data() + owned->size()) {
        std::memmove(owned->data(), content.data(), content.size());
        owned->resize(content.size());
        result.content = std::move(*owned);
    } else if (place.inText) {
        result.contentInText = content;
    } else {
        result.content = Bytes(content.begin(), content.end());
    }
    return result;
}

}  // namespace

Result<VerifiedSignature> VerifySignedDataOctets(
    std::span<const uint8_t> package, std::optional<std::span<const uint8_t>> detachedText,
    std::string_view issuerCert) {
    return VerifyPackage(package, {}, detachedText, issuerCert);
}

Result<VerifiedSignature> VerifySignedData(std::string_view signedMsg,
                                           std::optional<std::span<const uint8_t>> detachedText,
                                           std::string_view issuerCert) {
    auto package = DecodeSignedPackage(signedMsg, err::kUndecodable);
    if (!package.ok()) return package.failure();
    Bytes octets = std::move(package).value();
    return VerifyPackage(octets, {&octets, false}, detachedText, issuerCert);
}

Result<VerifiedSignature> VerifySignedDataInPlace(std::span<char> text,
                                                  std::string_view issuerCert) {
    auto size = Base64DecodeInPlace(text);
    if (!size.ok()) return size.failure();
    const std::span<const uint8_t> octets(reinterpret_cast<const uint8_t*>(text.data()), *size);
    auto expanded = ExpandGzipForm(octets, err::kUndecodable);
    if (!expanded.ok()) return expanded.failure();
    if (*expanded) {
        Bytes package = std::move(**expanded);
        return VerifyPackage(package, {&package, false}, std::nullopt, issuerCert);
    }
    return VerifyPackage(octets, {nullptr, true}, std::nullopt, issuerCert);
}

}  // namespace quilmark::certstore
