#pragma once
// The endpoints that sign a page's text with a listed certificate.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMDetachedSign" and "/QMAttachedSign": "PortGrade" ("1" or "2"), "PlainText", "CertIndex",
// "DigestArithmetic" (object identifier) -> "signedData", web-safe Base64 of the SignedData.
void OperateDetachedSign(CWebOperateQuilmark& op);
void OperateAttachedSign(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore