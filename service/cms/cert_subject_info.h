#pragma once
// The signer (or recipient) record that verification and decryption hand back: the text forms
// of a certificate's names, validity and serial, as the certificate list shows them.

#include <string>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::cms {

struct CertSubjectInfo {
    std::string subject;         // `certDN` form, 8-bit text (UTF-8 here)
    std::u16string subjectWide;  // the same name as UTF-16
    std::string issuer;          // `issuerDN` form
    std::string validBegin;      // "YYYY-MM-DD HH:MM:SSGMT"
    std::string validEnd;
    std::string certSN;  // "0123 4567 89"
};

// The record of `cert`; -20016 when a name or date cannot be written as text.
Result<CertSubjectInfo> ReadCertSubjectInfo(const platform::crypt::Certificate& cert);

}  // namespace quilmark::cms
