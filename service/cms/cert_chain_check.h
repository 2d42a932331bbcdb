#pragma once
// The chain check that every verification of a signer certificate ends with.

#include <span>

#include "service/common/result.h"
#include "service/platform/crypt/cert_store.h"

namespace quilmark::cms {

// Builds the certificate's chain now, with revocation checks along the whole chain, and maps its
// status: -20013 when no chain can be built, then, in this order, -20017 for an invalid or
// MD5-based signature in the chain, -20011 outside a validity period, -20012 revoked, -20061
// incomplete, ending in a root the user does not trust (neither in ROOT nor in the system's
// bundle), or not a valid path (an issuer that is no CA or may not sign certificates, a path
// length or name constraint broken, an unknown critical extension, a profile rule broken). A
// signer nobody vouches for must not pass as verified: a page could not tell it from the bank's.
// An unknown revocation state is no failure (the service is often offline).
Status CheckCertChain(const platform::crypt::Certificate& cert);

// The same, with `intermediates` (for example the certificates a package carries) as further
// candidates for issuers. They are never trust anchors.
Status CheckCertChain(const platform::crypt::Certificate& cert,
                      std::span<const platform::crypt::Certificate> intermediates);

}  // namespace quilmark::cms
