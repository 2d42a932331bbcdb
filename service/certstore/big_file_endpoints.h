#pragma once
// The endpoints that sign a large file and check its signature.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMBigFileDetachedSign": "FilePathName", "CertIndex", "DigestArithmetic" -> "signedData",
// web-safe Base64 of a detached RSA SignedData over the file.
void OperateBigFileDetachedSign(CWebOperateQuilmark& op);
// "/QMBigFileDetachedVerify": "signedMsg", "FilePathName" -> "errorCode".
void OperateBigFileDetachedVerify(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore