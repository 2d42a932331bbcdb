#include "service/cms/cert_chain_check.h"

#include <array>
#include <utility>

#include "service/platform/crypt/cert_chain.h"
#include "service/platform/crypt/crypt_error_code.h"

namespace quilmark::cms {

namespace crypt = platform::crypt;

namespace {

// Tested in this order: the first bit that is set decides the code.
struct ChainFailure {
    uint32_t bit;
    ErrorCode code;
    const char* detail;
};
constexpr std::array<ChainFailure, 13> kChainFailures = {{
    {crypt::trust::kIsNotSignatureValid, err::kChainSignatureInvalid,
     "a signature in the chain is invalid"},
    // MD5 collisions let anyone make a certificate that an MD5 signature also covers: such a
    // signature does not show that the issuer signed this certificate.
    {crypt::trust::kHasWeakSignature, err::kChainSignatureInvalid,
     "a certificate of the chain is signed over MD5"},
    {crypt::trust::kIsNotTimeValid, err::kOutsideValidity,
     "a certificate of the chain is outside its validity"},
    {crypt::trust::kIsRevoked, err::kRevoked, "a certificate of the chain is revoked"},
    {crypt::trust::kIsPartialChain, err::kPartialChain, "the chain is incomplete"},
    {crypt::trust::kIsUntrustedRoot, err::kPartialChain,
     "the chain does not end in a trusted root"},
    // Path validation (RFC 5280 section 6): a chain through a certificate that may not issue
    // certificates, or against an issuer's constraints, is no chain, whoever its root is.
    {crypt::trust::kInvalidBasicConstraints, err::kPartialChain,
     "an issuer of the chain is no certification authority, or its path length is exceeded"},
    {crypt::trust::kIsNotValidForUsage, err::kPartialChain,
     "an issuer's key usage does not allow signing certificates"},
    {crypt::trust::kHasNotPermittedNameConstraint, err::kPartialChain,
     "a name lies outside an issuer's permitted names"},
    {crypt::trust::kHasExcludedNameConstraint, err::kPartialChain,
     "a name lies inside an issuer's excluded names"},
    {crypt::trust::kHasNotSupportedNameConstraint, err::kPartialChain,
     "an issuer's name constraints cannot be checked"},
    {crypt::trust::kHasNotSupportedCriticalExt, err::kPartialChain,
     "a certificate of the chain has an unknown critical extension"},
    {crypt::trust::kInvalidExtension, err::kPartialChain,
     "a certificate of the chain breaks the certificate profile"},
}};

}  // namespace

Status CheckCertChain(const crypt::Certificate& cert) {
    return CheckCertChain(cert, {});
}

Status CheckCertChain(const crypt::Certificate& cert,
                      std::span<const crypt::Certificate> intermediates) {
    crypt::ChainOptions options;
    options.intermediates = intermediates;
    auto chain = crypt::GetCertificateChain(cert, options);
    if (!chain.ok()) return crypt::AsServiceFailure(err::kNoChain, "chain", chain.failure());
    for (const auto& failure : kChainFailures) {
        if (chain->errorStatus & failure.bit) return {failure.code, failure.detail};
    }
    return Ok();
}

}  // namespace quilmark::cms
