// The certificate list of the real program, with the test PKI installed in its profile: the
// filters, the JSON array, and the two endpoints that hand out a listed certificate.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "service/certlist/cert_list.h"
#include "service/common/base64.h"
#include "service/common/text_codec.h"
#include "service/operation/web_server_base.h"
#include "service/platform/crypt/cert_text.h"
#include "testing/octets.h"
#include "tests/cert_service_fixture.h"

namespace quilmark {

namespace crypt = platform::crypt;

namespace {

using test::Params;
using testing::RunProgram;

// Pure filter helpers first: patterns and serial grouping are what a page types.
TEST(CertListPatterns, BothComponentOrdersWithOneBlankAfterEveryComma) {
    // The cases show the rules: blanks after commas are dropped and exactly one blank is written
    // after every comma. A text with several components also yields its components in reverse
    // order. '|' separates alternatives and empty pieces between bars are skipped. An empty text
    // gives no pattern. A trailing comma keeps an empty component, so "O=b," gives "O=b, " and ",
    // O=b".
    struct Case {
        std::u16string text;
        std::vector<std::u16string> patterns;
    } cases[] = {
        {u"CN=a,O=b, C=CN", {u"CN=a, O=b, C=CN", u"C=CN, O=b, CN=a"}},
        {u"CN=a", {u"CN=a"}},
        {u"|CN=a||O=b,C=CN|", {u"CN=a", u"O=b, C=CN", u"C=CN, O=b"}},
        {u"", {}},
        {u"O=b,", {u"O=b, ", u", O=b"}},
    };
    for (const auto& c : cases) {
        // A failing case is labelled with its input, converted to UTF-8 so it can be streamed.
        EXPECT_EQ(certlist::DistinguishedNamePatterns(c.text), c.patterns)
            << crypt::Utf16ToUtf8(c.text);
    }
}

// From the cases: all blanks are removed and the digits are regrouped in fours from the left, with
// one blank between groups. Leading and trailing blanks vanish, and a text of four digits or fewer
// stays one group. Letter case is kept, so "89ab" stays lower case.
TEST(CertListPatterns, SerialTextGroupsOfFour) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"0123456789", u"0123 4567 89"},
        {u"01 23 45 67 89", u"0123 4567 89"},
        {u"  0123 4567 89ab ", u"0123 4567 89ab"},
        {u"abc", u"abc"},
        {u"", u""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(certlist::NormaliseSerialText(in), out) << crypt::Utf16ToUtf8(in);
    }
}

// Adds nothing to the fixture. Every test of this suite talks to the one service the fixture
// starts, so each test first asks for the list it then relies on.
class CertListEndpoints : public test::CertServiceFixture {};

// The certDN of every object of a list reply, decoded, in list order; "!" when the body is no
// list.
std::vector<std::string> ListedSubjects(const std::string& body) {
    std::vector<std::string> subjects;
    // A body that does not start with '[' (empty, an error text or a JSONP wrapper) comes back as
    // one "!" entry holding the whole body, so a failing comparison shows what arrived.
    if (body.empty() || body[0] != '[') return {"!" + body};
    // Visits each occurrence of the certDN key. The value is taken to end at the next double
    // quote.
    for (size_t at = body.find("\"certDN\":\""); at != std::string::npos;
         at = body.find("\"certDN\":\"", at + 1)) {
        // 10 is the length of the key text "certDN":" including the quote that opens the value.
        size_t start = at + 10;
        // The list writes each member percent-encoded twice, so it is decoded twice to compare
        // with plain subjects.
        subjects.push_back(
            operation::PercentDecodeTwice(body.substr(start, body.find('"', start) - start)));
    }
    return subjects;
}

TEST_F(CertListEndpoints, FiltersSelectTheRightCertificatesInStoreOrder) {
    const auto& pki = Pki();
    std::vector<std::string> my;
    // `my` holds the subjects of the PKI's MY certificates in the PKI's order. The cases expect
    // that same order from the service for store MY.
    for (const auto* cert : pki.All()) {
        if (cert->store == "MY") my.push_back(cert->subject);
    }
    // `without` and `plus` take the list by value, so each case gets its own copy and `my` itself
    // is never changed.
    auto without = [&](std::vector<std::string> list, const std::string& subject) {
        std::erase(list, subject);
        return list;
    };
    auto plus = [](std::vector<std::string> list, const std::string& subject) {
        list.push_back(subject);
        return list;
    };
    // Three spellings of one serial. serialText is grouped by four with blanks, serialNoBlanks
    // strips them, and serialPairs regroups in twos with a trailing blank. For example "0123 4567
    // 89" becomes "0123456789" and then "01 23 45 67 89 ".
    std::string serial = pki.userSign.serialText;
    std::string serialNoBlanks;
    for (char c : serial) {
        if (c != ' ') serialNoBlanks += c;
    }
    std::string serialPairs;
    for (size_t i = 0; i < serialNoBlanks.size(); i += 2)
        serialPairs += serialNoBlanks.substr(i, 2) + " ";
    // The four MY users the issuer filter is expected to select, in MY order.
    const std::vector<std::string> rsaCaUsers = {pki.userSign.subject, pki.userExchange.subject,
                                                 pki.userRevoked.subject, pki.userExpired.subject};
    // Rules the cases pin down. Stores are read in the order CertStore names them, and unknown or
    // empty names add nothing. Results follow store order, not pattern order ("several subjects"
    // lists the expired user before the peer). Subject patterns are case-sensitive. CertSN only
    // filters together with IssuerDN, and then with or without blanks. An unknown Keyspec filters
    // nothing, while any Keyspec outside MY selects nothing.
    struct Case {
        const char* what;
        Params params;
        std::vector<std::string> subjects;
    } cases[] = {
        {"MY only", {{"CertStore", "MY"}}, my},
        {"MY then AddressBook", {{"CertStore", "MY,AddressBook"}}, plus(my, pki.peer.subject)},
        {"no key needed outside MY, unknown stores add nothing",
         {{"CertStore", ",NoSuchStore,AddressBook,"}},
         {pki.peer.subject}},
        {"CA store", {{"CertStore", "CA"}}, {pki.rsaIntermediate.subject}},
        {"subject in encoding order",
         {{"CertStore", "MY"}, {"defultDN", "O=Orvex Test,OU=Users,CN=User Sign"}},
         {pki.userSign.subject}},
        {"subject in reverse order",
         {{"CertStore", "MY"}, {"defultDN", "CN=User Sign, OU=Users,O=Orvex Test"}},
         {pki.userSign.subject}},
        {"several subjects",
         {{"CertStore", "MY,AddressBook"}, {"defultDN", "CN=Peer Public|CN=User Expired"}},
         {pki.userExpired.subject, pki.peer.subject}},
        {"subjects are case-sensitive", {{"CertStore", "MY"}, {"defultDN", "cn=User Sign"}}, {}},
        {"issuer",
         {{"CertStore", "MY"}, {"IssuerDN", "CN=Orvex Test RSA CA,O=Orvex Test"}},
         rsaCaUsers},
        {"issuer and serial",
         {{"CertStore", "MY"}, {"IssuerDN", "CN=Orvex Test RSA CA"}, {"CertSN", serialNoBlanks}},
         {pki.userSign.subject}},
        {"issuer and serial in pairs",
         {{"CertStore", "MY"}, {"IssuerDN", "CN=Orvex Test RSA CA"}, {"CertSN", serialPairs}},
         {pki.userSign.subject}},
        {"serial without issuer filters nothing",
         {{"CertStore", "MY"}, {"CertSN", serialNoBlanks}},
         my},
        {"signature keys",
         {{"CertStore", "MY"}, {"Keyspec", "2"}},
         without(my, pki.userExchange.subject)},
        {"exchange keys",
         {{"CertStore", "MY,AddressBook"}, {"Keyspec", "1"}},
         {pki.userExchange.subject}},
        {"no such key specification filter", {{"CertStore", "MY"}, {"Keyspec", "3"}}, my},
        {"key specification outside MY needs a key",
         {{"CertStore", "AddressBook"}, {"Keyspec", "2"}},
         {}},
    };
    for (const auto& c : cases) {
        std::string body = Post("/QMGetCertsListInfo", c.params);
        EXPECT_EQ(ListedSubjects(body), c.subjects) << c.what << "\n" << body;
        // ListedSubjects also gives an empty list for an error object, so an empty expectation
        // additionally requires the exact body "[]".
        if (c.subjects.empty()) {
            EXPECT_EQ(body, "[]") << c.what;
        }
    }
    // Without CertStore the request gets an error object instead of a list.
    EXPECT_EQ(Post("/QMGetCertsListInfo", {{"defultDN", "CN=User Sign"}}),
              R"([{"errorCode":"-20001"}])");
}

