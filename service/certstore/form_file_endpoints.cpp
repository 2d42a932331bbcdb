#include "service/certstore/form_file_endpoints.h"

#include <new>

#include "service/certlist/cert_list.h"
#include "service/certstore/envelope.h"
#include "service/certstore/envelope_endpoints.h"
#include "service/certstore/form_files.h"
#include "service/certstore/pkcs7_signing_endpoints.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/cms/pkcs7_verification.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"

namespace quilmark::certstore {

using operation::RequiredText;

namespace {

// "PortGrade" of the form signature and its check must be 2.
void RequireGradeTwo(const CWebOperateQuilmark& op) {
    if (operation::PortGrade(op) != 2)
        throw OperationFailure(err::kBadIndex, "form files need grade 2");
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

// What an opening operation found: the packed content and the names it reports.
struct Opened {
    std::vector<uint8_t> content;
    std::string signerDn;     // percent-encoded twice, or empty
    std::string recipientDn;  // percent-encoded twice, or empty
};

// Runs the opening work, then unpacks its content into the cache folder. The content goes
// straight from the opening to the unpacking, never through a percent-encoded reply member.
template <typename Open>
void OpenThenUnpack(CWebOperateQuilmark& op, Open open) {
    op.Guarded([&] {
        try {
            Opened opened = open();
            certstore::FormPackage package =
                ValueOrThrow(certstore::UnpackIntoCache(opened.content, op.cacheDir));
            op.ClearReply();
            op.SetRawReply(certstore::UnpackingReply(package, opened.signerDn, opened.recipientDn));
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory, "no memory for the form data");
        }
    });
}

// The envelope text of the request, in the standard alphabet.
std::string EnvelopeParam(const CWebOperateQuilmark& op) {
    std::string envelope = RequiredText(op, "envelopedMsg");
    FromWebSafeBase64(envelope);
    return envelope;
}

}  // namespace

void OperateFormFileSign(CWebOperateQuilmark& op) {
    bool gradeTwo = false;
    op.Guarded([&] {
        operation::RequireParams(op, {"PlainText", "PortGrade", "CertIndex", "DigestArithmetic"});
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
    OpenThenUnpack(op, [&] {
        std::string signedMsg = RequiredText(op, "signedMsg");
        RequireGradeTwo(op);
        FromWebSafeBase64(signedMsg);
        std::string issuerCert = op.GetParam("SM2IssuerCert");
        FromWebSafeBase64(issuerCert);
        cms::VerifiedSignature verified =
            ValueOrThrow(cms::VerifySignedData(signedMsg, std::nullopt, issuerCert));
        return Opened{verified.content.value_or(std::vector<uint8_t>()),
                      PercentEncodeTwice(verified.signer.subject), ""};
    });
}

void OperateFormFileDecryptedEnvelop(CWebOperateQuilmark& op) {
    OpenThenUnpack(op, [&] {
        certstore::OpenedEnvelope opened =
            ValueOrThrow(certstore::DecryptWithPersonalStore(EnvelopeParam(op)));
        return Opened{std::move(opened.content), "",
                      PercentEncodeTwice(certstore::RecipientSubjectUtf8(opened.recipient))};
    });
}

void OperateFormFileDecryptedSignEnvelop(CWebOperateQuilmark& op) {
    OpenThenUnpack(op, [&] {
        auto opened = certstore::DecryptAndVerify(EnvelopeParam(op));
        certlist::ReleaseListIfNotCached();
        ThrowIfFailed(opened);
        return Opened{std::move(opened->content), PercentEncodeTwice(opened->signer.subject),
                      PercentEncodeTwice(certstore::RecipientSubjectUtf8(opened->recipient))};
    });
}

void OperateFormFileGetFile(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"FileName", "FilePathName"});
    // A file that was not moved is reported: the page would otherwise tell the user the
    // file is saved where it is not. A failed move leaves the file in the cache.
    ThrowIfFailed(certstore::MoveCachedFile(op.cacheDir, op.GetParam("FileName"),
                                            op.GetParam("FilePathName")));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark::certstore