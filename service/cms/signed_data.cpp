/*
 * Reads a ContentInfo holding SignedData into SignedDataParts, whose spans view the caller's
 * package or the parts' own joinedContent. FindSignerCertificate and ReadSignedAttributes then
 * work only from those parts. FindSignerCertificate picks the carried certificate that matches the
 * SignerInfo's issuer and serial. ReadSignedAttributes checks the signed attributes and rebuilds
 * the octets the signature covers. ReadSignedData must run first, and the package must outlive the
 * parts.
 */
#include "service/cms/signed_data.h"

#include <algorithm>

#include "service/der/der_reader.h"

namespace quilmark::cms {

namespace {

using Arcs = std::vector<int>;

const Arcs kContentTypeAttribute = {1, 2, 840, 113549, 1, 9, 3};
const Arcs kMessageDigestAttribute = {1, 2, 840, 113549, 1, 9, 4};

// The arcs of an AlgorithmIdentifier's algorithm; its parameters are not read.
bool AlgorithmOf(der::DerReader& reader, Arcs& arcs) {
    der::DerReader algorithm;
    return reader.GetAsn1(der::kSequence, algorithm) && algorithm.GetOid(arcs);
}

// An INTEGER's content without leading zero octets: serials compare by their magnitude, so a
// signer that left out the 00 before a high first octet is still matched.
std::span<const uint8_t> SerialMagnitude(std::span<const uint8_t> content) {
    while (content.size() > 1 && content[0] == 0x00) content = content.subspan(1);
    // At least one octet is kept, so a serial of 00 stays 00. For example, 00 85 12 and 85 12 both
    // give 85 12 and so compare equal.
    return content;
}

}  // namespace

bool ReadSignedData(std::span<const uint8_t> package, SignedDataParts& parts) {
    using der::ContextConstructed;
    using der::DerReader;
    // The package is read as BER, so indefinite lengths pass. ContentInfo's [0] is an explicit tag
    // around the SignedData SEQUENCE.
    DerReader contentInfo, explicitBody, signedData;
    if (!DerReader::Ber(package).GetAsn1(der::kSequence, contentInfo) ||
        !contentInfo.GetOid(parts.outerType) ||
        !contentInfo.GetAsn1(ContextConstructed(0), explicitBody) ||
        !explicitBody.GetAsn1(der::kSequence, signedData)) {
        return false;
    }

    // The SignedData version is read only to step past it. The same variable later takes the
    // SignerInfo version.
    uint64_t version = 0;
    DerReader inner, certificates, signerInfos;
    bool hasCertificates = false;
    // The digestAlgorithms set and any crls are skipped unread; the digest used comes from the
    // SignerInfo.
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
    // Anything after the inner type other than a [0] fails the read. So an inner SEQUENCE of a
    // type and a bare OCTET STRING is refused rather than taken as carrying no content.
    if (!inner.empty() && !hasContent) return false;
    if (hasContent) {
        std::span<const uint8_t> content;
        // A constructed content string has its pieces joined into joinedContent, and the content
        // span then views that vector.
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

    // Only the first SignerInfo is read, and any others are ignored. Its sid must be an
    // issuerAndSerialNumber SEQUENCE or a primitive [0] key identifier.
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
        // The issuer is kept as a whole element so it can be compared octet for octet. If the
        // serial cannot be read, signerSerial stays empty and no signer certificate is found.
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
        // The element is kept with its [0] tag and length; ReadSignedAttributes re-reads it and
        // replaces the tag.
        parts.signedAttributes = attributes.whole;
    }
    return AlgorithmOf(signer, parts.signatureAlgorithm) &&
           signer.GetAsn1(der::kOctetString, parts.encryptedDigest);
}

std::optional<std::span<const uint8_t>> FindSignerCertificate(const SignedDataParts& parts) {
    if (parts.signerIssuer.empty() || parts.signerSerial.empty()) return std::nullopt;
    for (std::span<const uint8_t> certificate : parts.certificates) {
        der::DerReader cert, tbs;
        std::span<const uint8_t> serial, issuerName;
        // A certificate whose TBSCertificate cannot be read this far is passed over rather than
        // failing the search.
        if (!der::DerReader(certificate).GetAsn1(der::kSequence, cert) ||
            !cert.GetAsn1(der::kSequence, tbs) ||
            !tbs.SkipOptionalAsn1(der::ContextConstructed(0)) ||
            !tbs.GetAsn1(der::kInteger, serial) || !tbs.SkipAsn1(der::kSequence) ||
            !tbs.GetElement(der::kSequence, issuerName)) {
            continue;
        }
        // Issuer Names must match as exact DER octets, so the same name encoded with another
        // string type does not match.
        if (std::ranges::equal(SerialMagnitude(serial), SerialMagnitude(parts.signerSerial)) &&
            std::ranges::equal(issuerName, parts.signerIssuer)) {
            return certificate;
        }
    }
    return std::nullopt;
}

std::optional<SignedAttributes> ReadSignedAttributes(const SignedDataParts& parts) {
    if (!parts.signedAttributes) return std::nullopt;
    der::DerReader attributes;
    if (!der::DerReader(*parts.signedAttributes).GetAsn1(der::ContextConstructed(0), attributes)) {
        return std::nullopt;
    }
    std::optional<std::span<const uint8_t>> messageDigest;
    while (!attributes.empty()) {
        der::DerReader attribute, values;
        Arcs type;
        if (!attributes.GetAsn1(der::kSequence, attribute) || !attribute.GetOid(type) ||
            !attribute.GetAsn1(der::kSet, values) || !attribute.empty()) {
            return std::nullopt;
        }
        if (type == kMessageDigestAttribute) {
            std::span<const uint8_t> value;
            // A second messageDigest attribute, or a value set that is not exactly one OCTET
            // STRING, voids the whole attribute set. Attributes of other types are skipped.
            if (messageDigest || !values.GetAsn1(der::kOctetString, value) || !values.empty()) {
                return std::nullopt;
            }
            messageDigest = value;
        } else if (type == kContentTypeAttribute) {
            Arcs contentType;
            if (!values.GetOid(contentType) || !values.empty() || contentType != parts.innerType) {
                return std::nullopt;
            }
        }
    }
    if (!messageDigest) return std::nullopt;
    SignedAttributes out{*messageDigest,
                         {parts.signedAttributes->begin(), parts.signedAttributes->end()}};
    // The signature covers the attributes under the SET OF tag, not the [0] tag they travel under.
    // For example, A0 82 01 0C … becomes 31 82 01 0C …, with the length octets unchanged.
    out.signedOctets[0] = 0x31;  // SET OF, universal and constructed
    return out;
}

}  // namespace quilmark::cms