// "notBefore=Mar  4 05:06:07 2021 GMT" as the list writes it: "2021-03-04 05:06:07GMT".
std::string ListTime(const std::string& openssl) {
    // Turns openssl's "notBefore=..." line into the list's date form. kMonths.at throws
    // std::out_of_range on a month name it does not hold.
    static const std::map<std::string, std::string> kMonths = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    // Everything after '=' (the field name is dropped). The buffers below are one longer than the
    // widths read, to hold the terminator.
    std::string value = openssl.substr(openssl.find('=') + 1);
    char month[4] = {};
    int day = 0;
    char time[9] = {};
    int year = 0;
    // %d skips the two blanks before a one-digit day, and the trailing "GMT" is never read. Fewer
    // than four fields give "?". Example: "Mar  4 05:06:07 2021 GMT" reads 2021, "03", 4 and
    // "05:06:07", and prints "2021-03-04 05:06:07GMT".
    if (std::sscanf(value.c_str(), "%3s %d %8s %d", month, &day, time, &year) != 4) return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %sGMT", year, kMonths.at(month).c_str(), day,
                  time);
    return text;
}

TEST_F(CertListEndpoints, ListObjectsCarryTheEightMembersEncodedTwice) {
    const auto& pki = Pki();
    // Builds the exact object the list should write for `cert`: eight members in fixed order, each
    // value percent-encoded twice. The dates come from openssl for the same certificate file.
    auto object = [&](const testing::PkiCert& cert, const std::string& store, const char* usage,
                      const char* type) {
        auto field = [](const std::string& utf8) { return PercentEncodeTwice(utf8); };
        std::string begin =
            RunProgram({"openssl", "x509", "-noout", "-startdate", "-in", cert.certPath}).out;
        std::string end =
            RunProgram({"openssl", "x509", "-noout", "-enddate", "-in", cert.certPath}).out;
        return "{\"certDN\":\"" + field(cert.subject) + "\",\"issuerDN\":\"" +
               field(cert.label.starts_with("sm2") ? pki.sm2Root.subject
                                                   : pki.rsaIntermediate.subject) +
               "\",\"validBegin\":\"" + field(ListTime(begin)) + "\",\"validEnd\":\"" +
               field(ListTime(end)) + "\",\"certSN\":\"" + field(cert.serialText) +
               "\",\"CertStore\":\"" + field(store) + "\",\"KeyUsage\":\"" + field(usage) +
               "\",\"CertType\":\"" + field(type) + "\"}";
    };
    // Store names are echoed as requested ("my", not "MY"). MY certificates come before
    // AddressBook ones, and the AddressBook peer carries a fixed usage text of its own. "CN=Peer"
    // selects the same certificate that other cases select with "CN=Peer Public".
    EXPECT_EQ(Post("/QMGetCertsListInfo",
                   {{"CertStore", "my,AddressBook"},
                    {"defultDN", "CN=User Sign|CN=User Exchange|CN=SM2 User Null|CN=Peer"}}),
              "[" + object(pki.userSign, "my", "signature", "RSA") + "," +
                  object(pki.userExchange, "my", "encryption", "RSA") + "," +
                  object(pki.sm2UserNull, "my", "signature", "SM2") + "," +
                  object(pki.peer, "AddressBook", "公钥证书", "RSA") + "]");
    // A JSONP callback wraps the list as it is.
    std::string wrapped =
        Post("/QMGetCertsListInfo", {{"CertStore", "AddressBook"}, {"callback", "cb"}});
    // With a callback, the reply is "cb(" followed by the unchanged list and ")".
    EXPECT_TRUE(wrapped.starts_with("cb([{\"certDN\":")) << wrapped;
    EXPECT_TRUE(wrapped.ends_with("}])")) << wrapped;
}

