/*
 * Serves the page's key certificate list requests from the lists built by an earlier listing. The
 * listing endpoint selects the provider named in the request, then answers the certificate list as
 * JSON with names percent-encoded twice. The two by-index endpoints read "CertIndex", fetch the
 * matching record from ContainList, parse its stored DER and reply with Base64 or the public key
 * field, falling back to an empty string at every failing step.
 */
#include "service/usbkey/key_list_endpoints.h"

#include <optional>

#include "service/certlist/cert_list.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/usbkey/key_sessions.h"
#include "service/usbkey/skf_provider.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark::usbkey {

namespace crypt = platform::crypt;

namespace {

// The key certificate at the request's "CertIndex" in the lists of an earlier listing.
std::optional<crypt::Certificate> ListedKeyCertificate(const CWebOperateQuilmarkSKF& op) {
    // A request without "CertIndex" ends here with nothing.
    const std::optional<int32_t> index = operation::ListIndexIfGiven(op, "CertIndex");
    if (!index) return std::nullopt;
    const usbkey::ContainRecord* record = usbkey::ContainList::Instance().record(*index);
    // Out-of-range indexes and records with no stored certificate both give nothing.
    if (record == nullptr || record->certificate.empty()) return std::nullopt;
    auto cert = crypt::Certificate::FromDer(record->certificate);
    if (!cert.ok()) return std::nullopt;
    return std::move(cert).value();
}

}  // namespace

void OperateSkfGetCertsListInfo(CWebOperateQuilmarkSKF& op) {
    // A provider that cannot be selected throws with this message before any reply member is set.
    ThrowIfFailed(usbkey::selectProvider(usbkey::ProviderPathParam(op)), "provider not selected");
    op.SetReplyMember("errorCode", "0");
    // The lists stay for the operations that follow, whatever the cache switch says.
    op.SetRawReply(certlist::CertStoreList::Instance().ToJson(
        [](std::string_view utf8) { return PercentEncodeTwice(utf8); }));
}

void OperateSkfGetCertInfoForIndex(CWebOperateQuilmarkSKF& op) {
    std::optional<crypt::Certificate> cert = ListedKeyCertificate(op);
    // On any earlier failure the member is still present, as an empty string.
    op.SetReplyMember("CertInfoData", cert ? certstore::Base64Encode(cert->der()) : "");
}

void OperateSkfGetCertPublicKeyInfoForIndex(CWebOperateQuilmarkSKF& op) {
    std::optional<crypt::Certificate> cert = ListedKeyCertificate(op);
    std::u16string text;
    if (cert) {
        auto field = certlist::GetCertField(*cert, certlist::kFieldPublicKey);
        // A field that cannot be read leaves text empty, so the reply carries an empty value.
        if (field.ok()) text = std::move(field).value();
    }
    op.SetReplyMember("CertPublicKeyInfoData", crypt::Utf16ToUtf8(text));
}

}  // namespace quilmark::usbkey
