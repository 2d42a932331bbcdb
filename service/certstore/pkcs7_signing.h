#pragma once
// PKCS #7 SignedData over a page's text with a listed certificate, in two grades: grade 1 lets
// the message functions build the whole message; grade 2 signs through the key's own provider
// and builds the SignedData here with the DER writer, which is how SM2 keys are signed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/error_code.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_result.h"

namespace quilmark {

class CWebOperateQuilmark;

namespace certstore {

inline constexpr std::string_view kSha1Oid = "1.3.14.3.2.26";
inline constexpr std::string_view kMd5Oid = "1.2.840.113549.2.5";
inline constexpr std::string_view kSha256Oid = "2.16.840.1.101.3.4.2.1";

// The service's code for a condition of the message functions when they sign.
ErrorCode SignMessageErrorCode(crypt::CryptError error);
// Grade 1: the SignedData (no authenticated attributes, the signer's certificate included) of
// `text` made by the message functions.
ErrorCode SignMessageCapi(const crypt::Certificate& cert, std::span<const uint8_t> text,
                          std::string_view digestOid, bool detached,
                          std::vector<uint8_t>& signedData);

// The RSA signature of `text` with the certificate's key, most significant octet first.
// The digest is SHA-1, MD5 or SHA-256 by object identifier (-20033 for any other).
ErrorCode SignRsaWithKeyProvider(const crypt::Certificate& cert, std::string_view digestOid,
                                 std::span<const uint8_t> text, std::vector<uint8_t>& signature);

// The SM2 signature of `text` (the provider's SM3 hash with the default signer identity):
// 64 octets, r then s, each most significant first.
ErrorCode SignSm2WithKeyProvider(const crypt::Certificate& cert, std::span<const uint8_t> text,
                                 std::vector<uint8_t>& signature);

// A SignedData with one signer and no authenticated attributes, the content carried unless
// `detached`. RSA: the digest named by `digestOid` (-20033 for a digest other than SHA-1, MD5
// and SHA-256). SM2: SM3, with the GM/T object identifiers; `signature` is r || s.
ErrorCode BuildRsaSignedData(std::string_view digestOid, bool detached,
                             std::span<const uint8_t> text, const crypt::Certificate& cert,
                             std::span<const uint8_t> signature, std::vector<uint8_t>& signedData);
ErrorCode BuildSm2SignedData(bool detached, std::span<const uint8_t> text,
                             const crypt::Certificate& cert, std::span<const uint8_t> signature,
                             std::vector<uint8_t>& signedData);

// Grade 2 with the certificate at list position `index`: the Base64 text (standard alphabet)
// of its SignedData, in gzip form when it reaches the operation's compressThreshold.
ErrorCode SignListedCertificate(const CWebOperateQuilmark& op, bool detached,
                                std::span<const uint8_t> text, int32_t index,
                                std::string_view digestOid, std::string& base64);

}  // namespace certstore

// "/QMDetachedSign" and "/QMAttachedSign": "PortGrade" ("1" or "2"), "PlainText", "CertIndex",
// "DigestArithmetic" (object identifier) -> "signedData", web-safe Base64 of the SignedData.
void OperateDetachedSign(CWebOperateQuilmark& op);
void OperateAttachedSign(CWebOperateQuilmark& op);

}  // namespace quilmark