TEST_F(CertListEndpoints, CertificateAndPublicKeyOfAListedIndex) {
    const auto& pki = Pki();
    // CertIndex counts into the list of the latest list request. This request makes index 0 the
    // peer and index 1 the SM2 user, and the ASSERT stops the test if that order does not hold.
    ASSERT_EQ(
        ListedSubjects(Post("/QMGetCertsListInfo", {{"CertStore", "AddressBook,MY"},
                                                    {"defultDN", "CN=Peer|CN=SM2 User Null"}})),
        (std::vector<std::string>{pki.peer.subject, pki.sm2UserNull.subject}));
    const testing::PkiCert* listed[] = {&pki.peer, &pki.sm2UserNull};
    for (int index = 0; index < 2; ++index) {
        const auto& cert = *listed[index];
        std::string der =
            RunProgram({"openssl", "x509", "-outform", "DER", "-in", cert.certPath}).out;
        // The certificate endpoint answers the certificate's DER, Base64-encoded, as the only
        // member.
        EXPECT_EQ(Post("/QMGetCertInfoForIndex", {{"CertIndex", std::to_string(index)}}),
                  "[{\"CertInfoData\":\"" + certstore::Base64Encode(testing::Octets(der)) + "\"}]");

        // The public key bit string's content is the tail of the SubjectPublicKeyInfo, after
        // the zero octet of unused bits.
        std::string pem =
            RunProgram({"openssl", "x509", "-noout", "-pubkey", "-in", cert.certPath}).out;
        // The certificate's public key as DER SubjectPublicKeyInfo, by piping the PEM key through
        // openssl.
        std::string spki = RunProgram({"openssl", "pkey", "-pubin", "-outform", "DER"}, pem).out;
        std::string body =
            Post("/QMGetCertPublicKeyInfoForIndex", {{"CertIndex", std::to_string(index)}});
        const std::string prefix = "[{\"CertPublicKeyInfoData\":\"";
        ASSERT_TRUE(body.starts_with(prefix)) << body;
        // Strips the prefix and the closing three characters `"}]` to leave the hex text.
        std::string hex = body.substr(prefix.size(), body.size() - prefix.size() - 3);
        ASSERT_TRUE(hex.ends_with(" ")) << hex;
        // The hex text is two digits and one blank per octet, so positions 2, 5, 8, … are blanks
        // and the text ends with one.
        for (size_t i = 2; i < hex.size(); i += 3) ASSERT_EQ(hex[i], ' ') << hex;
        std::vector<uint8_t> key = testing::Hex(hex);
        // The expected key length differs between the two listed certificates.
        EXPECT_EQ(key.size(), index == 0 ? 270u : 65u);
        // Takes the last key.size() + 1 octets of the SubjectPublicKeyInfo. Comparing them with
        // "00" plus the key checks both the unused-bits octet and that the key is exactly the bit
        // string's tail.
        std::string tail = spki.substr(spki.size() - key.size() - 1);
        EXPECT_EQ(testing::ToHex(testing::Octets(tail)), "00" + testing::ToHex(key));
    }
    // Any failure answers the one member, empty, and no error code.
    const Params failures[] = {
        {{"CertIndex", "-1"}},
        {{"CertIndex", "2"}},
        {},
        {{"CertIndex", "99999999999"}},
    };
    for (const auto& params : failures) {
        // Index -1, index 2 (one past the two listed), no index and a number beyond int range are
        // each answered with the empty member and no error code.
        EXPECT_EQ(Post("/QMGetCertInfoForIndex", params), R"([{"CertInfoData":""}])");
        EXPECT_EQ(Post("/QMGetCertPublicKeyInfoForIndex", params),
                  R"([{"CertPublicKeyInfoData":""}])");
    }
}

