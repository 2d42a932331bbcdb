#include "service/sm/cert_fields.h"

#include <algorithm>

#include "service/der/der_reader.h"

namespace quilmark::sm {

namespace {

using der::DerElement;
using der::DerReader;

// Where `element` stands in `certificate`, of which it is a part. Every element read here has a
// one-octet identifier, so the length octets beyond the first are the header less two.
CertField FieldOf(std::span<const uint8_t> certificate, const DerElement& element) {
    const std::span<const uint8_t> content = element.content();
    return CertField{static_cast<size_t>(content.data() - certificate.data()), content.size(),
                     element.headerLength - 2};
}

// A validity time: UTCTime or GeneralizedTime.
bool GetTime(DerReader& reader, DerElement& time) {
    return reader.GetElement(der::kUtcTime, time) || reader.GetElement(der::kGeneralizedTime, time);
}

}  // namespace

std::optional<CertFields> LocateCertFields(std::span<const uint8_t> certificate) {
    DerReader cert, tbs;
    if (!DerReader(certificate).GetAsn1(der::kSequence, cert) ||
        !cert.GetAsn1(der::kSequence, tbs)) {
        return std::nullopt;
    }
    DerElement serialNumber, signature, issuer, validity, subject, keyInfo;
    if (!tbs.SkipOptionalAsn1(der::ContextConstructed(0)) ||
        !tbs.GetElement(der::kInteger, serialNumber) ||
        !tbs.GetElement(der::kSequence, signature) || !tbs.GetElement(der::kSequence, issuer) ||
        !tbs.GetElement(der::kSequence, validity) || !tbs.GetElement(der::kSequence, subject) ||
        !tbs.GetElement(der::kSequence, keyInfo)) {
        return std::nullopt;
    }
    // issuerUniqueID, subjectUniqueID and extensions, each only when present, in this order.
    if (!tbs.SkipOptionalAsn1(der::ContextPrimitive(1)) ||
        !tbs.SkipOptionalAsn1(der::ContextPrimitive(2)) ||
        !tbs.SkipOptionalAsn1(der::ContextConstructed(3)) || !tbs.empty()) {
        return std::nullopt;
    }

    DerReader times(validity.content()), key(keyInfo.content());
    DerElement notBefore, notAfter, algorithm, publicKey;
    std::span<const uint8_t> keyBits;
    int unusedBits = 0;
    if (!GetTime(times, notBefore) || !GetTime(times, notAfter) || !times.empty() ||
        !key.GetElement(der::kSequence, algorithm) || !key.GetElement(der::kBitString, publicKey) ||
        !key.empty() || !DerReader(publicKey.whole).GetBitString(keyBits, unusedBits)) {
        return std::nullopt;
    }
    CertFields out;
    out.serialNumber = FieldOf(certificate, serialNumber);
    out.signature = FieldOf(certificate, signature);
    out.issuer = FieldOf(certificate, issuer);
    out.subject = FieldOf(certificate, subject);
    out.notBefore = FieldOf(certificate, notBefore);
    out.notAfter = FieldOf(certificate, notAfter);
    out.publicKeyAlgorithm = FieldOf(certificate, algorithm);
    out.subjectPublicKey = FieldOf(certificate, publicKey);
    return out;
}

std::optional<Sm2PublicKey> Sm2KeyOfCertificate(std::span<const uint8_t> certificate,
                                                const CertFields& fields) {
    const CertField& field = fields.subjectPublicKey;
    if (field.length != 66 || field.offset > certificate.size() ||
        certificate.size() - field.offset < field.length) {
        return std::nullopt;
    }
    std::span<const uint8_t> content = field.Content(certificate);
    if (content[0] != 0x00) return std::nullopt;
    return Sm2PublicKeyFromPoint(content.subspan(1));
}

}  // namespace quilmark::sm