#include "service/platform/crypt/cert_chain.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "service/platform/crypt/crypt_provider.h"

namespace quilmark::platform::crypt {

namespace {

uint32_t StatusBits(int error) {
    switch (error) {
        case X509_V_OK:
            return 0;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return trust::kIsNotSignatureValid;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return trust::kIsNotTimeValid;
        case X509_V_ERR_CERT_REVOKED:
            return trust::kIsRevoked;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return trust::kIsPartialChain;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return trust::kIsUntrustedRoot;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
            return trust::kRevocationStatusUnknown;
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
        case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
            // A CRL that cannot be used leaves the revocation state unknown.
            return trust::kRevocationStatusUnknown | trust::kIsOfflineRevocation;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_INVALID_NON_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return trust::kInvalidBasicConstraints;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return trust::kIsNotValidForUsage;
        case X509_V_ERR_PERMITTED_VIOLATION:
            return trust::kHasNotPermittedNameConstraint;
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return trust::kHasExcludedNameConstraint;
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return trust::kHasNotSupportedNameConstraint;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return trust::kHasNotSupportedCriticalExt;
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return trust::kHasWeakSignature;
        default:
            // The profile rules of the strict mode and anything newer.
            return trust::kInvalidExtension;
    }
}

// Notes every problem and lets the check go on, so that the status has all the bits.
int CollectStatus(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* status = static_cast<uint32_t*>(X509_STORE_CTX_get_app_data(ctx));
        *status |= StatusBits(X509_STORE_CTX_get_error(ctx));
    }
    return 1;
}

// SM2 certificate signatures are over SM3(Z || to-be-signed) with the default signer identity.
void UseDefaultSm2Identity(X509* cert) {
    if (X509_get_signature_nid(cert) != NID_SM2_with_SM3 || X509_get0_distinguishing_id(cert)) {
        return;
    }
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (id == nullptr) return;
    if (ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2DefaultId.data()),
                              static_cast<int>(kSm2DefaultId.size())) != 1) {
        ASN1_OCTET_STRING_free(id);
        return;
    }
    X509_set0_distinguishing_id(cert, id);
}

// Whether the certificate's own signature is over an MD5-family digest.
bool SignedOverMd5(X509* cert) {
    int digest = NID_undef;
    if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digest, nullptr) != 1) return false;
    return digest == NID_md5 || digest == NID_md5_sha1 || digest == NID_md4 || digest == NID_md2;
}

// A weak signature anywhere below the chain's top, or on the top itself when it is no
// self-signed root (whose own signature vouches for nothing).
uint32_t WeakSignatureStatus(STACK_OF(X509) * chain) {
    const int count = sk_X509_num(chain);
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(chain, i);
        if (i == count - 1 && X509_self_signed(cert, 0) == 1) break;
        if (SignedOverMd5(cert)) return trust::kHasWeakSignature;
    }
    return 0;
}

void AddStore(const char* name, X509_STORE* trusted, STACK_OF(X509) * untrusted) {
    auto store = CertStore::Open(name);
    if (!store.ok()) return;
    for (const auto& cert : store->Certificates()) {
        UseDefaultSm2Identity(cert.x509());
        if (trusted != nullptr) {
            X509_STORE_add_cert(trusted, cert.x509());
        } else if (sk_X509_push(untrusted, cert.x509())) {
            X509_up_ref(cert.x509());
        }
    }
}

}  // namespace

Result<CertChain> GetCertificateChain(const Certificate& cert, const ChainOptions& options) {
    X509StorePtr trusted(X509_STORE_new());
    X509StackPtr untrusted(sk_X509_new_null());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!trusted || !untrusted || !ctx) return CryptError::kOther;
    AddStore("ROOT", trusted.get(), nullptr);
    if (options.systemRoots) X509_STORE_set_default_paths(trusted.get());
    AddStore("CA", nullptr, untrusted.get());
    AddStore("MY", nullptr, untrusted.get());
    for (const Certificate& extra : options.intermediates) {
        UseDefaultSm2Identity(extra.x509());
        if (sk_X509_push(untrusted.get(), extra.x509())) X509_up_ref(extra.x509());
    }
    for (const auto& name : CertStore::ExistingStores()) {
        auto store = CertStore::Open(name);
        if (!store.ok()) continue;
        for (const auto& der : store->Crls()) {
            const unsigned char* p = der.data();
            X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
            if (crl) X509_STORE_add_crl(trusted.get(), crl.get());
        }
    }
    ERR_clear_error();

    UseDefaultSm2Identity(cert.x509());
    uint32_t status = 0;
    if (X509_STORE_CTX_init(ctx.get(), trusted.get(), cert.x509(), untrusted.get()) != 1) {
        return CryptError::kOther;
    }
    X509_STORE_CTX_set_app_data(ctx.get(), &status);
    X509_STORE_CTX_set_verify_cb(ctx.get(), CollectStatus);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(
        param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_X509_STRICT);
    // No key-size or digest floor beyond the MD5 rule below: the security level's floor would
    // also refuse SHA-1 certificate signatures, which path validation does not ask for.
    X509_VERIFY_PARAM_set_auth_level(param, 0);
    if (options.time) X509_VERIFY_PARAM_set_time(param, *options.time);
    int verified = X509_verify_cert(ctx.get());
    ERR_clear_error();
    if (verified < 0) return CryptError::kOther;

    CertChain chain;
    chain.errorStatus = status;
    if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get())) {
        chain.errorStatus |= WeakSignatureStatus(built);
        for (int i = 0; i < sk_X509_num(built); ++i) {
            auto member = Certificate::FromX509(sk_X509_value(built, i));
            if (member.ok()) chain.certificates.push_back(std::move(member).value());
        }
    }
    if (chain.certificates.empty()) chain.certificates.push_back(cert);
    return chain;
}

int VerifyTimeValidity(const Certificate& cert, std::optional<std::time_t> time) {
    std::time_t now = time.value_or(std::time(nullptr));
    int before = X509_cmp_time(X509_get0_notBefore(cert.x509()), &now);
    int after = X509_cmp_time(X509_get0_notAfter(cert.x509()), &now);
    if (before == 0 || after == 0) return 1;
    if (before > 0) return -1;
    return after < 0 ? 1 : 0;
}

}  // namespace quilmark::platform::crypt