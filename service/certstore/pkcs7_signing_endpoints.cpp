/*
 * Serves the detached and attached sign requests. Each one reads the page's text, the digest
 * identifier, the list index and the grade. Grade 1 opens a certificate handle at that index and
 * Base64-encodes the raw SignedData. Any other grade number goes to the grade 2 signer, which
 * returns Base64 itself. The reply carries web-safe Base64 and errorCode "0".
 */
#include "service/certstore/pkcs7_signing_endpoints.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/octets.h"
#include "service/operation/request_params.h"

namespace quilmark::certstore {

namespace {

void OperateSign(CWebOperateQuilmark& op, bool detached) {
    operation::RequireParams(op, {"PortGrade", "PlainText", "CertIndex", "DigestArithmetic"});
    std::string_view text = operation::RequiredView(op, "PlainText");
    std::string digestOid = operation::RequiredText(op, "DigestArithmetic");
    int32_t index = operation::ListIndexParam(op, "CertIndex");
    int gradeNumber = operation::PortGrade(op);

    std::string base64;
    if (gradeNumber == 1) {
        certstore::CertHandle handle(index, "");
        if (Status opened = handle.Open(); !opened.ok()) {
            // When the open fails, detached signing reports the handle's own code, while attached
            // signing reports err::kCertNotOpenedForSigning; both keep the handle's detail.
            throw OperationFailure(detached ? opened.code() : err::kCertNotOpenedForSigning,
                                   opened.detail());
        }
        handle.NoteKeyUse();
        base64 = Base64Encode(ValueOrThrow(
            certstore::SignMessageCapi(handle.certificate(), AsOctets(text), digestOid, detached)));
    } else {
        base64 = ValueOrThrow(certstore::SignListedCertificate(op.compressThreshold, detached,
                                                               AsOctets(text), index, digestOid));
    }
    certlist::ReleaseListIfNotCached();
    // Both grades yield standard-alphabet Base64, converted to the web-safe form only here.
    ToWebSafeBase64(base64);
    op.SetReplyMember("signedData", std::move(base64));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace

void OperateDetachedSign(CWebOperateQuilmark& op) {
    OperateSign(op, true);
}

void OperateAttachedSign(CWebOperateQuilmark& op) {
    OperateSign(op, false);
}

}  // namespace quilmark::certstore
