#pragma once
// The signer (or recipient) record that verification and decryption hand back: the text forms
// of a certificate's names, validity and serial, as the certificate list shows them.

#include <string>

#include "service/common/error_code.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certstore {

struct CertSubjectInfo {
    std::string subject;         // `certDN` form, 8-bit text (UTF-8 here)
    std::u16string subjectWide;  // the same name as UTF-16
    std::string issuer;          // `issuerDN` form
    std::string validBegin;      // "YYYY-MM-DD HH:MM:SSGMT"
    std::string validEnd;
    std::string certSN;  // "0123 4567 89"
};

// Fills `info` from `cert`; -20016 when a name or date cannot be written as text (`info` is
// then left as it was).
ErrorCode FillCertSubjectInfo(const crypt::Certificate& cert, CertSubjectInfo& info);

}  // namespace quilmark::certstore
