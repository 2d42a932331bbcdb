#pragma once
// The encodings and names every function family of the reference enrolment library reads and
// writes the same way (merovant_work.h describes the formats). Each failure throws
// LibraryError with the text getEnrollError then gives.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/openssl_ptr.h"

namespace merovant::work {

// The octets of Base64 text in either alphabet (line breaks and PEM armour lines are left
// out); "the <what> is not Base64" when it does not decode or holds no octet.
std::vector<uint8_t> OctetsFromBase64(const std::string& text, const char* what);
// Standard Base64 on one line.
std::string Base64OfOctets(std::span<const uint8_t> octets);
// The certificate of Base64 DER text.
quilmark::crypt::Certificate CertificateFromBase64(const std::string& text);
// The name of a distinguished-name text as SplitDistinguishedName reads it, keys of the
// Windows form ("CN", "S", "E", "OID.2.5.4.3", ...) and values in UTF-8.
quilmark::crypt::X509NamePtr NameFromText(const std::string& dn);

}  // namespace merovant::work
