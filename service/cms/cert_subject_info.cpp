/*
 * Reads a certificate's subject, issuer, validity dates and serial through OpenSSL and writes them
 * as the text forms of CertSubjectInfo.
 */
#include "service/cms/cert_subject_info.h"

#include "service/platform/crypt/cert_text.h"

namespace quilmark::cms {

namespace crypt = platform::crypt;

Result<CertSubjectInfo> ReadCertSubjectInfo(const crypt::Certificate& cert) {
    X509* x509 = cert.x509();
    const X509_NAME* subject = X509_get_subject_name(x509);
    const X509_NAME* issuer = X509_get_issuer_name(x509);
    if (subject == nullptr || issuer == nullptr) {
        return {err::kCertTextFailed, "the certificate has no subject or issuer"};
    }
    // Names and both dates are checked before the record is built, so a failure returns no partly
    // filled record.
    auto begin = crypt::TimeText(X509_get0_notBefore(x509));
    auto end = crypt::TimeText(X509_get0_notAfter(x509));
    if (!begin || !end) return {err::kCertTextFailed, "a validity date cannot be read"};

    CertSubjectInfo filled;
    filled.subjectWide = crypt::NameToString(subject);
    // The UTF-8 subject is converted from the UTF-16 form, so the two fields name the same thing.
    filled.subject = crypt::Utf16ToUtf8(filled.subjectWide);
    filled.issuer = crypt::NameToUtf8(issuer);
    filled.validBegin = std::move(*begin);
    filled.validEnd = std::move(*end);
    filled.certSN = crypt::SerialText(x509);
    return filled;
}

}  // namespace quilmark::cms
