#include "service/certstore/cert_chain_check.h"

#include <array>
#include <utility>

#include "service/platform/crypt/cert_chain.h"

namespace quilmark::certstore {

namespace {

constexpr ErrorCode kNoChain{-20013};

// Tested in this order: the first bit that is set decides the code.
constexpr std::array<std::pair<uint32_t, ErrorCode>, 4> kChainFailures = {{
    {crypt::trust::kIsNotSignatureValid, ErrorCode{-20017}},
    {crypt::trust::kIsNotTimeValid, ErrorCode{-20011}},
    {crypt::trust::kIsRevoked, ErrorCode{-20012}},
    {crypt::trust::kIsPartialChain, ErrorCode{-20061}},
}};

}  // namespace

ErrorCode CheckCertChain(const crypt::Certificate& cert) {
    auto chain = crypt::GetCertificateChain(cert);
    if (!chain) return kNoChain;
    for (const auto& [bit, code] : kChainFailures) {
        if (chain->errorStatus & bit) return code;
    }
    return err::kOk;
}

}  // namespace quilmark::certstore
