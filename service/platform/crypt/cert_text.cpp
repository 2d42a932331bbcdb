/*
 * Turns parts of OpenSSL certificates into text and bytes. It renders distinguished names as
 * UTF-16 "KEY=value" lists, validity times as "YYYY-MM-DD hh:mm:ssGMT", and serial numbers as
 * space-grouped hex of the INTEGER content octets. It also extracts the public key's octets, its
 * algorithm parameters and its key type. NameToString walks the name entries, looks each attribute
 * identifier up in kKeyNames and decodes each value by its ASN.1 string type, using the file's own
 * UTF-8 decoder and surrogate-pair encoder. Utf8ToUtf16 and Utf16ToUtf8 expose the same
 * conversions, and no state is kept between calls.
 */
#include "service/platform/crypt/cert_text.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "service/common/hex.h"
#include "service/common/object_identifiers.h"
#include "service/platform/crypt/openssl_ptr.h"

namespace quilmark::platform::crypt {

namespace {

// One row of kKeyNames: the dotted-decimal text DottedOid produces, and the key NameToString
// writes when an attribute has that identifier.
struct KeyName {
    std::string_view oid;
    const char* key;
};

// The X.500 key names CertNameToStr writes.
constexpr KeyName kKeyNames[] = {
    {oid::kCommonName, "CN"},
    {oid::kSurname, "SN"},
    {oid::kSerialNumber, "SERIALNUMBER"},
    {oid::kCountryName, "C"},
    {oid::kLocalityName, "L"},
    {oid::kStateOrProvinceName, "S"},
    {oid::kStreetAddress, "STREET"},
    {oid::kOrganizationName, "O"},
    {oid::kOrganizationalUnitName, "OU"},
    {oid::kTitle, "T"},
    {oid::kDescription, "Description"},
    {oid::kPostalCode, "PostalCode"},
    {oid::kPostOfficeBox, "POBox"},
    {oid::kTelephoneNumber, "Phone"},
    {oid::kX121Address, "X21Address"},
    {oid::kGivenName, "G"},
    {oid::kInitials, "I"},
    {oid::kDnQualifier, "dnQualifier"},
    {oid::kEmailAddress, "E"},
    {oid::kUnstructuredName, "UnstructuredName"},
    {oid::kUnstructuredAddress, "UnstructuredAddress"},
    {oid::kDomainComponent, "DC"},
    {oid::kUserId, "UID"},
};

// With no_name set to 1, OBJ_obj2txt always gives digits and returns the length the full text
// needs. A result under 256 fits with its terminator; a longer one is written again into a string
// of n+1 chars, which is then trimmed to n. On failure the result is "", which matches no row, so
// the key becomes a bare "OID.".
std::string DottedOid(const ASN1_OBJECT* object) {
    char buffer[256];
    int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (n <= 0) return "";
    if (static_cast<size_t>(n) < sizeof buffer) return buffer;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Each byte goes through unsigned char before widening, so octets 0x80 to 0xFF become U+0080 to
// U+00FF rather than sign-extended values.
void AppendAscii(std::u16string& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

void AppendCodePoint(std::u16string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes UTF-8; false when it is not well formed (the output then holds replacements).
bool DecodeUtf8(std::string_view in, std::u16string& out) {
    // Indexed by the count of continuation octets, this is the smallest code point each length may
    // encode, so overlong forms are rejected. For example, C0 80 decodes to 0 with one extra
    // octet, which is below 0x80.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    bool clean = true;
    size_t i = 0;
    while (i < in.size()) {
        uint8_t c = static_cast<uint8_t>(in[i]);
        size_t extra = 0;
        uint32_t cp = c;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                extra = 1, cp = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2, cp = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3, cp = c & 0x07;
            } else {
                extra = 4;  // never a lead octet
            }
        }
        // The size test guarantees every continuation octet exists before it is read; i < size
        // keeps the subtraction from wrapping. With extra 4, the short-circuit below never indexes
        // kMinimum[4].
        bool ok = extra < 4 && in.size() - i > extra;
        for (size_t k = 1; ok && k <= extra; ++k) {
            uint8_t d = static_cast<uint8_t>(in[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only the lead octet is consumed on failure, so decoding resumes at the next octet; a
        // trailing "E2 82" yields two U+FFFD. Encoded surrogates and values above U+10FFFF pass
        // this test and become U+FFFD in AppendCodePoint without clearing clean.
        if (!ok || cp < kMinimum[extra]) {
            out.push_back(0xFFFD);
            clean = false;
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += extra + 1;
    }
    return clean;
}

// The value of one attribute as CertNameToStr shows it: string types decoded to UTF-16, any
// other type as "#" and the hexadecimal DER encoding.
void AppendValue(std::u16string& out, const ASN1_STRING* value) {
    const uint8_t* data = ASN1_STRING_get0_data(value);
    size_t size = static_cast<size_t>(ASN1_STRING_length(value));
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_UTF8STRING:
            DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size), out);
            return;
        case V_ASN1_BMPSTRING:
            // BMPString is read as big-endian pairs of octets. An odd last octet is dropped, and
            // surrogate units are copied as they stand.
            for (size_t i = 0; i + 1 < size; i += 2) {
                out.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
            }
            return;
        case V_ASN1_UNIVERSALSTRING:
            // UniversalString is read as big-endian four-octet code points, and a remainder
            // shorter than four octets is ignored.
            for (size_t i = 0; i + 3 < size; i += 4) {
                AppendCodePoint(out, (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) |
                                         (uint32_t{data[i + 2]} << 8) | data[i + 3]);
            }
            return;
        case V_ASN1_T61STRING: {
            // Teletex values in the wild are mostly UTF-8 or Latin-1.
            std::u16string decoded;
            // The value is decoded into a separate string so that a failed UTF-8 decode leaves out
            // untouched, and the octets are then appended one per unit as Latin-1.
            if (DecodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size), decoded)) {
                out += decoded;
            } else {
                for (size_t i = 0; i < size; ++i) out.push_back(data[i]);
            }
            return;
        }
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_GENERALSTRING:
        case V_ASN1_VIDEOTEXSTRING:
        case V_ASN1_GRAPHICSTRING:
            for (size_t i = 0; i < size; ++i) out.push_back(data[i]);
            return;
        default:
            break;
    }
    // Any other type is wrapped in an ASN1_TYPE so that its full DER (tag, length and content) can
    // be hex-encoded after '#'. ASN1_TYPE_set hands the copy to type, so the single free releases
    // both. If any allocation or encoding fails, nothing follows the '='.
    ASN1_TYPE* type = ASN1_TYPE_new();
    if (type == nullptr) return;
    ASN1_STRING* copy = ASN1_STRING_dup(value);
    if (copy != nullptr) {
        ASN1_TYPE_set(type, ASN1_STRING_type(value), copy);
        if (auto der = ToDer(i2d_ASN1_TYPE, type)) {
            out.push_back(u'#');
            AppendAscii(out, HexEncode(std::span<const uint8_t>(der->data(), der->size())));
        }
    }
    ASN1_TYPE_free(type);
}

}  // namespace

std::u16string NameToString(const X509_NAME* name) {
    std::u16string out;
    if (name == nullptr) return out;
    int count = X509_NAME_entry_count(name);
    int previousSet = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        // Entries that share an RDN set number are joined by " + " and entries of different sets
        // by ", ", as in "CN=a + UID=b, O=c". A null or empty name yields "".
        int set = X509_NAME_ENTRY_set(entry);
        if (i > 0) out += set == previousSet ? u" + " : u", ";
        previousSet = set;
        std::string oid = DottedOid(X509_NAME_ENTRY_get_object(entry));
        const char* key = nullptr;
        for (const auto& known : kKeyNames) {
            if (oid == known.oid) key = known.key;
        }
        if (key != nullptr) {
            AppendAscii(out, key);
        } else {
            // An identifier outside kKeyNames is written with the prefix "OID.", for example
            // "OID.1.2.3".
            AppendAscii(out, "OID." + oid);
        }
        out.push_back(u'=');
        AppendValue(out, X509_NAME_ENTRY_get_data(entry));
    }
    return out;
}

