#include "service/sm/cert_fields.h"

#include <algorithm>

namespace quilmark::usbkey {

namespace {

// A cursor over [position, end) of the certificate; every element it takes must fit.
class FieldCursor {
  public:
    FieldCursor(std::span<const uint8_t> certificate, size_t begin, size_t end)
        : cert_(certificate), position_(begin), end_(end) {}

    bool AtEnd() const { return position_ >= end_; }
    std::optional<uint8_t> PeekIdentifier() const {
        if (AtEnd()) return std::nullopt;
        return cert_[position_];
    }

    // Takes the next element (one identifier octet, its length octets, its content).
    std::optional<CertField> Take() {
        if (end_ - position_ < 2) return std::nullopt;
        size_t at = position_ + 1;
        const uint8_t first = cert_[at++];
        size_t length = first;
        size_t extra = 0;
        if (first & 0x80) {
            extra = first & 0x7F;
            if (extra == 0 || extra > 4 || end_ - at < extra) return std::nullopt;
            length = 0;
            for (size_t i = 0; i < extra; ++i) length = (length << 8) | cert_[at++];
        }
        if (end_ - at < length) return std::nullopt;
        position_ = at + length;
        return CertField{at, length, extra};
    }

    // A cursor over the content of `field`.
    FieldCursor Inside(const CertField& field) const {
        return FieldCursor(cert_, field.offset, field.offset + field.length);
    }

  private:
    std::span<const uint8_t> cert_;
    size_t position_;
    size_t end_;
};

}  // namespace

std::optional<CertFields> LocateCertFields(std::span<const uint8_t> certificate) {
    FieldCursor whole(certificate, 0, certificate.size());
    auto outer = whole.Take();
    if (!outer) return std::nullopt;
    auto tbs = whole.Inside(*outer).Take();
    if (!tbs) return std::nullopt;
    FieldCursor fields = whole.Inside(*tbs);
    if (fields.PeekIdentifier() == 0xA0 && !fields.Take()) return std::nullopt;

    auto serialNumber = fields.Take();
    auto signature = fields.Take();
    auto issuer = fields.Take();
    auto validity = fields.Take();
    auto subject = fields.Take();
    auto keyInfo = fields.Take();
    if (!serialNumber || !signature || !issuer || !validity || !subject || !keyInfo) {
        return std::nullopt;
    }
    // issuerUniqueID, subjectUniqueID and extensions, each only when present, in this order.
    for (uint8_t identifier : {uint8_t{0xA1}, uint8_t{0xA2}, uint8_t{0xA3}}) {
        if (fields.PeekIdentifier() == identifier && !fields.Take()) return std::nullopt;
    }

    FieldCursor times = whole.Inside(*validity);
    auto notBefore = times.Take();
    auto notAfter = times.Take();
    FieldCursor key = whole.Inside(*keyInfo);
    auto algorithm = key.Take();
    auto publicKey = key.Take();
    if (!notBefore || !notAfter || !algorithm || !publicKey) return std::nullopt;
    CertFields out;
    out.serialNumber = *serialNumber;
    out.signature = *signature;
    out.issuer = *issuer;
    out.subject = *subject;
    out.notBefore = *notBefore;
    out.notAfter = *notAfter;
    out.publicKeyAlgorithm = *algorithm;
    out.subjectPublicKey = *publicKey;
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

}  // namespace quilmark::usbkey
