#pragma once
// Digital envelopes (PKCS #7 EnvelopedData) for one recipient certificate, opened with a key of
// the user's personal store, also with a signed content inside that is verified on opening.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/cms/cert_subject_info.h"
#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certstore {

// Standard Base64 of the EnvelopedData of `content` for `recipient`, the content cipher named
// by its object identifier: -20033 for one that is refused, -20022 for other failures.
Result<std::string> EncryptForCertificate(const platform::crypt::Certificate& recipient,
                                          std::string_view cipherOid,
                                          std::span<const uint8_t> content);

struct OpenedEnvelope {
    std::vector<uint8_t> content;
    cms::CertSubjectInfo recipient;
};

// Opens standard Base64 of an EnvelopedData with the key of a certificate of the MY store:
// -20002 not Base64, -20018 the store cannot be opened, -20015 no certificate of the store
// with a key is a recipient, -20007 not a message, -20033 a refused algorithm, -20023 other.
Result<OpenedEnvelope> DecryptWithPersonalStore(std::string_view base64Envelope);

struct OpenedSignedEnvelope {
    std::vector<uint8_t> content;
    cms::CertSubjectInfo signer;
    cms::CertSubjectInfo recipient;
};

// Opens the envelope as DecryptWithPersonalStore does and verifies the attached SignedData
// inside: an RSA one through the message functions, followed by the signer's chain check; one
// of the service's SM2 form by the service's own SM2 check.
Result<OpenedSignedEnvelope> DecryptAndVerify(std::string_view base64Envelope);

// The recipient's subject name in UTF-8, from its UTF-16 form.
std::string RecipientSubjectUtf8(const cms::CertSubjectInfo& recipient);

// Whether a listed certificate may take part in a sign-and-encrypt envelope: an SM2 one always;
// an RSA one needs key-provider information (-20015) and to be listed from "MY" (-20084; -20085
// when the entry has no store text). -20084 below 0, -20083 when the key type cannot be read.
Status CheckEnvelopeCertificate(int32_t index, const platform::crypt::Certificate& cert);

// The attached SignedData of `text` made with the listed certificate's key: RSA with
// `digestOid` (every signing failure -20010), SM2 with SM3. Never compressed.
Result<std::vector<uint8_t>> SignForEnvelope(const platform::crypt::Certificate& signer,
                                             std::string_view digestOid,
                                             std::span<const uint8_t> text);

}  // namespace quilmark::certstore
