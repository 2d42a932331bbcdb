#include "service/certstore/big_file_endpoints.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/big_file_signing.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;
using operation::RequiredText;

namespace {

std::string FileSystemPath(const std::string& utf8) {
    std::optional<std::string> name = platform::FileSystemName(utf8);
    if (!name) throw OperationFailure(err::kFileNotOpened, "the path is not UTF-8");
    return *name;
}

}  // namespace

void OperateBigFileDetachedSign(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"FilePathName", "CertIndex", "DigestArithmetic"});
    std::string path = FileSystemPath(RequiredText(op, "FilePathName"));
    std::string digestOid = RequiredText(op, "DigestArithmetic");
    certstore::CertHandle handle(operation::ListIndexParam(op, "CertIndex"), "");
    if (Status opened = handle.Open(); !opened.ok()) {
        throw OperationFailure(err::kCertNotOpenedForSigning, opened.detail());
    }
    handle.NoteKeyUse();
    if (crypt::CertKeyType(handle.certificate().x509()) != crypt::KeyType::kRsa) {
        throw OperationFailure(err::kKeyTypeUnreadable, "not an RSA key");
    }
    // The certificate and its key are this request's own from here: the file is read and
    // signed while other pages' operations run.
    std::string encoded = ValueOrThrow(operation::OutsideSharedState(op, [&] {
        return certstore::SignFileDetached(handle.certificate(), digestOid, path,
                                           op.compressThreshold, [&op] { return op.ClientGone(); });
    }));
    certlist::ReleaseListIfNotCached();
    ToWebSafeBase64(encoded);
    op.SetReplyMember("signedData", std::move(encoded));
    op.SetReplyMember("errorCode", "0");
}

void OperateBigFileDetachedVerify(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"signedMsg", "FilePathName"});
    std::string signedMsg = RequiredText(op, "signedMsg");
    std::string path = FileSystemPath(RequiredText(op, "FilePathName"));
    ThrowIfFailed(
        certstore::VerifyFileDetached(signedMsg, path, [&op] { return op.ClientGone(); }));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark::certstore