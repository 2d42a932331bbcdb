#pragma once
// The chain engine: builds a certificate's chain from the user's stores, validates it as RFC 5280
// section 6 does (every issuer a CA allowed to sign certificates, path length and name
// constraints, no unknown critical extension, validity periods, signatures, and the profile
// rules of RFC 5280 that OpenSSL's strict mode checks) and reports its error status in
// CryptoAPI's CERT_TRUST_* bits. Trusted roots are the ROOT store and, unless told otherwise, the
// system's CA bundle; a root's own signature is not checked. Issuers are also found in CA and MY.
// A certificate below the root signed over MD5 is reported as a weak signature: MD5 collisions
// let anyone make a certificate that such a signature also covers. Revocation is read from the
// CRLs of every store of the user; there is no network, so a certificate without a CRL has an
// unknown revocation state, which callers treat as no failure.

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_result.h"

namespace quilmark::platform::crypt {

namespace trust {
inline constexpr uint32_t kIsNotTimeValid = 0x00000001;
inline constexpr uint32_t kIsRevoked = 0x00000004;
inline constexpr uint32_t kIsNotSignatureValid = 0x00000008;
inline constexpr uint32_t kIsNotValidForUsage = 0x00000010;
inline constexpr uint32_t kIsUntrustedRoot = 0x00000020;
inline constexpr uint32_t kRevocationStatusUnknown = 0x00000040;
inline constexpr uint32_t kInvalidExtension = 0x00000100;
inline constexpr uint32_t kInvalidBasicConstraints = 0x00000400;
inline constexpr uint32_t kHasNotSupportedNameConstraint = 0x00001000;
inline constexpr uint32_t kHasNotPermittedNameConstraint = 0x00004000;
inline constexpr uint32_t kHasExcludedNameConstraint = 0x00008000;
inline constexpr uint32_t kIsPartialChain = 0x00010000;
inline constexpr uint32_t kHasWeakSignature = 0x00100000;
inline constexpr uint32_t kIsOfflineRevocation = 0x01000000;
inline constexpr uint32_t kHasNotSupportedCriticalExt = 0x08000000;
}  // namespace trust

struct ChainOptions {
    bool systemRoots = true;                         // also trust the system's CA bundle
    std::optional<std::time_t> time = std::nullopt;  // check at this time instead of now
    // Further certificates that may serve as issuers (for example those a message carries);
    // they are never trust anchors, even when self-signed.
    std::span<const Certificate> intermediates = {};
};

struct CertChain {
    uint32_t errorStatus = 0;               // trust::* bits of the whole chain
    std::vector<Certificate> certificates;  // the certificate first, then its issuers
};

// Builds and checks the chain (CertGetCertificateChain with revocation checks of the whole
// chain). Fails (kOther) only when no chain can be built at all.
Result<CertChain> GetCertificateChain(const Certificate& cert, const ChainOptions& options = {});

// CertVerifyTimeValidity: -1 before the certificate's validity period, 0 inside it, 1 after it
// (also for a period that cannot be read), at `time` or now.
int VerifyTimeValidity(const Certificate& cert, std::optional<std::time_t> time = std::nullopt);

}  // namespace quilmark::platform::crypt