#pragma once
// Base64 and digests offered to pages directly, and the choice of the RSA-and-AES provider.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "service/common/error_code.h"

namespace quilmark {

class CWebOperateQuilmark;

// The class of the running system: 1 for a system with the AES provider (always so here),
// 0 for its prototype form, -1 without SHA-256 support, -2 when the version cannot be read.
int32_t WindowsGrade();

// The provider for SHA-256 work under `grade`; -20033 for grade -1, -20058 for grade -2.
ErrorCode SelectAesProvider(int32_t grade, std::string& providerName);

// The Base64 text of the digest of `content` under the digest named by its object identifier;
// -20023 when the digest is refused (an identifier that names no digest).
ErrorCode HashMessageToBase64(std::string_view digestOid, std::span<const uint8_t> content,
                              std::string& base64);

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

}  // namespace quilmark
