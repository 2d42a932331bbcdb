#pragma once
// The chain check that every verification of a store certificate ends with.

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::certstore {

// Builds the certificate's chain now, with revocation checks along the whole chain, and maps its
// status: -20013 when no chain can be built, then, in this order, -20017 for an invalid
// signature in the chain, -20011 outside a validity period, -20012 revoked, -20061 incomplete.
// An untrusted root or an unknown revocation state is no failure.
Status CheckCertChain(const crypt::Certificate& cert);

}  // namespace quilmark::certstore
