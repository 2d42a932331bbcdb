#pragma once
// The endpoints that check a page's PKCS #7 SignedData.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMDetachedVerify": "PortGrade", "signedMsg", "PlainText", "SM2IssuerCert" (optional, grade
// 2) -> "errorCode".
void OperateDetachedVerify(CWebOperateQuilmark& op);
// "/QMAttachedVerify": "PortGrade", "signedMsg", "SM2IssuerCert" (optional, grade 2) ->
// "PlainText" (when carried) and "SigncertDN", both percent-encoded twice, "errorCode".
void OperateAttachedVerify(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore