#include "service/certstore/encoding_endpoints.h"

#include "service/certstore/digest.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/octets.h"
#include "service/common/result.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"

namespace quilmark::certstore {

using operation::RequiredText;
using operation::RequiredView;

void OperateBase64Encode(CWebOperateQuilmark& op) {
    // The text may be as large as the request: read in place, and the result moved into
    // the reply.
    std::string_view text = RequiredView(op, "PlainText");
    op.SetReplyMember("TextData", WebSafeBase64Encode(AsOctets(text)));
    op.SetReplyMember("errorCode", "0");
}

void OperateBase64Decode(CWebOperateQuilmark& op) {
    // Either alphabet, read where the request holds it: the same as FromWebSafeBase64 on a
    // copy followed by Base64Decode.
    std::string_view text = RequiredView(op, "PlainText");
    std::vector<uint8_t> octets = ValueOrThrow(Base64DecodeEitherAlphabet(text));
    op.SetReplyMember("TextData",
                      PercentEncodeTwice(std::string_view(
                          reinterpret_cast<const char*>(octets.data()), octets.size())));
    op.SetReplyMember("errorCode", "0");
}

void OperateHashAndBase64Encode(CWebOperateQuilmark& op) {
    std::string_view text = RequiredView(op, "PlainText");
    std::string oid = RequiredText(op, "DigestArithmetic");
    std::string encoded = ValueOrThrow(certstore::HashMessageToBase64(oid, AsOctets(text)));
    ToWebSafeBase64(encoded);
    op.SetReplyMember("TextData", std::move(encoded));
    op.SetReplyMember("errorCode", "0");
}

void OperateBigFileHash(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        std::string path = RequiredText(op, "FilePathName");
        std::string algorithm = RequiredText(op, "DigestArithmetic");
        std::optional<std::string> name = platform::FileSystemName(path);
        if (!name) throw OperationFailure(err::kFileNotOpened, "the path is not UTF-8");
        std::vector<uint8_t> digest = ValueOrThrow(
            certstore::DigestFile(*name, algorithm, [&op] { return op.ClientGone(); }));
        op.SetReplyMember("hashData", WebSafeBase64Encode(digest));
        op.SetReplyMember("errorCode", "0");
    });
    op.SetReplyMember("hashData", "");  // kept only when the work above failed
}

}  // namespace quilmark::certstore