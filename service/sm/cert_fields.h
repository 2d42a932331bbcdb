#pragma once
// A reader over a DER certificate that finds the issuer, the serial number and the
// public key without a full X.509 parse. Certificates come from pages and keys, so every
// position it reports lies inside the certificate it was given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "service/sm/sm2.h"

namespace quilmark::sm {

// One element of the certificate: where its content starts (from the start of the
// certificate), how long the content is, and how many length octets follow the first one.
struct CertField {
    size_t offset = 0;
    size_t length = 0;
    size_t extraLengthOctets = 0;

    // The content, and the whole element with its one identifier octet and length octets.
    std::span<const uint8_t> Content(std::span<const uint8_t> certificate) const {
        return certificate.subspan(offset, length);
    }
    std::span<const uint8_t> Element(std::span<const uint8_t> certificate) const {
        return certificate.subspan(offset - 2 - extraLengthOctets, length + 2 + extraLengthOctets);
    }
};

struct CertFields {
    CertField serialNumber;
    CertField signature;
    CertField issuer;
    CertField notBefore;
    CertField notAfter;
    CertField subject;
    CertField publicKeyAlgorithm;
    CertField subjectPublicKey;
};

// The fields of `certificate`, or nothing when it is not a strict DER Certificate: the elements
// of TBSCertificate, Validity and SubjectPublicKeyInfo, each with its own tag, nesting inside
// one another and inside the certificate. What follows TBSCertificate is not read.
std::optional<CertFields> LocateCertFields(std::span<const uint8_t> certificate);

// X and Y of an SM2 subjectPublicKey (content 00 04 X Y); nothing for any other key.
std::optional<Sm2PublicKey> Sm2KeyOfCertificate(std::span<const uint8_t> certificate,
                                                const CertFields& fields);

}  // namespace quilmark::sm