std::string NameToUtf8(const X509_NAME* name) {
    return Utf16ToUtf8(NameToString(name));
}

std::optional<std::u16string> NameDerToString(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    // Besides a parse failure, nullopt is also returned when any octets follow the Name.
    X509NamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    if (!name || p != der.data() + der.size()) return std::nullopt;
    return NameToString(name.get());
}

std::optional<std::string> TimeText(const ASN1_TIME* time) {
    struct tm fields {};
    // ASN1_TIME_to_tm accepts both UTCTime and GeneralizedTime. In struct tm the year counts from
    // 1900 and the month from 0, hence the offsets below.
    if (time == nullptr || ASN1_TIME_to_tm(time, &fields) != 1) return std::nullopt;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02dGMT", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return std::string(buffer);
}

std::string GroupHexDigits(const std::string& digits) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A space goes before every fourth digit after the first, counting from the left, so
        // "0A1B2C3D4E" becomes "0A1B 2C3D 4E".
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

std::string SerialText(const X509* cert) {
    // The content octets of the INTEGER as encoded, a leading zero octet included, as
    // CryptoAPI keeps them.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    auto der = ToDer(i2d_ASN1_INTEGER, serial);
    if (!der) return "";
    const unsigned char* p = der->data();
    long length = 0;
    int tag = 0, cls = 0;
    std::string digits;
    // ASN1_get_object sets bit 0x80 on error, in which case the text is empty. Otherwise p points
    // past the tag and length. For example, serial 128 encodes as 02 02 00 80, so its text is
    // "0080".
    if (!(ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der->size())) & 0x80)) {
        digits = HexEncode(std::span<const uint8_t>(p, static_cast<size_t>(length)));
    }
    return GroupHexDigits(digits);
}

std::vector<uint8_t> PublicKeyOctets(const X509* cert) {
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    const unsigned char* data = nullptr;
    int size = 0;
    if (key == nullptr ||
        X509_PUBKEY_get0_param(nullptr, &data, &size, nullptr, const_cast<X509_PUBKEY*>(key)) !=
            1 ||
        data == nullptr || size < 0) {
        // An empty vector covers both a missing key and a failed lookup.
        return {};
    }
    return std::vector<uint8_t>(data, data + size);
}

std::optional<std::vector<uint8_t>> PublicKeyAlgorithmParameters(const X509* cert) {
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    X509_ALGOR* algorithm = nullptr;
    if (key == nullptr ||
        X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm,
                               const_cast<X509_PUBKEY*>(key)) != 1 ||
        algorithm == nullptr || algorithm->parameter == nullptr) {
        return std::nullopt;
    }
    // Present parameters are re-encoded whole; an explicit NULL gives the two octets 05 00, which
    // CertKeyType treats as RSA.
    return ToDer(i2d_ASN1_TYPE, algorithm->parameter);
}

KeyType CertKeyType(const X509* cert) {
    auto parameters = PublicKeyAlgorithmParameters(cert);
    // Only parameters whose first octet is the OBJECT IDENTIFIER tag (V_ASN1_OBJECT) are parsed.
    // Absent, empty or other parameters all count as RSA.
    if (!parameters || parameters->empty() || (*parameters)[0] != V_ASN1_OBJECT) {
        return KeyType::kRsa;
    }
    const unsigned char* p = parameters->data();
    const unsigned char* end = p + parameters->size();
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(parameters->size()));
    // An identifier tag that fails to parse is the only case reported as kUndecodable; any
    // identifier other than SM2, including one followed by further octets, counts as RSA.
    if (object == nullptr) return KeyType::kUndecodable;
    // The parameters are the identifier and nothing after it.
    bool sm2 = p == end && DottedOid(object) == oid::kSm2;
    ASN1_OBJECT_free(object);
    return sm2 ? KeyType::kSm2 : KeyType::kRsa;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // The clean flag is discarded: ill-formed input still returns, with U+FFFD in place of each
    // bad octet.
    DecodeUtf8(utf8, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired high or low surrogate becomes U+FFFD, written as EF BF BD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace quilmark::platform::crypt
