#pragma once
// Verification of the PKCS #7 SignedData texts that pages hand in: through the message
// functions of the certificate layer (grade 1) or by the service's own parse of the SignedData
// with RSA checked through a provider and SM2 with the service's SM2 routines (grade 2). Both
// accept the SignedData in its gzip form.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "service/cms/cert_subject_info.h"
#include "service/cms/signed_data.h"
#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::cms {

struct VerifiedSignature {
    // The content the SignedData carried, when it was checked as attached and carried one.
    std::optional<std::vector<uint8_t>> content;
    // VerifySignedDataInPlace only: the carried content where it stands in the caller's text,
    // when it was not copied into `content`.
    std::optional<std::span<const uint8_t>> contentInText;
    CertSubjectInfo signer;
    // The signer certificate's DER octets (the package's first certificate); grade 2 only.
    std::vector<uint8_t> signerCertificate;
};

// The octets of Base64 text (either alphabet) of a SignedData or of its gzip form, expanded.
// A text that does not expand is used as it stands (and left for the parse to refuse), except a
// stream that would expand past the limit: that is refused as `undecodable`.
Result<std::vector<uint8_t>> DecodeSignedPackage(std::string_view text, ErrorCode undecodable);

// Grade 1. `signedMsg` is Base64 (standard or web-safe) of the SignedData or of its gzip form.
// Attached: the carried content is checked and returned; detached: `text` is the signed text
// (-20001 when empty). The signer certificate comes from the message and its chain is checked.
Result<VerifiedSignature> VerifyMessageCapi(std::string_view signedMsg, bool attached,
                                            std::span<const uint8_t> text);

// Grade 2 over the Base64 text (standard or web-safe). `detachedText` is the signed text, or
// nullopt to check the carried content. `issuerCert`, when not empty, is standard Base64 of the
// certificate that is to have issued an SM2 signer's certificate.
Result<VerifiedSignature> VerifySignedData(std::string_view signedMsg,
                                           std::optional<std::span<const uint8_t>> detachedText,
                                           std::string_view issuerCert);

// Grade 2 of an attached package over Base64 text (either alphabet) that the caller owns and
// gives up: the text is decoded where it stands, and a carried content that stands in it is
// handed out as `contentInText` instead of being copied. A package as large as the request then
// needs no second buffer.
Result<VerifiedSignature> VerifySignedDataInPlace(std::span<char> text,
                                                  std::string_view issuerCert);

// Grade 2 over the SignedData octets (already Base64-decoded and expanded).
Result<VerifiedSignature> VerifySignedDataOctets(
    std::span<const uint8_t> package, std::optional<std::span<const uint8_t>> detachedText,
    std::string_view issuerCert);

// The signer's certificate, found by the issuer and serial number its SignerInfo names (-20035
// when no certificate of the package matches or it cannot be read), and every certificate the
// package carries, as candidates for the issuers of the signer's chain.
struct PackageCertificates {
    platform::crypt::Certificate signer;
    std::vector<platform::crypt::Certificate> carried;
};
Result<PackageCertificates> PackageSigner(const cms::SignedDataParts& parts);

// Whether the package is signed with RSA: rsaEncryption or a sha*WithRSAEncryption identifier.
bool IsRsaPackage(const cms::SignedDataParts& parts);

// The form every RSA package must have, checked in this order: -20038 the outer content type is
// not SignedData, -20039 the inner one not data, -20010 a package checked as `detached` carries
// content, -20040 the signature algorithm is neither rsaEncryption nor the sha*WithRSAEncryption
// of the digest, -20033 the digest is not MD5, SHA-1 or SHA-256. Gives the digest's dotted
// object identifier.
Result<std::string> CheckRsaPackageForm(const cms::SignedDataParts& parts, bool detached);

}  // namespace quilmark::cms