TEST_F(CertListEndpoints, CacheSwitchTakesOnlyTrueAndFalse) {
    // Only lowercase "true" and "false" are accepted. Other spellings, "1" and an empty value all
    // get the same error code.
    const std::pair<const char*, const char*> cases[] = {
        {"true", R"([{"errorCode":"0"}])"},      {"false", R"([{"errorCode":"0"}])"},
        {"True", R"([{"errorCode":"-20084"}])"}, {"1", R"([{"errorCode":"-20084"}])"},
        {"", R"([{"errorCode":"-20084"}])"},
    };
    for (const auto& [value, body] : cases) {
        EXPECT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", value}}), body) << value;
    }
}

// A copy of `der` whose end of validity reads month 13, which no date text can show. Its
// signature no longer holds, which the list does not look at.
std::vector<uint8_t> WithUnreadableEndDate(std::vector<uint8_t> der) {
    // The second UTCTime of the certificate (tag 17, length 13) is notAfter: YYMMDDHHMMSSZ.
    int seen = 0;
    // A match needs 15 octets: tag, length and 13 content octets.
    for (size_t i = 0; i + 15 <= der.size(); ++i) {
        // ++seen only runs once tag, length and final 'Z' all match, so only real UTCTime
        // candidates are counted. Content starts at i + 2 (YY), so i + 4 and i + 5 are the month
        // digits.
        if (der[i] == 0x17 && der[i + 1] == 0x0D && der[i + 14] == 'Z' && ++seen == 2) {
            der[i + 4] = '1';
            der[i + 5] = '3';
            return der;
        }
    }
    // With fewer than two such times the test is marked failed and the copy is returned unchanged.
    ADD_FAILURE() << "no end of validity found";
    return der;
}

TEST_F(CertListEndpoints, AnUnreadableCertificateIsLeftOutAndTheOthersListed) {
    const auto& pki = Pki();
    // The "Mixed" store is written into the running service's profile. The list requests below
    // show the service reads it when asked.
    InServiceProfile([&] {
        auto store = crypt::CertStore::Open("Mixed");
        ASSERT_TRUE(store.ok());
        for (const std::vector<uint8_t>& der :
             {pki.peer.der, WithUnreadableEndDate(pki.orphanIssuer.der), pki.userExchange.der}) {
            // FromDer still accepts the altered certificate. The test depends on the service, not
            // the parser, refusing to read its end date.
            auto cert = crypt::Certificate::FromDer(der);
            ASSERT_TRUE(cert.ok());
            ASSERT_TRUE(store->Add(*cert).ok());
        }
    });
    // The unreadable certificate is dropped without failing the request. The others are listed,
    // and a filter that selects only it gives an empty list.
    const struct Case {
        const char* what;
        Params params;
        std::vector<std::string> subjects;
    } cases[] = {
        {"no filter", {{"CertStore", "Mixed"}}, {pki.peer.subject, pki.userExchange.subject}},
        {"a filter that does not select it",
         {{"CertStore", "Mixed"}, {"defultDN", "CN=Peer Public"}},
         {pki.peer.subject}},
        {"a filter that selects only it",
         {{"CertStore", "Mixed"}, {"defultDN", "CN=Orvex Test Missing CA"}},
         {}},
    };
    for (const Case& c : cases) {
        const std::string body = Post("/QMGetCertsListInfo", c.params);
        EXPECT_EQ(ListedSubjects(body), c.subjects) << c.what << ": " << body;
    }
}

}  // namespace
}  // namespace quilmark
