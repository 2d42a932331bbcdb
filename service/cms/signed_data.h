#pragma once
// The one reader of PKCS #7 / CMS SignedData packages (RFC 2315, RFC 5652, and GM/T 0010, which
// lays out the same structure under its own content types) for every family that verifies
// them. It reads the structure and finds the signer's certificate; what a family accepts of
// the algorithms and content types, and the codes it answers, stay the family's.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quilmark::cms {

// The parts of a SignedData that verification reads, from the first SignerInfo. Spans view the
// package (or `joinedContent`), which must outlive the parts.
struct SignedDataParts {
    std::vector<int> outerType;
    std::vector<int> innerType;
    std::optional<std::span<const uint8_t>> content;  // the inner [0] OCTET STRING, when present
    std::vector<uint8_t> joinedContent;  // the content's pieces joined, when it came constructed
    std::vector<std::span<const uint8_t>> certificates;  // complete elements, in package order
    std::span<const uint8_t> signerIssuer;               // the issuer Name, complete element
    std::span<const uint8_t> signerSerial;               // the serial INTEGER's content
    std::vector<int> digestAlgorithm;
    std::optional<std::span<const uint8_t>> signedAttributes;  // the [0] element, complete
    std::vector<int> signatureAlgorithm;
    std::span<const uint8_t> encryptedDigest;
};

// Reads ContentInfo { type, [0] SignedData { version, digestAlgorithms, contentInfo,
// [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos } } and the first SignerInfo
// { version, sid, digestAlgorithm, [0] signedAttributes OPTIONAL, signatureAlgorithm,
// signature }. The package may be BER (indefinite lengths, a constructed content string), as
// RFC 5652 allows, except the signed attributes, which are signed as DER; what follows the parts
// read is not looked at. False when the package is not such a structure.
bool ReadSignedData(std::span<const uint8_t> package, SignedDataParts& parts);

// The certificate among the package's certificates with the signer's issuer Name and serial
// number (serials compare by magnitude). None when the signer is named another way (a subject
// key identifier) or no certificate matches.
std::optional<std::span<const uint8_t>> FindSignerCertificate(const SignedDataParts& parts);

// What signed attributes vouch for.
struct SignedAttributes {
    std::span<const uint8_t> messageDigest;  // the content's digest, as the signer stated it
    std::vector<uint8_t> signedOctets;       // their DER as a SET OF: what the signature covers
};

// Reads the signed attributes (RFC 5652 5.3, 11.1, 11.2): exactly one messageDigest attribute
// with exactly one OCTET STRING value, and a contentType attribute, when there is one, with
// exactly one value equal to the package's inner content type. None when the package has no
// signed attributes or they break these rules: no attribute can then be said to vouch for the
// content.
std::optional<SignedAttributes> ReadSignedAttributes(const SignedDataParts& parts);

}  // namespace quilmark::cms
