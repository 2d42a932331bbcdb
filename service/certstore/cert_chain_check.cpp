#include "service/certstore/cert_chain_check.h"

#include <array>
#include <utility>

#include "service/platform/crypt/cert_chain.h"

namespace quilmark::certstore {

namespace {

// Tested in this order: the first bit that is set decides the code.
constexpr std::array<std::pair<uint32_t, ErrorCode>, 4> kChainFailures = {{
    {crypt::trust::kIsNotSignatureValid, err::kChainSignatureInvalid},
    {crypt::trust::kIsNotTimeValid, err::kOutsideValidity},
    {crypt::trust::kIsRevoked, err::kRevoked},
    {crypt::trust::kIsPartialChain, err::kPartialChain},
}};

}  // namespace

ErrorCode CheckCertChain(const crypt::Certificate& cert) {
    auto chain = crypt::GetCertificateChain(cert);
    if (!chain) return err::kNoChain;
    for (const auto& [bit, code] : kChainFailures) {
        if (chain->errorStatus & bit) return code;
    }
    return err::kOk;
}

}  // namespace quilmark::certstore
