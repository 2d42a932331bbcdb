#include "service/certstore/cert_list_endpoints.h"

#include "service/certstore/cert_handle.h"
#include "service/certstore/cert_list.h"
#include "service/certstore/web_operate_quilmark.h"
#include "service/common/base64.h"
#include "service/common/result.h"
#include "service/common/text_codec.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"

namespace quilmark {

namespace {

using certstore::CertHandle;

std::u16string Wide(const std::string& utf8) {
    std::u16string wide;
    Utf8ToWide(utf8, wide);
    return wide;
}

// "CertIndex"; an absent one names no position.
int32_t ListIndexParam(const CWebOperateQuilmark& op) {
    std::string text = op.GetParam("CertIndex");
    return text.empty() ? -1 : certstore::ListIndexFromText(text);
}

}  // namespace

void OperateGetCertsListInfo(CWebOperateQuilmark& op) {
    op.Guarded([&] {
        std::u16string stores = Wide(op.RequiredParam("CertStore"));
        certstore::CertListFilter filter;
        filter.subjectPatterns =
            certstore::DistinguishedNamePatterns(Wide(op.GetParam("defultDN")));
        filter.issuerPatterns = certstore::DistinguishedNamePatterns(Wide(op.GetParam("IssuerDN")));
        filter.serial = certstore::NormaliseSerialText(Wide(op.GetParam("CertSN")));
        int64_t keySpec = ReadDecimal(op.GetParam("Keyspec"));
        if (keySpec == 1 || keySpec == 2) filter.keySpec = static_cast<uint32_t>(keySpec);
        ThrowIfFailed(certstore::BuildCertList(stores, filter));
        op.SetReplyMember("errorCode", "0");
        // Every text travels percent-encoded twice.
        op.SetRawReply(certstore::CertStoreList::Instance().ToJson(
            [](std::string_view utf8) { return PercentEncodeTwice(utf8); }));
    });
}

void OperateSetCertsListInfoCache(CWebOperateQuilmark& op) {
    std::string store = op.GetParam("IsStore");
    if (store == "true") {
        certstore::certListCached = 1;
    } else if (store == "false") {
        certstore::certListCached = 0;
    } else {
        op.SetReplyMember("errorCode", IntToText(err::kBadIndex.value()));
        return;
    }
    op.SetReplyMember("errorCode", "0");
}

void OperateGetCertInfoForIndex(CWebOperateQuilmark& op) {
    CertHandle handle(ListIndexParam(op), "");
    std::string encoded;
    if (handle.Open().ok()) encoded = certstore::Base64Encode(handle.certificate().der());
    op.SetReplyMember("CertInfoData", encoded);
}

void OperateGetCertPublicKeyInfoForIndex(CWebOperateQuilmark& op) {
    CertHandle handle(ListIndexParam(op), "");
    std::u16string text;
    if (handle.Open().ok()) {
        auto field = certstore::GetCertField(handle.certificate(), certstore::kFieldPublicKey);
        if (field.ok()) text = std::move(field).value();
    }
    op.SetReplyMember("CertPublicKeyInfoData", crypt::Utf16ToUtf8(text));
}

}  // namespace quilmark
