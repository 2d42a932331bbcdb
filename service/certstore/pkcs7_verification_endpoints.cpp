#include "service/certstore/pkcs7_verification_endpoints.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "service/certstore/web_operate_quilmark.h"
#include "service/cms/pkcs7_verification.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"

namespace quilmark::certstore {

namespace {

// Reads the parameters both endpoints share, checks the grade and runs the grade's check.
// `detachedText` is nullopt for the attached form.
cms::VerifiedSignature Verify(CWebOperateQuilmark& op,
                              std::optional<std::string_view> detachedText) {
    // Read where the request holds it (the decoder takes both alphabets): a package can run to
    // hundreds of MiB, and a copy would count against the memory of the whole request.
    auto param = op.params.find("signedMsg");
    if (param == op.params.end() || param->second.empty()) {
        throw OperationFailure(err::kGeneral, "signedMsg is empty");
    }
    std::string_view signedMsg = param->second;
    int gradeNumber = operation::PortGrade(op);

    std::string issuerCert = op.GetParam("SM2IssuerCert");
    certstore::FromWebSafeBase64(issuerCert);

    // An attached package of grade 2 is decoded and checked where the request holds it: its
    // content then needs no buffer of its own either.
    if (!detachedText && gradeNumber == 2) {
        if (std::span<char> bytes = op.ParamBytes("signedMsg"); !bytes.empty()) {
            return ValueOrThrow(cms::VerifySignedDataInPlace(bytes, issuerCert));
        }
    }
    std::optional<std::span<const uint8_t>> text;
    if (detachedText) text = AsOctets(*detachedText);
    return ValueOrThrow(gradeNumber == 1
                            ? cms::VerifyMessageCapi(signedMsg, !detachedText,
                                                     text.value_or(std::span<const uint8_t>()))
                            : cms::VerifySignedData(signedMsg, text, issuerCert));
}

// A failure for want of memory (a very large package) is reported, not passed to the worker.
template <typename Work>
void GuardedVerify(CWebOperateQuilmark& op, Work&& work) {
    op.Guarded([&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory, "no memory for the package");
        }
    });
}

}  // namespace

void OperateDetachedVerify(CWebOperateQuilmark& op) {
    GuardedVerify(op, [&] {
        // Read before the grade is looked at, so that a missing text fails as a missing
        // parameter in both grades.
        std::string_view text = operation::RequiredView(op, "PlainText");
        Verify(op, text);
        op.SetReplyMember("errorCode", "0");
    });
}

void OperateAttachedVerify(CWebOperateQuilmark& op) {
    GuardedVerify(op, [&] {
        cms::VerifiedSignature verified = Verify(op, std::nullopt);
        if (verified.contentInText) {
            // The content stands in the package's text, which the request holds and nothing
            // reads any more: its encoded form is written over that text and sent from there.
            std::span<char> text = op.ParamBytes("signedMsg");
            const auto content = *verified.contentInText;
            std::memmove(text.data(), content.data(), content.size());
            if (auto size = PercentEncodeTwiceInPlace(text, content.size())) {
                op.SetReplyMemberInRequest("PlainText", std::string_view(text.data(), *size));
            } else {
                op.SetReplyMember(
                    "PlainText", PercentEncodeTwice(std::string_view(text.data(), content.size())));
            }
        } else if (verified.content) {
            std::string plainText = PercentEncodeTwice(std::string_view(
                reinterpret_cast<const char*>(verified.content->data()), verified.content->size()));
            verified.content.reset();  // no longer needed beside its encoded form
            op.SetReplyMember("PlainText", std::move(plainText));
        }
        op.SetReplyMember("SigncertDN", PercentEncodeTwice(verified.signer.subject));
        op.SetReplyMember("errorCode", "0");
    });
}

}  // namespace quilmark::certstore