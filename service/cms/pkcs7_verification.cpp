/*
 * Verifies CMS SignedData packages sent by the page as Base64 text, possibly in gzip form, and
 * hands back the signer's record and, for an attached package, the signed content.
 * DecodeSignedPackage turns text into package octets. VerifyPackage parses them with
 * ReadSignedData and takes either the RSA path (CheckRsaPackageForm, SignedOctets,
 * CheckRsaSignature) or the SM2 path (SM2 key, SM3 digest, optional issuer from the page); both
 * end with CheckCertChain over the signer and the certificates the package carries.
 * VerifyMessageCapi instead leaves decoding and signature checking to the platform's message
 * verification and adds only the chain check and the record. The public entry points differ in who
 * owns the package octets, and that decides where the content is placed.
 */
#include "service/cms/pkcs7_verification.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "service/cms/cert_chain_check.h"
#include "service/cms/signed_data.h"
#include "service/common/base64.h"
#include "service/common/gzip_form.h"
#include "service/common/object_identifiers.h"
#include "service/common/octets.h"
#include "service/common/text_codec.h"
#include "service/der/ber_codec.h"
#include "service/platform/crypt/aes_provider.h"
#include "service/platform/crypt/cert_chain.h"
#include "service/platform/crypt/crypt_error_code.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/sm/cert_fields.h"
#include "service/sm/sm2.h"

