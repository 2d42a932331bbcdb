// LocateCertFields over arbitrary octets: every field it reports lies inside the input.

#include <cstddef>
#include <cstdint>

#include "service/sm/cert_fields.h"

using namespace quilmark::sm;

namespace {

void CheckInside(const CertField& field, size_t size) {
    if (field.offset < 2 + field.extraLengthOctets || field.offset > size ||
        field.length > size - field.offset) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> certificate(data, size);
    auto fields = LocateCertFields(certificate);
    if (!fields) return 0;
    for (const CertField* field : {&fields->serialNumber, &fields->signature, &fields->issuer,
                                   &fields->notBefore, &fields->notAfter, &fields->subject,
                                   &fields->publicKeyAlgorithm, &fields->subjectPublicKey}) {
        CheckInside(*field, size);
        volatile uint8_t sink = 0;
        for (uint8_t octet : field->Element(certificate)) sink = sink ^ octet;
        (void)sink;
    }
    if (auto key = Sm2KeyOfCertificate(certificate, *fields)) {
        (void)key;
    }
    return 0;
}
