#pragma once
// The text forms of a certificate's fields that the service shows pages, written the way the
// Windows certificate functions write them.

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quilmark::platform::crypt {

// A name in the X.500 form of CertNameToStr without quoting: relative distinguished names in
// the order of the encoding joined by ", ", the values of a multi-valued one joined by " + ",
// each attribute as KEY=value with the Windows key names (CN, O, OU, E, S, STREET, ...) and
// "OID." + dotted identifier for attributes without one.
std::u16string NameToString(const X509_NAME* name);
std::string NameToUtf8(const X509_NAME* name);

// The same for a DER-encoded Name; nullopt when it cannot be decoded.
std::optional<std::u16string> NameDerToString(std::span<const uint8_t> der);

// "YYYY-MM-DD HH:MM:SS" followed directly by "GMT" (UTC); nullopt when the time is malformed.
std::optional<std::string> TimeText(const ASN1_TIME* time);

// The serial number's content octets, most significant first, as upper-case hexadecimal with
// one blank after every fourth digit except at the end ("0123 4567 89").
std::string SerialText(const X509* cert);

// Groups upper- or lower-case hexadecimal digits as SerialText does.
std::string GroupHexDigits(const std::string& digits);

// The content octets of the subject public key bit string.
std::vector<uint8_t> PublicKeyOctets(const X509* cert);

// The DER encoding of the public-key algorithm's parameters (e.g. an OBJECT IDENTIFIER naming
// the curve, or NULL for RSA); nullopt when the algorithm has no parameters.
std::optional<std::vector<uint8_t>> PublicKeyAlgorithmParameters(const X509* cert);

enum class KeyType { kRsa, kSm2, kUndecodable };

// SM2 when the public-key algorithm parameters are the OBJECT IDENTIFIER 1.2.156.10197.1.301,
// RSA for any other key, undecodable when parameters that begin as an OBJECT IDENTIFIER cannot
// be decoded.
KeyType CertKeyType(const X509* cert);

// UTF-16 from UTF-8; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace quilmark::platform::crypt