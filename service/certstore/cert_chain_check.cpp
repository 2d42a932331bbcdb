#include "service/certstore/cert_chain_check.h"

#include <array>
#include <utility>

#include "service/certstore/crypt_error_code.h"
#include "service/platform/crypt/cert_chain.h"

namespace quilmark::certstore {

namespace {

// Tested in this order: the first bit that is set decides the code.
struct ChainFailure {
    uint32_t bit;
    ErrorCode code;
    const char* detail;
};
constexpr std::array<ChainFailure, 5> kChainFailures = {{
    {crypt::trust::kIsNotSignatureValid, err::kChainSignatureInvalid,
     "a signature in the chain is invalid"},
    {crypt::trust::kIsNotTimeValid, err::kOutsideValidity,
     "a certificate of the chain is outside its validity"},
    {crypt::trust::kIsRevoked, err::kRevoked, "a certificate of the chain is revoked"},
    {crypt::trust::kIsPartialChain, err::kPartialChain, "the chain is incomplete"},
    {crypt::trust::kIsUntrustedRoot, err::kPartialChain,
     "the chain does not end in a trusted root"},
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
    if (!chain.ok()) return AsServiceFailure(err::kNoChain, "chain", chain.failure());
    for (const auto& failure : kChainFailures) {
        if (chain->errorStatus & failure.bit) return {failure.code, failure.detail};
    }
    return Ok();
}

}  // namespace quilmark::certstore
