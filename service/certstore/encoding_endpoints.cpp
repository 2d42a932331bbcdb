#include "service/certstore/encoding_endpoints.h"

#include "service/certstore/digest.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/crypt_message.h"

namespace quilmark {

int32_t WindowsGrade() {
    return 1;
}

ErrorCode SelectAesProvider(int32_t grade, std::string& providerName) {
    switch (grade) {
        case 1:
            providerName = "Microsoft Enhanced RSA and AES Cryptographic Provider";
            return err::kOk;
        case 0:
            providerName = "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)";
            return err::kOk;
        case -1:
            return err::kUnsupportedDigest;
        default:
            return err::kNoWindowsVersion;
    }
}

ErrorCode HashMessageToBase64(std::string_view digestOid, std::span<const uint8_t> content,
                              std::string& base64) {
    if (digestOid == "2.16.840.1.101.3.4.2.1") {
        std::string provider;
        if (ErrorCode code = SelectAesProvider(WindowsGrade(), provider)) return code;
    }
    auto digest = crypt::HashMessage(digestOid, content);
    if (!digest) return err::kHashMessageFailed;
    base64 = certstore::Base64Encode(*digest);
    return err::kOk;
}

void OperateBase64Encode(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        // The text may be as large as the request: read in place, and the result moved into
        // the reply.
        std::string_view text = RequiredView(op, "PlainText");
        std::string encoded = certstore::Base64Encode(AsOctets(text));
        certstore::ToWebSafeBase64(encoded);
        op.SetReplyMember("TextData", std::move(encoded));
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateBase64Decode(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        std::string text = RequiredText(op, "PlainText");
        certstore::FromWebSafeBase64(text);
        std::vector<uint8_t> octets;
        ThrowIfFailed(certstore::Base64Decode(text, octets));
        op.SetReplyMember("TextData",
                          PercentEncodeTwice(std::string_view(
                              reinterpret_cast<const char*>(octets.data()), octets.size())));
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateHashAndBase64Encode(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        std::string text = RequiredText(op, "PlainText");
        std::string oid = RequiredText(op, "DigestArithmetic");
        std::string encoded;
        ThrowIfFailed(HashMessageToBase64(oid, AsOctets(text), encoded));
        certstore::ToWebSafeBase64(encoded);
        op.SetReplyMember("TextData", encoded);
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateBigFileHash(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        std::string path = RequiredText(op, "FilePathName");
        std::string algorithm = RequiredText(op, "DigestArithmetic");
        std::string ansiPath;
        if (!Utf8ToAnsi(path, ansiPath)) throw OperationFailure(err::kFileNotOpened);
        std::vector<uint8_t> digest;
        ThrowIfFailed(certstore::DigestFile(ansiPath, algorithm, digest));
        std::string encoded = certstore::Base64Encode(digest);
        certstore::ToWebSafeBase64(encoded);
        op.SetReplyMember("hashData", encoded);
        op.SetReplyMember("errorCode", "0");
    });
    op.SetReplyMember("hashData", "");  // kept only when the work above failed
}

}  // namespace quilmark
