#include "service/certstore/form_file_endpoints.h"

#include <new>

#include "service/certstore/envelope_endpoints.h"
#include "service/certstore/form_files.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/pkcs7_verification_endpoints.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/operation/request_params.h"

namespace quilmark {

namespace {

// "PortGrade" of the form signature and its check must be 2.
void RequireGradeTwo(const CWebOperateQuilmark& op) {
    if (PortGrade(op) != 2) throw OperationFailure(err::kBadIndex, "form files need grade 2");
}

// Packs "PlainText" in place, then runs `plain` on the request.
void PackThen(CWebOperateQuilmark& op, void (*plain)(CWebOperateQuilmark&)) {
    bool packed = false;
    op.Guarded([&] {
        try {
            std::vector<uint8_t> octets =
                ValueOrThrow(certstore::PackFormRequest(RequiredText(op, "PlainText")));
            op.ReplaceParam("PlainText", std::string(octets.begin(), octets.end()));
            packed = true;
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory, "no memory for the form data");
        }
    });
    if (packed) plain(op);
}

// Runs `open`, then unpacks the content it answered into the cache folder.
void OpenThenUnpack(CWebOperateQuilmark& op, void (*open)(CWebOperateQuilmark&)) {
    open(op);
    if (op.GetReplyMember("errorCode") != "0") return;
    std::string content = PercentDecodeTwice(op.GetReplyMember("PlainText"));
    std::string signer = op.GetReplyMember("SigncertDN");
    std::string recipient = op.GetReplyMember("EncryptcertDN");
    op.ClearReply();
    op.Guarded([&] {
        try {
            certstore::FormPackage package =
                ValueOrThrow(certstore::UnpackIntoCache(AsOctets(content), op.cacheDir));
            op.SetRawReply(certstore::UnpackingReply(package, signer, recipient));
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory, "no memory for the form data");
        }
    });
}

}  // namespace

void OperateFormFileSign(CWebOperateQuilmark& op) {
    bool gradeTwo = false;
    op.Guarded([&] {
        RequireParams(op, {"PlainText", "PortGrade", "CertIndex", "DigestArithmetic"});
        RequireGradeTwo(op);
        gradeTwo = true;
    });
    if (gradeTwo) PackThen(op, OperateAttachedSign);
}

void OperateFormFileEncryptedEnvelop(CWebOperateQuilmark& op) {
    PackThen(op, OperateEncryptedEnvelop);
}

void OperateFormFileEncryptedSignEnvelop(CWebOperateQuilmark& op) {
    PackThen(op, OperateEncryptedSignEnvelop);
}

void OperateFormFileVerify(CWebOperateQuilmark& op) {
    bool gradeTwo = false;
    op.Guarded([&] {
        RequireParams(op, {"signedMsg", "PortGrade"});
        RequireGradeTwo(op);
        gradeTwo = true;
    });
    if (gradeTwo) OpenThenUnpack(op, OperateAttachedVerify);
}

void OperateFormFileDecryptedEnvelop(CWebOperateQuilmark& op) {
    OpenThenUnpack(op, OperateDecryptEnvelop);
}

void OperateFormFileDecryptedSignEnvelop(CWebOperateQuilmark& op) {
    OpenThenUnpack(op, OperateDecryptSignEnvelop);
}

void OperateFormFileGetFile(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        RequireParams(op, {"FileName", "FilePathName"});
        // The outcome of the move is not reported; a failed move leaves the file in the cache.
        certstore::MoveCachedFile(op.cacheDir, op.GetParam("FileName"),
                                  op.GetParam("FilePathName"));
        op.SetReplyMember("errorCode", "0");
    });
}

}  // namespace quilmark
