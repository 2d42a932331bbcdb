#pragma once
// Base64 and digests offered to pages directly.

namespace quilmark::certstore {

class CWebOperateQuilmark;

// "/QMBase64Encode": "PlainText" -> "TextData" (web-safe Base64 of its bytes).
void OperateBase64Encode(CWebOperateQuilmark& op);
// "/QMBase64Decode": "PlainText" (web-safe or standard Base64) -> "TextData" (the bytes,
// percent-encoded twice).
void OperateBase64Decode(CWebOperateQuilmark& op);
// "/QMHashAndBase64Encode": "PlainText", "DigestArithmetic" (object identifier) -> "TextData".
void OperateHashAndBase64Encode(CWebOperateQuilmark& op);
// "/QMBigFileHash": "FilePathName" (UTF-8), "DigestArithmetic" ("SM3", "SHA1", "MD5",
// "SHA256") -> "hashData"; "hashData" is empty on failure.
void OperateBigFileHash(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore