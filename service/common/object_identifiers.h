#pragma once
// The object identifiers the service writes, reads or compares, in dotted form. Code that needs
// the arcs (the DER writer's "O") takes them from the dotted form with OidArcs.

#include <string>
#include <string_view>
#include <vector>

namespace quilmark::oid {

// Digests.
inline constexpr std::string_view kMd5 = "1.2.840.113549.2.5";
inline constexpr std::string_view kSha1 = "1.3.14.3.2.26";
inline constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view kSm3 = "1.2.156.10197.1.401";

// Key and signature algorithms.
inline constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
// The SM2 curve and algorithm; the arcs below it name SM2's uses.
inline constexpr std::string_view kSm2 = "1.2.156.10197.1.301";
inline constexpr std::string_view kSm2Signature = "1.2.156.10197.1.301.1";

// Content types: PKCS #7 and their GM/T 0010 counterparts.
inline constexpr std::string_view kData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kSm2Data = "1.2.156.10197.6.1.4.2.1";
inline constexpr std::string_view kSm2SignedData = "1.2.156.10197.6.1.4.2.2";

// Content ciphers of the envelopes.
inline constexpr std::string_view kDesEde3Cbc = "1.2.840.113549.3.7";
inline constexpr std::string_view kDesCbc = "1.3.14.3.2.7";
inline constexpr std::string_view kRc2Cbc = "1.2.840.113549.3.2";
inline constexpr std::string_view kAes128Cbc = "2.16.840.1.101.3.4.1.2";
inline constexpr std::string_view kAes192Cbc = "2.16.840.1.101.3.4.1.22";
inline constexpr std::string_view kAes256Cbc = "2.16.840.1.101.3.4.1.42";

// Attribute types of distinguished names.
inline constexpr std::string_view kCommonName = "2.5.4.3";
inline constexpr std::string_view kSurname = "2.5.4.4";
inline constexpr std::string_view kSerialNumber = "2.5.4.5";
inline constexpr std::string_view kCountryName = "2.5.4.6";
inline constexpr std::string_view kLocalityName = "2.5.4.7";
inline constexpr std::string_view kStateOrProvinceName = "2.5.4.8";
inline constexpr std::string_view kStreetAddress = "2.5.4.9";
inline constexpr std::string_view kOrganizationName = "2.5.4.10";
inline constexpr std::string_view kOrganizationalUnitName = "2.5.4.11";
inline constexpr std::string_view kTitle = "2.5.4.12";
inline constexpr std::string_view kDescription = "2.5.4.13";
inline constexpr std::string_view kPostalCode = "2.5.4.17";
inline constexpr std::string_view kPostOfficeBox = "2.5.4.18";
inline constexpr std::string_view kTelephoneNumber = "2.5.4.20";
inline constexpr std::string_view kX121Address = "2.5.4.24";
inline constexpr std::string_view kGivenName = "2.5.4.42";
inline constexpr std::string_view kInitials = "2.5.4.43";
inline constexpr std::string_view kDnQualifier = "2.5.4.46";
inline constexpr std::string_view kEmailAddress = "1.2.840.113549.1.9.1";
inline constexpr std::string_view kUnstructuredName = "1.2.840.113549.1.9.2";
inline constexpr std::string_view kUnstructuredAddress = "1.2.840.113549.1.9.8";
inline constexpr std::string_view kDomainComponent = "0.9.2342.19200300.100.1.25";
inline constexpr std::string_view kUserId = "0.9.2342.19200300.100.1.1";

// The arcs of a dotted identifier; empty when `dotted` is not digits separated by single dots.
std::vector<int> OidArcs(std::string_view dotted);

// The dotted form of arcs.
std::string DottedOid(const std::vector<int>& arcs);

}  // namespace quilmark::oid
