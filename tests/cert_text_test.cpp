// Text forms of certificate fields: name strings, times, serial numbers, key type.

#include "service/platform/crypt/cert_text.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <string>
#include <vector>

#include "service/platform/crypt/openssl_ptr.h"
#include "testing/case_name.h"

namespace quilmark::platform::crypt {
namespace {

// sameRdn puts the attribute in the same RDN as the one before it, making a multi-valued RDN.
struct Attribute {
    const char* field;  // short name or dotted identifier
    int type;           // ASN.1 string type of the value
    std::string value;  // the value's content octets
    bool sameRdn = false;
};

struct NameCase {
    const char* name;
    std::vector<Attribute> attributes;
    std::u16string expected;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// "张三" as UTF-8 and as UCS-2 big-endian (BMPString) octets.
const std::string kZhangSanUtf8 = "\xE5\xBC\xA0\xE4\xB8\x89";
const std::string kZhangSanBmp = std::string("\x5F\x20\x4E\x09", 4);
// "中国银行" (Bank of China) as BMPString octets.
const std::string kBankBmp = std::string("\x4E\x2D\x56\xFD\x94\xF6\x88\x4C", 8);

// The expectations fix the text form. Components appear in encoding order, joined by ", ". Values
// are written without quoting commas or quotes. ST, emailAddress and serialNumber print as S, E
// and SERIALNUMBER. Values of one RDN are joined by " + ". An unknown attribute prints as "OID."
// plus its dotted identifier. An empty name gives an empty text.
const NameCase kNameCases[] = {
    {"SeveralRdnsInEncodingOrder",
     {{"C", V_ASN1_PRINTABLESTRING, "CN"},
      {"ST", V_ASN1_UTF8STRING, "Beijing"},
      {"L", V_ASN1_UTF8STRING, "Haidian"},
      {"O", V_ASN1_UTF8STRING, "Orvex, Ltd."},
      {"OU", V_ASN1_UTF8STRING, "Signing"},
      {"CN", V_ASN1_UTF8STRING, "alice \"quoted\""},
      {"emailAddress", V_ASN1_IA5STRING, "alice@example.com"}},
     u"C=CN, S=Beijing, L=Haidian, O=Orvex, Ltd., OU=Signing, CN=alice \"quoted\", "
     u"E=alice@example.com"},
    {"MultiValuedRdn",
     {{"O", V_ASN1_UTF8STRING, "Orvex"},
      {"CN", V_ASN1_UTF8STRING, "bob"},
      {"serialNumber", V_ASN1_PRINTABLESTRING, "1234", true}},
     u"O=Orvex, CN=bob + SERIALNUMBER=1234"},
    {"ChineseUtf8AndBmp",
     {{"C", V_ASN1_PRINTABLESTRING, "CN"},
      {"O", V_ASN1_BMPSTRING, kBankBmp},
      {"CN", V_ASN1_UTF8STRING, kZhangSanUtf8},
      {"OU", V_ASN1_BMPSTRING, kZhangSanBmp}},
     u"C=CN, O=\u4E2D\u56FD\u94F6\u884C, CN=\u5F20\u4E09, OU=\u5F20\u4E09"},
    {"WindowsKeyNames",
     {{"street", V_ASN1_UTF8STRING, "1 Road"},
      {"title", V_ASN1_UTF8STRING, "Dr"},
      {"givenName", V_ASN1_UTF8STRING, "Al"},
      {"initials", V_ASN1_UTF8STRING, "A"},
      {"surname", V_ASN1_UTF8STRING, "Li"},
      {"DC", V_ASN1_IA5STRING, "example"},
      {"postalCode", V_ASN1_UTF8STRING, "100000"},
      {"description", V_ASN1_UTF8STRING, "d"}},
     u"STREET=1 Road, T=Dr, G=Al, I=A, SN=Li, DC=example, PostalCode=100000, Description=d"},
    {"UnknownAttributeByDottedIdentifier",
     {{"1.3.6.1.4.1.311.60.2.1.3", V_ASN1_PRINTABLESTRING, "CN"}, {"CN", V_ASN1_UTF8STRING, "x"}},
     u"OID.1.3.6.1.4.1.311.60.2.1.3=CN, CN=x"},
    {"Empty", {}, u""},
};

class NameStringTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameStringTest, WritesCertNameToStrForm) {
    X509NamePtr name(X509_NAME_new());
    for (const auto& a : GetParam().attributes) {
        // In OpenSSL, loc -1 appends at the end, and set 0 starts a new RDN while -1 adds to the
        // previous one.
        ASSERT_EQ(
            1, X509_NAME_add_entry_by_txt(name.get(), a.field, a.type,
                                          reinterpret_cast<const unsigned char*>(a.value.data()),
                                          static_cast<int>(a.value.size()), -1, a.sameRdn ? -1 : 0))
            << a.field;
    }
    // Through DER and back, as names come out of certificates.
    unsigned char* der = nullptr;
    // i2d_X509_NAME allocates the buffer when *der is null, which is why it is released with
    // OPENSSL_free after copying.
    int n = i2d_X509_NAME(name.get(), &der);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> octets(der, der + n);
    OPENSSL_free(der);
    auto text = NameDerToString(octets);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(GetParam().expected, *text);
    // Also compares the two texts after conversion to UTF-8.
    EXPECT_EQ(Utf16ToUtf8(GetParam().expected), Utf16ToUtf8(*text));
}

INSTANTIATE_TEST_SUITE_P(Names, NameStringTest, ::testing::ValuesIn(kNameCases),
                         testing::CaseName());

TEST(NameStringTest, RefusesDamagedEncoding) {
    const uint8_t kTruncated[] = {0x30, 0x10, 0x31, 0x0E, 0x30, 0x0C, 0x06, 0x03, 0x55};
    // A name encoding that stops short must give no text at all.
    EXPECT_FALSE(NameDerToString(kTruncated).has_value());
}

TEST(TimeTextTest, WritesDateAndTimeFollowedByGmt) {
    struct Case {
        const char* asn1;
        const char* expected;
    } cases[] = {
        {"210304050607Z", "2021-03-04 05:06:07GMT"},
        {"20501231235959Z", "2050-12-31 23:59:59GMT"},
        {"491231000000Z", "2049-12-31 00:00:00GMT"},
        {"500101000000Z", "1950-01-01 00:00:00GMT"},
    };
    // The cases cover two-digit UTCTime years, where 49 means 2049 and 50 means 1950, and a
    // four-digit GeneralizedTime year. All print in one form.
    for (const auto& c : cases) {
        OpenSslPtr<ASN1_TIME, ASN1_TIME_free> time(ASN1_TIME_new());
        ASSERT_EQ(1, ASN1_TIME_set_string(time.get(), c.asn1)) << c.asn1;
        EXPECT_EQ(std::optional<std::string>(c.expected), TimeText(time.get())) << c.asn1;
    }
}

TEST(SerialTextTest, GroupsUpperCaseDigitsByFour) {
    struct Case {
        std::vector<uint8_t> serial;  // magnitude, most significant first
        const char* expected;
    } cases[] = {
        {{0x01}, "01"},
        {{0x12, 0x34}, "1234"},
        {{0x01, 0x23, 0x45, 0x67, 0x89}, "0123 4567 89"},
        {{0xAB, 0xCD, 0xEF, 0x01}, "00AB CDEF 01"},  // the INTEGER's leading zero octet stays
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "7FFF FFFF FFFF FFFF"},
    };
    for (const auto& c : cases) {
        X509Ptr cert(X509_new());
        BignumPtr bn(BN_bin2bn(c.serial.data(), static_cast<int>(c.serial.size()), nullptr));
        ASSERT_NE(nullptr, BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())));
        EXPECT_EQ(c.expected, SerialText(cert.get()));
    }
    // GroupHexDigits groups by four from the left and keeps the letter case it is given.
    EXPECT_EQ("ab12 cd", GroupHexDigits("ab12cd"));
}

}  // namespace
}  // namespace quilmark::platform::crypt
