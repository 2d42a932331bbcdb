#pragma once
// The endpoints of bare signatures and of signatures over a page's digest value.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMRawSign": "PlainText", "CertIndex", "DigestArithmetic" -> "signedData", web-safe Base64
// of the bare RSA signature ("signedData" empty on failure).
void OperateRawSign(CWebOperateQuilmark& op);
// "/QMRawVerify": "PlainText", "CertIndex", "signedMsg", "DigestArithmetic" -> "errorCode".
void OperateRawVerify(CWebOperateQuilmark& op);
// "/QMSignHash": "PlainText" (standard Base64 of a digest value), "CertIndex",
// "DigestArithmetic" -> "signedData", web-safe Base64 of a detached RSA SignedData.
void OperateSignHash(CWebOperateQuilmark& op);
// "/QMVerifyHash": "signedMsg" (a detached RSA SignedData), "PlainText" (standard Base64 of the
// digest value) -> "errorCode".
void OperateVerifyHash(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore