#include "service/certstore/cert_list_endpoints.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/cert_handle.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/result.h"
#include "service/common/text_codec.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

using certstore::CertHandle;

std::u16string Wide(const std::string& utf8) {
    return platform::Utf8ToWide(utf8).value_or({});
}

// "CertIndex"; an absent one names no position. These endpoints answer an empty member on any
// failure, never a code.
int32_t ListedPosition(const CWebOperateQuilmark& op) {
    return operation::ListIndexIfGiven(op, "CertIndex").value_or(-1);
}

}  // namespace

void OperateGetCertsListInfo(CWebOperateQuilmark& op) {
    // Its own guard: the default-DN search runs it as a step and reads the code of its reply.
    op.Guarded([&] {
        std::u16string stores = Wide(operation::RequiredText(op, "CertStore"));
        certlist::CertListFilter filter;
        filter.subjectPatterns = certlist::DistinguishedNamePatterns(Wide(op.GetParam("defultDN")));
        filter.issuerPatterns = certlist::DistinguishedNamePatterns(Wide(op.GetParam("IssuerDN")));
        filter.serial = certlist::NormaliseSerialText(Wide(op.GetParam("CertSN")));
        int64_t keySpec = operation::DecimalParam(op, "Keyspec");
        if (keySpec == 1 || keySpec == 2) filter.keySpec = static_cast<uint32_t>(keySpec);
        ThrowIfFailed(certlist::BuildCertList(stores, filter));
        op.SetReplyMember("errorCode", "0");
        // Every text travels percent-encoded twice.
        op.SetRawReply(certlist::CertStoreList::Instance().ToJson(
            [](std::string_view utf8) { return PercentEncodeTwice(utf8); }));
    });
}

void OperateSetCertsListInfoCache(CWebOperateQuilmark& op) {
    certlist::certListCached = operation::FlagParam(op, "IsStore") ? 1 : 0;
    op.SetReplyMember("errorCode", "0");
}

void OperateGetCertInfoForIndex(CWebOperateQuilmark& op) {
    CertHandle handle(ListedPosition(op), "");
    std::string encoded;
    if (handle.Open().ok()) encoded = Base64Encode(handle.certificate().der());
    op.SetReplyMember("CertInfoData", std::move(encoded));
}

void OperateGetCertPublicKeyInfoForIndex(CWebOperateQuilmark& op) {
    CertHandle handle(ListedPosition(op), "");
    std::u16string text;
    if (handle.Open().ok()) {
        auto field = certlist::GetCertField(handle.certificate(), certlist::kFieldPublicKey);
        if (field.ok()) text = std::move(field).value();
    }
    op.SetReplyMember("CertPublicKeyInfoData", crypt::Utf16ToUtf8(text));
}

}  // namespace quilmark::certstore