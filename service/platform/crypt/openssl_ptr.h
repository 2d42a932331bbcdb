#pragma once
// Owning pointers for the OpenSSL objects of the certificate layer and the TLS front end, and
// their DER encoding as bytes.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quilmark::platform::crypt {

template <auto Free>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

template <class T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<Free>>;

using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using EcdsaSigPtr = OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;
using EvpCipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpMdPtr = OpenSslPtr<EVP_MD, EVP_MD_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using SslCtxPtr = OpenSslPtr<SSL_CTX, SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, SSL_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, X509_NAME_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;

inline void FreeX509Stack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
inline void FreeCrlStack(STACK_OF(X509_CRL) * stack) {
    sk_X509_CRL_pop_free(stack, X509_CRL_free);
}
using X509StackPtr = OpenSslPtr<STACK_OF(X509), FreeX509Stack>;
using CrlStackPtr = OpenSslPtr<STACK_OF(X509_CRL), FreeCrlStack>;

// The DER encoding of `object` through its i2d_ function (i2d_X509, i2d_ECDSA_SIG, ...);
// nullopt when the encoding fails. OpenSSL's own copy is wiped before it is freed, so this
// serves private keys too (the caller then wipes the returned bytes).
template <class I2d, class T>
std::optional<std::vector<uint8_t>> ToDer(I2d i2d, const T* object) {
    unsigned char* der = nullptr;
    int n = i2d(object, &der);
    if (n <= 0 || der == nullptr) return std::nullopt;
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return out;
}

}  // namespace quilmark::platform::crypt