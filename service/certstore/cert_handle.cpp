#include "service/certstore/cert_handle.h"

#include <algorithm>
#include <limits>

#include "service/certlist/cert_list.h"
#include "service/certstore/encoding_endpoints.h"
#include "service/common/object_identifiers.h"
#include "service/operation/key_activity.h"
#include "service/platform/crypt/aes_provider.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_error_code.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

Status CertHandle::Open() {
    Close();
    if (index_ < 0) return {err::kBadIndex, "list position below 0"};
    const certlist::CertStoreList& list = certlist::CertStoreList::Instance();
    std::u16string storeName = list.GetListText(index_, certlist::kCertStore);
    if (storeName.empty()) {
        return {err::kBadIndex, "no listed certificate at position " + std::to_string(index_)};
    }

    std::string providerName(crypt::kEnhancedProvider);
    if (digestOid_ == oid::kSha256) {
        auto aes = crypt::SelectAesProvider(crypt::WindowsGrade());
        if (!aes.ok()) return aes.failure();
        providerName = std::move(aes).value();
    }
    // A context the provider refuses is no failure: the certificate is found without one.
    if (auto provider =
            crypt::CryptProvider::AcquireVerifyContext(providerName, crypt::kProvRsaFull);
        provider.ok()) {
        provider_ = std::move(provider).value();
    }

    const std::string storeText = crypt::Utf16ToUtf8(storeName);
    auto store = crypt::CertStore::Open(storeText);
    if (!store.ok()) {
        Close();
        return crypt::AsServiceFailure(err::kStoreNotOpened, "store " + storeText, store.failure());
    }
    std::string serial = crypt::Utf16ToUtf8(list.GetListText(index_, certlist::kCertSN));
    if (auto found =
            store->FindByIssuerAndSerial(list.GetListOctets(index_, certlist::kIssuerBlob), serial);
        found.ok()) {
        cert_ = std::move(found).value();
    }
    if (!cert_) {
        Close();
        return {err::kCertNotInStore, "the certificate is no longer in store " + storeText};
    }
    store_ = std::move(store).value();
    return Ok();
}

void CertHandle::NoteKeyUse() const {
    const certlist::CertStoreList& list = certlist::CertStoreList::Instance();
    quilmark::operation::NoteKeyUse(
        crypt::Utf16ToUtf8(list.GetListText(index_, certlist::kCertDN)),
        crypt::Utf16ToUtf8(list.GetListText(index_, certlist::kCertSN)));
}

void CertHandle::Close() {
    cert_.reset();
    store_.reset();
    provider_.reset();
}

}  // namespace quilmark::certstore
