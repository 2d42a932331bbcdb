#include "service/usbkey/sm2_envelope_endpoints.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/common/secret_octets.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_store.h"
#include "service/usbkey/guarded_operation.h"
#include "service/usbkey/key_sessions.h"
#include "service/usbkey/sm2_envelope.h"
#include "service/usbkey/sm2_key_signing.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark::usbkey {

namespace crypt = platform::crypt;

namespace {

using usbkey::GuardedOperation;

std::span<const uint8_t> TextOctets(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), std::strlen(text.c_str())};
}

// "DigestArithmetic" (empty or SM3) and "SymmetryArithmetic" (CBC or ECB, four spellings).
usbkey::Sm4Mode CheckAlgorithms(const CWebOperateQuilmarkSKF& op) {
    const std::string digest = op.GetParam("DigestArithmetic");
    if (!digest.empty() && digest != "1.2.156.10197.1.401")
        throw OperationFailure(err::kGeneral, "digest algorithm not SM3");
    const std::string symmetric = op.GetParam("SymmetryArithmetic");
    if (symmetric.empty() || symmetric == "SM4_cbc" || symmetric == "SM4_CBC")
        return usbkey::Sm4Mode::kCbc;
    if (symmetric == "SM4_ecb" || symmetric == "SM4_ECB") return usbkey::Sm4Mode::kEcb;
    throw OperationFailure(err::kGeneral, "symmetric algorithm not SM4 CBC or ECB");
}

// "EncCert" decoded; a text that gives no octets (no Base64 character in it, "!!!!" say) is bad
// Base64, not a certificate for the sealing to refuse later.
std::vector<uint8_t> RecipientCertificate(const CWebOperateQuilmarkSKF& op) {
    std::string text = op.GetParam("EncCert");
    certstore::FromWebSafeBase64(text);
    std::vector<uint8_t> octets = ValueOrThrow(certstore::Base64Decode(text));
    if (octets.empty()) throw OperationFailure(err::kBadBase64, "\"EncCert\" holds no Base64");
    return octets;
}

void ReplyEnvelope(CWebOperateQuilmarkSKF& op, const std::vector<uint8_t>& envelope) {
    std::string data = certstore::WebSafeBase64Encode(envelope);
    usbkey::releaseKeyLists();
    op.SetReplyMember("Data", std::move(data));
    op.SetReplyMember("errorCode", "0");
}

}  // namespace

void OperateSkfEncryptedEnvelop(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] {
        operation::RequireParams(op, {"PlainText", "EncCert"});
        usbkey::Sm4Mode mode = CheckAlgorithms(op);
        std::vector<uint8_t> recipient = RecipientCertificate(op);
        const std::string text = op.GetParam("PlainText");
        ReplyEnvelope(op,
                      ValueOrThrow(usbkey::sealForCertificate(mode, TextOctets(text), recipient)));
    });
}

void OperateSkfEncryptedSignEnvelop(CWebOperateQuilmarkSKF& op) {
    GuardedOperation(op, [&] {
        operation::RequireParams(op, {"PlainText", "UsbKeyPin", "EncCert"});
        usbkey::Sm4Mode mode = CheckAlgorithms(op);
        std::vector<uint8_t> recipient = RecipientCertificate(op);
        const std::string text = op.GetParam("PlainText");
        usbkey::KeyLocation location = ValueOrThrow(usbkey::selectKeyCertificate(op));
        const SecretText pin(op.ParamView("UsbKeyPin"));
        usbkey::KeySignature signed_ = ValueOrThrow(
            usbkey::SignOnKey(location, pin.text, TextOctets(text), usbkey::KeySigningForm::kRaw));
        auto cert = crypt::Certificate::FromDer(signed_.certificate);
        if (!cert.ok()) throw OperationFailure(err::kNoCertificate, "exported certificate");
        std::vector<uint8_t> signedData = ValueOrThrow(cms::BuildSm2SignedData(
            false, TextOctets(text), *cert, usbkey::Sm2SignatureOctets(signed_.signature)));
        ReplyEnvelope(op, ValueOrThrow(usbkey::sealForCertificate(mode, signedData, recipient)));
    });
}

}  // namespace quilmark::usbkey