#pragma once
// A listed certificate opened again in its store for one operation. The list holds texts only;
// the certificate itself, its store and a provider context are owned here and released when
// the handle is closed or goes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_provider.h"

namespace quilmark::certstore {

class CertHandle {
  public:
    // `digestOid` may be empty; SHA-256 selects the RSA-and-AES provider.
    CertHandle(int32_t index, std::string digestOid)
        : index_(index), digestOid_(std::move(digestOid)) {}

    // Finds the certificate at the list position in the store it was listed from, by issuer
    // name and serial text. -20084 for a position below 0 or without a listed store; -20058 or
    // -20033 when the provider choice fails; -20018 when the store cannot be opened; -20005
    // when the certificate is no longer there. A failure leaves the handle closed.
    Status Open();
    // Releases the certificate, the store and the provider context, those that are held.
    void Close();
    // Records in the activity record that the operation uses this certificate's private key
    // (key_activity.h); once opened, before the key is used.
    void NoteKeyUse() const;

    bool opened() const { return cert_.has_value(); }
    const platform::crypt::Certificate& certificate() const { return *cert_; }
    int32_t index() const { return index_; }

  private:
    int32_t index_;
    std::string digestOid_;
    std::optional<platform::crypt::CertStore> store_;
    std::optional<platform::crypt::CryptProvider> provider_;  // may stay empty
    std::optional<platform::crypt::Certificate> cert_;
};

}  // namespace quilmark::certstore