namespace quilmark::cms {

namespace crypt = platform::crypt;

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<int>;

// The identifiers as arc lists, built once, so each package's parsed arcs are compared without
// formatting them as dotted text.
const Arcs kSignedDataType = oid::OidArcs(oid::kSignedData);
const Arcs kDataType = oid::OidArcs(oid::kData);
const Arcs kRsaEncryption = oid::OidArcs(oid::kRsaEncryption);
const Arcs kSm2Algorithm = oid::OidArcs(oid::kSm2);
const Arcs kSm3 = oid::OidArcs(oid::kSm3);

bool StartsWith(const Arcs& arcs, const Arcs& prefix) {
    return arcs.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
}

using cms::SignedDataParts;

// What the signature covers. Without signed attributes, the content itself. With them, their
// DER SET, once they are well formed and their message digest matches the content's digest
// under `digestOid`; `setOut` holds the SET. False when the attributes do not vouch for this
// content.
bool SignedOctets(const SignedDataParts& parts, std::span<const uint8_t> content,
                  const std::string& digestOid, Bytes& setOut) {
    // Without signed attributes `setOut` stays untouched; callers then take the content itself as
    // the signed text, as both verify paths do by testing parts.signedAttributes.
    if (!parts.signedAttributes) return true;
    auto attributes = cms::ReadSignedAttributes(parts);
    if (!attributes) return false;
    // The digest is recomputed over the content (or the detached text), so attributes that name
    // some other content's digest fail here, before any key is used.
    auto digest = crypt::HashMessage(digestOid, content);
    if (!digest.ok() || !std::ranges::equal(*digest, attributes->messageDigest)) return false;
    // The set is moved out, not copied; callers use it as the signed text only while
    // parts.signedAttributes is set.
    setOut = std::move(attributes->signedOctets);
    return true;
}

// The signature octets come most significant first; the provider wants them reversed.
Status CheckRsaSignature(const crypt::Certificate& signer, const std::string& digestOid,
                         std::span<const uint8_t> text, std::span<const uint8_t> signature) {
    // Each step maps a platform failure to its own service code, so a reply tells whether the
    // provider, the digest, the key, the hash or the signature itself failed.
    auto provider = crypt::VerifyProvider(digestOid, err::kProviderNotAcquired);
    if (!provider.ok()) return provider.failure();
    auto algId = crypt::DigestOidToAlgId(digestOid);
    if (!algId) return {err::kUnsupportedDigest, "digest " + digestOid + " not supported"};
    auto key = provider->ImportPublicKeyInfo(signer);
    if (!key.ok()) return crypt::AsServiceFailure(err::kNoPublicKey, "signer key", key.failure());
    auto hash = provider->CreateHash(*algId);
    if (!hash.ok()) return crypt::AsServiceFailure(err::kHashNotCreated, "hash", hash.failure());
    if (crypt::Status hashed = hash->HashData(text); !hashed.ok()) {
        return crypt::AsServiceFailure(err::kHashDataFailed, "hash data", hashed.failure());
    }
    // Example: signature octets 0A 0B 0C are handed over as 0C 0B 0A; the copy leaves the
    // package's octets as they were.
    Bytes reversed(signature.rbegin(), signature.rend());
    if (crypt::Status verified = provider->VerifySignature(*hash, reversed, *key); !verified.ok()) {
        return crypt::AsServiceFailure(err::kSignatureRefused, "RSA signature", verified.failure());
    }
    return Ok();
}

// sha*WithRSAEncryption: the last arc of 1.2.840.113549.1.1.n for the digest it names.
struct RsaWithDigest {
    int arc;
    std::string_view digestOid;
};
// RsaWithDigestArc recognises every arc listed; CheckRsaPackageForm then accepts one only when its
// entry's digest text equals the package's dotted digestAlgorithm.
constexpr RsaWithDigest kRsaWithDigest[] = {
    {4, oid::kMd5}, {5, oid::kSha1}, {11, oid::kSha256}, {12, ""}, {13, ""}, {14, ""},
    {2, ""},        {3, ""},
};

// The arc of a sha*WithRSAEncryption identifier, 0 for anything else.
int RsaWithDigestArc(const Arcs& arcs) {
    // The identifier must have as many arcs as rsaEncryption and share all but its last; the last
    // arc then picks the entry. For 1.2.840.113549.1.1.11 this gives 11, while rsaEncryption
    // itself ends in an arc not listed and gives 0.
    if (arcs.size() != kRsaEncryption.size() ||
        !std::equal(kRsaEncryption.begin(), kRsaEncryption.end() - 1, arcs.begin())) {
        return 0;
    }
    for (const auto& known : kRsaWithDigest) {
        if (arcs.back() == known.arc) return known.arc;
    }
    return 0;
}

Result<PackageCertificates> VerifyRsaPackage(const SignedDataParts& parts,
                                             std::optional<std::span<const uint8_t>> detachedText) {
    // The form check runs first and yields the dotted digest identifier, used alike for the
    // attribute digest, the hash and error texts.
    auto form = CheckRsaPackageForm(parts, detachedText.has_value());
    if (!form.ok()) return form.failure();
    const std::string& digestOid = *form;
    std::span<const uint8_t> text;
    // CheckRsaPackageForm has already refused a detached check of a package that carries content,
    // so at most one of these sources applies.
    if (detachedText) {
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    auto certs = PackageSigner(parts);
    if (!certs.ok()) return certs.failure();
    Bytes attributeSet;
    if (!SignedOctets(parts, text, digestOid, attributeSet)) {
        return {err::kSignatureRefused, "the signed attributes do not match the content"};
    }
    // `covered` may point into `attributeSet`, which must therefore outlive the signature check
    // below.
    std::span<const uint8_t> covered = parts.signedAttributes ? attributeSet : text;
    if (Status checked =
            CheckRsaSignature(certs->signer, digestOid, covered, parts.encryptedDigest);
        !checked.ok()) {
        return checked.failure();
    }
    // The chain is built only once the signature holds; the carried certificates serve as further
    // issuer candidates.
    if (Status chain = CheckCertChain(certs->signer, certs->carried); !chain.ok()) {
        return chain.failure();
    }
    return std::move(certs).value();
}

// nullopt when the certificate's fields cannot be located; otherwise whatever Sm2KeyOfCertificate
// finds in those fields.
std::optional<sm::Sm2PublicKey> Sm2KeyOf(std::span<const uint8_t> certificate) {
    auto fields = sm::LocateCertFields(certificate);
    if (!fields) return std::nullopt;
    return sm::Sm2KeyOfCertificate(certificate, *fields);
}

// Whether the certificate's own signature (over its to-be-signed part) verifies under `issuer`,
// with the signer digest of the issuer's key or over the plain SM3 digest.
bool Sm2CertificateSignedBy(std::span<const uint8_t> certificate, const sm::Sm2PublicKey& issuer) {
    Bytes toBeSigned, signatureValue;
    int bits = 0;
    // Any decoder result other than 0 counts as unreadable, and an unreadable certificate counts
    // as not signed by the issuer.
    if (der::BerDecoder(certificate).get("{$xB", {&toBeSigned, &signatureValue, &bits}) != 0) {
        return false;
    }
    auto signature = sm::Sm2SignatureFromDer(signatureValue);
    return signature && sm::Sm2VerifyWithFallback(toBeSigned, *signature, issuer);
}

Result<PackageCertificates> VerifySm2Package(const SignedDataParts& parts,
                                             std::optional<std::span<const uint8_t>> detachedText,
                                             std::string_view issuerCert) {
    std::span<const uint8_t> text;
    if (detachedText) {
        // Unlike the RSA path, a detached check of a package with content is refused as not
        // SignedData.
        if (parts.content) return {err::kNotSignedData, "checked as detached but carries content"};
        text = *detachedText;
    } else if (parts.content) {
        text = *parts.content;
    }
    const size_t algorithmArcs = parts.signatureAlgorithm.size();
    // Arc counts are checked before values, so a malformed identifier is reported as not
    // SignedData while a well-formed but different digest is reported as unsupported.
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
    auto certs = PackageSigner(parts);
    if (!certs.ok()) return certs.failure();
    const crypt::Certificate& cert = certs->signer;

    // Key, signature and attribute match are all worked out before deciding; the reply then names
    // the first failure in the order key, signature encoding, attributes, verification.
    auto key = Sm2KeyOf(cert.der());
    auto signature = sm::Sm2SignatureFromDer(parts.encryptedDigest);
    Bytes attributeSet;
    const bool attributesMatch = SignedOctets(parts, text, std::string(oid::kSm3), attributeSet);
    std::span<const uint8_t> covered = parts.signedAttributes ? attributeSet : text;
    if (!key || !signature || !attributesMatch ||
        !sm::Sm2VerifyWithFallback(covered, *signature, *key)) {
        return {err::kSm2SignatureRefused, !key         ? "the signer has no SM2 key"
                                           : !signature ? "the SM2 signature cannot be read"
                                           : !attributesMatch
                                               ? "the signed attributes do not match the content"
                                               : "the SM2 signature does not verify"};
    }

    // An empty issuerCert skips this step. A given one must decode as Base64 DER and carry an SM2
    // key that signed the signer's certificate, and the signer must be within its validity, before
    // the chain is built.
    if (!issuerCert.empty()) {
        auto issuerDer = Base64Decode(issuerCert);
        if (!issuerDer.ok()) return issuerDer.failure();
        auto issuer = crypt::Certificate::FromDer(*issuerDer);
        if (!issuer.ok())
            return crypt::AsServiceFailure(err::kNoCertificate, "issuer", issuer.failure());
        auto issuerKey = Sm2KeyOf(issuer->der());
        if (!issuerKey || !Sm2CertificateSignedBy(cert.der(), *issuerKey)) {
            return {err::kNotIssuedBy, "the signer is not signed by the given issuer"};
        }
        // A nonzero result counts as outside validity; CheckCertChain checks validity again along
        // the whole chain.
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

// The signer must be found and parse; every carried certificate that fails to parse is dropped
// without error, so `carried` holds only those the platform accepts.
Result<PackageCertificates> PackageSigner(const cms::SignedDataParts& parts) {
    auto found = cms::FindSignerCertificate(parts);
    if (!found) return {err::kNoCertificate, "no certificate of the package matches the signer"};
    auto signer = crypt::Certificate::FromDer(*found);
    if (!signer.ok())
        return crypt::AsServiceFailure(err::kNoCertificate, "signer", signer.failure());
    PackageCertificates out{std::move(signer).value(), {}};
    for (std::span<const uint8_t> certificate : parts.certificates) {
        auto cert = crypt::Certificate::FromDer(certificate);
        if (cert.ok()) out.carried.push_back(std::move(cert).value());
    }
    return out;
}

// VerifyPackage tests this before SM2, so an algorithm matching both rules takes the RSA path.
bool IsRsaPackage(const cms::SignedDataParts& parts) {
    return StartsWith(parts.signatureAlgorithm, kRsaEncryption) ||
           RsaWithDigestArc(parts.signatureAlgorithm) != 0;
}

// Checks in a fixed order, each with its own code: outer type SignedData, inner type data, no
// content in a detached check, an RSA signature algorithm, an accepted digest, then agreement with
// the digest a sha*WithRSAEncryption names. Example: signature 1.2.840.113549.1.1.11 with a SHA-1
// digest passes the first five and fails the last with kNotRsaEncryption.
Result<std::string> CheckRsaPackageForm(const cms::SignedDataParts& parts, bool detached) {
    if (parts.outerType != kSignedDataType) {
        return {err::kNotSignedData, "content type " + oid::DottedOid(parts.outerType)};
    }
    if (parts.innerType != kDataType) {
        return {err::kInnerNotData, "inner content type " + oid::DottedOid(parts.innerType)};
    }
    if (detached && parts.content) {
        return {err::kBadSignature, "checked as detached but carries content"};
    }
    // The signature algorithm is rsaEncryption or the sha*WithRSAEncryption of the digest
    // (RFC 3370, RFC 5754).
    const int withDigest = RsaWithDigestArc(parts.signatureAlgorithm);
    if (parts.signatureAlgorithm != kRsaEncryption && withDigest == 0) {
        return {err::kNotRsaEncryption,
                "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    }
    std::string digestOid = oid::DottedOid(parts.digestAlgorithm);
    // Six arcs fit the MD5 and SHA-1 identifiers and nine the SHA-256 one; the dotted text must
    // also be one of those three.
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
    return digestOid;
}

namespace {

// The expanded octets of a package in its gzip form; nullopt for any other package, which is
// used as it stands (and left for the parse to refuse), except a stream that would expand past
// the limit: that is refused as `undecodable`.
Result<std::optional<Bytes>> ExpandGzipForm(std::span<const uint8_t> octets,
                                            ErrorCode undecodable) {
    // Any other package would only be copied.
    if (!IsGzipMember(octets)) return std::optional<Bytes>();
    GzipResult expanded = GzipUncompress(octets);
    if (expanded.ok()) return std::optional<Bytes>(std::move(expanded).value());
    // Lack of memory is reported as such, not as `undecodable`, since it says nothing about the
    // package.
    if (expanded.code() == kGzipNoMemory)
        return {err::kNoMemory, "no memory to expand the package"};
    if (expanded.code() == kGzipTooLarge) {
        return {undecodable, "gzip form refused: expanded size over the limit of " +
                                 std::to_string(kGzipExpansionLimit) + " octets"};
    }
    // Any other gzip failure falls back to the raw octets, which ReadSignedData then parses or
    // refuses.
    return std::optional<Bytes>();
}

}  // namespace

Result<std::vector<uint8_t>> DecodeSignedPackage(std::string_view text, ErrorCode undecodable) {
    auto octets = Base64DecodeEitherAlphabet(text);
    if (!octets.ok()) return octets.failure();
    // Example: decoded octets that begin a gzip member give the expanded package; any others are
    // returned as decoded, moved rather than copied.
    auto expanded = ExpandGzipForm(*octets, undecodable);
    if (!expanded.ok()) return expanded.failure();
    if (*expanded) return std::move(**expanded);
    return std::move(octets).value();
}

Result<VerifiedSignature> VerifyMessageCapi(std::string_view signedMsg, bool attached,
                                            std::span<const uint8_t> text) {
    auto package = DecodeSignedPackage(signedMsg, err::kPackageUnrecognised);
    if (!package.ok()) return package.failure();
    // A detached check needs a non-empty text; an attached one ignores `text`.
    if (!attached && text.empty()) return {err::kGeneral, "no text to check a detached package"};
    auto verified = attached ? crypt::VerifyAttachedMessage(*package)
                             : crypt::VerifyDetachedMessage(*package, text);
    if (!verified.ok()) {
        return crypt::MapCryptFailure("verify message", verified.failure(), err::kVerifyFailed);
    }
    // The platform has verified the signature; the chain check adds the service's own chain rules,
    // with the message's certificates as intermediates.
    if (Status chain = CheckCertChain(verified->signer, verified->certificates); !chain.ok()) {
        return chain.failure();
    }
    auto signer = ReadCertSubjectInfo(verified->signer);
    if (!signer.ok()) return signer.failure();
    VerifiedSignature result;
    result.signer = std::move(signer).value();
    // Only an attached package returns content.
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
    if (!cms::ReadSignedData(package, parts)) {
        return {err::kUndecodable, "not a SignedData the parse can read"};
    }
    // This failure stands when the algorithm is neither RSA nor starts with SM2's arcs, so an
    // unknown algorithm is refused without any key work.
    Result<PackageCertificates> certs = Failure<ErrorCode>{
        err::kNeitherRsaNorSm2, "signature algorithm " + oid::DottedOid(parts.signatureAlgorithm)};
    if (IsRsaPackage(parts)) {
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
    // A detached check returns no content, and neither does a package that carries none.
    if (detachedText || !parts.content) return result;
    const std::span<const uint8_t> content = *parts.content;
    // Content the parse assembled into `joinedContent` (its start is that buffer's start) is moved
    // out as it stands.
    if (!parts.joinedContent.empty() && content.data() == parts.joinedContent.data()) {
        result.content = std::move(parts.joinedContent);
    } else if (owned != nullptr && !owned->empty() && content.data() >= owned->data() &&
               content.data() + content.size() <= owned->data() + owned->size()) {
        // Content lying wholly inside `owned` is shifted to its front and the buffer shrunk,
        // reusing the package's allocation; memmove because the ranges can overlap. Example: a
        // 1000-octet package with content at offsets 200 to 899 becomes a 700-octet buffer.
        // Afterwards `package` and the spans in `parts` no longer show the package, so nothing may
        // read them past this point.
        std::memmove(owned->data(), content.data(), content.size());
        owned->resize(content.size());
        result.content = std::move(*owned);
    } else if (place.inText) {
        // The span points into the caller's text, which must stay alive and unchanged while the
        // content is read.
        result.contentInText = content;
    } else {
        // Otherwise the content is copied, because the package octets belong to the caller.
        result.content = Bytes(content.begin(), content.end());
    }
    return result;
}

}  // namespace

Result<VerifiedSignature> VerifySignedDataOctets(
    std::span<const uint8_t> package, std::optional<std::span<const uint8_t>> detachedText,
    std::string_view issuerCert) {
    // No buffer is offered, so content that is not joined is copied.
    return VerifyPackage(package, {}, detachedText, issuerCert);
}

Result<VerifiedSignature> VerifySignedData(std::string_view signedMsg,
                                           std::optional<std::span<const uint8_t>> detachedText,
                                           std::string_view issuerCert) {
    auto package = DecodeSignedPackage(signedMsg, err::kUndecodable);
    if (!package.ok()) return package.failure();
    // The decoded octets live here and are offered as `owned`, so carried content reuses their
    // buffer instead of a second copy.
    Bytes octets = std::move(package).value();
    return VerifyPackage(octets, {&octets, false}, detachedText, issuerCert);
}

Result<VerifiedSignature> VerifySignedDataInPlace(std::span<char> text,
                                                  std::string_view issuerCert) {
    // Decodes into the front of `text` itself; `size` is the decoded length, and the octets after
    // it are no longer meaningful Base64.
    auto size = Base64DecodeInPlace(text);
    if (!size.ok()) return size.failure();
    const std::span<const uint8_t> octets = AsOctets({text.data(), *size});
    auto expanded = ExpandGzipForm(octets, err::kUndecodable);
    if (!expanded.ok()) return expanded.failure();
    if (*expanded) {
        Bytes package = std::move(**expanded);
        // The expanded package is a buffer of its own, offered as `owned`, so the result no longer
        // refers to the caller's text.
        return VerifyPackage(package, {&package, false}, std::nullopt, issuerCert);
    }
    // Without gzip the package is the decoded front of the caller's text, so the content comes
    // back as a span into it (`contentInText`) rather than a copy.
    return VerifyPackage(octets, {nullptr, true}, std::nullopt, issuerCert);
}

}  // namespace quilmark::cms
