#include "service/certstore/cert_handle.h"

#include "service/certstore/cert_list.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace {
constexpr std::string_view kSha256Oid = "2.16.840.1.101.3.4.2.1";
}

ErrorCode CertHandle::Open() {
    Close();
    if (index_ < 0) return err::kBadIndex;
    const CertStoreList& list = CertStoreList::Instance();
    std::u16string storeName = list.GetListText(index_, kCertStore);
    if (storeName.empty()) return err::kBadIndex;

    std::string providerName(crypt::kEnhancedProvider);
    if (digestOid_ == kSha256Oid) {
        if (ErrorCode code = SelectAesProvider(WindowsGrade(), providerName)) return code;
    }
    // A context the provider refuses is no failure: the certificate is found without one.
    if (auto provider =
            crypt::CryptProvider::AcquireVerifyContext(providerName, crypt::kProvRsaFull)) {
        provider_ = std::move(provider).value();
    }

    auto store = crypt::CertStore::Open(crypt::Utf16ToUtf8(storeName));
    if (!store) {
        Close();
        return err::kStoreNotOpened;
    }
    std::string serial = crypt::Utf16ToUtf8(list.GetListText(index_, kCertSN));
    for (crypt::Certificate& candidate :
         store->FindByIssuer(list.GetListOctets(index_, kIssuerBlob))) {
        if (crypt::SerialText(candidate.x509()) == serial) {
            cert_ = std::move(candidate);
            break;
        }
    }
    if (!cert_) {
        Close();
        return err::kCertNotInStore;
    }
    store_ = std::move(store).value();
    return err::kOk;
}

void CertHandle::Close() {
    cert_.reset();
    store_.reset();
    provider_.reset();
}

}  // namespace quilmark::certstore
