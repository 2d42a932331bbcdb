#include "service/usbkey/sm2_signing_endpoints.h"

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "service/cms/cert_subject_info.h"
#include "service/cms/pkcs7_verification.h"
#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/common/secret_octets.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_chain.h"
#include "service/platform/crypt/cert_store.h"
#include "service/sm/cert_fields.h"
#include "service/usbkey/guarded_operation.h"
#include "service/usbkey/key_sessions.h"
#include "service/usbkey/sm2_key_signing.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark::usbkey {

namespace crypt = platform::crypt;

namespace {

using usbkey::GuardedOperation;

constexpr std::string_view kSm3Oid = "1.2.156.10197.1.401";

// The octets a page's text stands for: up to its first zero octet.
std::span<const uint8_t> TextOctets(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), std::strlen(text.c_str())};
}

// "DigestArithmetic": empty or SM3; anything else fails with `refusal`.
void CheckDigestName(const CWebOperateQuilmarkSKF& op, ErrorCode refusal) {
    const std::string digest = op.GetParam("DigestArithmetic");
    if (!digest.empty() && digest != kSm3Oid)
        throw OperationFailure(refusal, "digest algorithm not SM3");
}

void ReplyCertificate(CWebOperateQuilmarkSKF& op, std::span<const uint8_t> der,
                      const cms::CertSubjectInfo& detail) {
    op.SetReplyMember("Cert", certstore::WebSafeBase64Encode(der));
    op.SetReplyMember("certDN", PercentEncodeTwice(detail.subject));
    op.SetReplyMember("issuerDN", PercentEncodeTwice(detail.issuer));
    op.SetReplyMember("certSN", PercentEncodeTwice(detail.certSN));
    op.SetReplyMember("validBegin", PercentEncodeTwice(detail.validBegin));
    op.SetReplyMember("validEnd", PercentEncodeTwice(detail.validEnd));
}

// The signing operations' common checks and the key's signature of the text.
usbkey::KeySignature SignWithKey(CWebOperateQuilmarkSKF& op, const std::string& text,
                                 ErrorCode digestRefusal, usbkey::KeySigningForm form) {
    operation::RequireParams(op, {"PlainText", "UsbKeyPin"});
    CheckDigestName(op, digestRefusal);
    usbkey::KeyLocation location = ValueOrThrow(usbkey::selectKeyCertificate(op));
    const SecretText pin(op.ParamView("UsbKeyPin"));
    return ValueOrThrow(usbkey::SignOnKey(location, pin.text, TextOctets(text), form));
}

void SignPkcs7(CWebOperateQuilmarkSKF& op, bool detached) {
    const std::string text = op.GetParam("PlainText");
    usbkey::KeySignature signed_ = SignWithKey(
        op, text, detached ? err::kGeneral : err::kBadIndex,
        detached ? usbkey::KeySigningForm::kDetached : usbkey::KeySigningForm::kAttached);
    auto cert = crypt::Certificate::FromDer(signed_.certificate);
    if (!cert.ok()) throw OperationFailure(err::kNoCertificate, "exported certificate");
    std::vector<uint8_t> signedData = ValueOrThrow(cms::BuildSm2SignedData(
        detached, TextOctets(text), *cert, usbkey::Sm2SignatureOctets(signed_.signature)));
    std::string reply = certstore::WebSafeBase64Encode(signedData);
    usbkey::releaseKeyLists();
    op.SetReplyMember("signedData", std::move(reply));
    op.SetReplyMember("errorCode", "0");
}

// PKCS#7 verification: the package's signature, the signer's chain up to a trusted root, and
// the signer's validity now.
void VerifyPkcs7(CWebOperateQuilmarkSKF& op, bool detached) {
    std::string signedMsg = operation::RequiredText(op, detached ? "SignedMsg" : "signedMsg");
    std::string text;
    if (detached) text = operation::RequiredText(op, "PlainText");
    certstore::FromWebSafeBase64(signedMsg);
    std::optional<std::span<const uint8_t>> detachedText;
    if (detached) detachedText = TextOctets(text);
    cms::VerifiedSignature verified =
        ValueOrThrow(cms::VerifySignedData(signedMsg, detachedText, ""));
    // VerifySignedData has checked the signer's chain, with the certificates the package carries.
    auto signer = crypt::Certificate::FromDer(verified.signerCertificate);
    if (!signer.ok()) throw OperationFailure(err::kNoCertificate, "signer certificate");
    if (crypt::VerifyTimeValidity(*signer) != 0)
        throw OperationFailure(err::kOutsideValidity, "signer outside its validity");
    ReplyCertificate(op, verified.signerCertificate, verified.signer);
    if (!detached && verified.content) {
        op.SetReplyMember("PlainText", PercentEncodeTwice(std::string_view(
                                           reinterpret_cast<const char*>(verified.content->data()),
                                           verified.content->size())));
    }
    op.SetReplyMember("errorCode", "0");
}

}  // namespace

void OperateSkfAttachedSign(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] { SignPkcs7(op, false); });
}

void OperateSkfDetachedSign(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] { SignPkcs7(op, true); });
}

void OperateSkfRawSign(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] {
        const std::string text = op.GetParam("PlainText");
        usbkey::KeySignature signed_ =
            SignWithKey(op, text, err::kGeneral, usbkey::KeySigningForm::kRaw);
        std::vector<uint8_t> der = ValueOrThrow(usbkey::Sm2SignatureDer(signed_.signature));
        usbkey::releaseKeyLists();
        op.SetReplyMember("signedData", certstore::WebSafeBase64Encode(der));
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateSkfAttachedVerify(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] { VerifyPkcs7(op, false); });
}

void OperateSkfDetachedVerify(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] { VerifyPkcs7(op, true); });
}

void OperateSkfRawVerify(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] {
        operation::RequireParams(op, {"SignedMsg", "PlainText"});
        CheckDigestName(op, err::kGeneral);
        std::string signedMsg = op.GetParam("SignedMsg");
        const std::string text = op.GetParam("PlainText");
        certstore::FromWebSafeBase64(signedMsg);

        usbkey::KeyLocation location = ValueOrThrow(usbkey::selectKeyCertificate(op));
        std::vector<uint8_t> certDer;
        {
            usbkey::KeySession session = ValueOrThrow(usbkey::openKeySession(location));
            certDer = ValueOrThrow(usbkey::exportSignCertificate(session.container()));
        }
        usbkey::releaseKeyLists();

        std::vector<uint8_t> der = ValueOrThrow(certstore::Base64Decode(signedMsg));
        auto fields = sm::LocateCertFields(certDer);
        auto key = fields ? sm::Sm2KeyOfCertificate(certDer, *fields) : std::nullopt;
        auto signature = sm::Sm2SignatureFromDer(der);
        if (!key || !signature || !sm::Sm2VerifyWithFallback(TextOctets(text), *signature, *key))
            throw OperationFailure(err::kBareSignatureRefused, "bare signature refused");

        auto cert = crypt::Certificate::FromDer(certDer);
        if (!cert.ok()) throw OperationFailure(err::kNoCertificate, "exported certificate");
        cms::CertSubjectInfo detail = ValueOrThrow(cms::ReadCertSubjectInfo(*cert));
        ReplyCertificate(op, certDer, detail);
        op.SetReplyMember("errorCode", "0");
    });
}

}  // namespace quilmark::usbkey