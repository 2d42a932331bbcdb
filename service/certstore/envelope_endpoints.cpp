#include "service/certstore/envelope_endpoints.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/envelope.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/octets.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"

namespace quilmark::certstore {

using operation::ListIndexParam;
using operation::RequiredText;

namespace {

std::string AsText(const std::vector<uint8_t>& octets) {
    return std::string(octets.begin(), octets.end());
}

// A recipient's subject name for the page, percent-encoded twice.
std::string SubjectForPage(const cms::CertSubjectInfo& info) {
    return PercentEncodeTwice(certstore::RecipientSubjectUtf8(info));
}

}  // namespace

void OperateEncryptedEnvelop(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"PlainText", "CertIndex", "SymmetryArithmetic"});
    std::string_view text = operation::RequiredView(op, "PlainText");
    std::string cipherOid = RequiredText(op, "SymmetryArithmetic");
    certstore::CertHandle handle(ListIndexParam(op, "CertIndex"), "");
    ThrowIfFailed(handle.Open());
    std::string envelope = ValueOrThrow(
        certstore::EncryptForCertificate(handle.certificate(), cipherOid, AsOctets(text)));
    certlist::ReleaseListIfNotCached();
    ToWebSafeBase64(envelope);
    op.SetReplyMember("envelopedMsg", std::move(envelope));
    op.SetReplyMember("errorCode", "0");
}

void OperateDecryptEnvelop(CWebOperateQuilmark& op) {
    std::string envelope = RequiredText(op, "envelopedMsg");
    FromWebSafeBase64(envelope);
    certstore::OpenedEnvelope opened = ValueOrThrow(certstore::DecryptWithPersonalStore(envelope));
    op.SetReplyMember("PlainText", PercentEncodeTwice(AsText(opened.content)));
    op.SetReplyMember("EncryptcertDN", SubjectForPage(opened.recipient));
    op.SetReplyMember("errorCode", "0");
}

void OperateEncryptedSignEnvelop(CWebOperateQuilmark& op) {
    operation::RequireParams(op, {"PlainText", "SignCertIndex", "EncryptCertIndex",
                                  "DigestArithmetic", "SymmetryArithmetic"});
    std::string_view text = operation::RequiredView(op, "PlainText");
    std::string digestOid = RequiredText(op, "DigestArithmetic");
    std::string cipherOid = RequiredText(op, "SymmetryArithmetic");
    certstore::CertHandle signer(ListIndexParam(op, "SignCertIndex"), "");
    certstore::CertHandle recipient(ListIndexParam(op, "EncryptCertIndex"), "");
    for (certstore::CertHandle* handle : {&signer, &recipient}) {
        Status usable = handle->Open();
        if (usable.ok()) {
            usable = certstore::CheckEnvelopeCertificate(handle->index(), handle->certificate());
        }
        if (!usable.ok()) throw OperationFailure(err::kCertNotOpenedForSigning, usable.detail());
    }
    signer.NoteKeyUse();
    std::vector<uint8_t> signedData =
        ValueOrThrow(certstore::SignForEnvelope(signer.certificate(), digestOid, AsOctets(text)));
    std::string envelope = ValueOrThrow(
        certstore::EncryptForCertificate(recipient.certificate(), cipherOid, signedData));
    certlist::ReleaseListIfNotCached();
    ToWebSafeBase64(envelope);
    op.SetReplyMember("envelopedMsg", std::move(envelope));
    op.SetReplyMember("errorCode", "0");
}

void OperateDecryptSignEnvelop(CWebOperateQuilmark& op) {
    std::string envelope = RequiredText(op, "envelopedMsg");
    FromWebSafeBase64(envelope);
    auto opened = certstore::DecryptAndVerify(envelope);
    certlist::ReleaseListIfNotCached();
    ThrowIfFailed(opened);
    op.SetReplyMember("PlainText", PercentEncodeTwice(AsText(opened->content)));
    op.SetReplyMember("SigncertDN", PercentEncodeTwice(opened->signer.subject));
    op.SetReplyMember("EncryptcertDN", SubjectForPage(opened->recipient));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark::certstore