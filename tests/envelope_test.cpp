// Digital envelopes by the real program with the test PKI: what it seals, the openssl command
// line opens, and what openssl seals, it opens; signed envelopes with RSA and SM2 signers.
#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using testing::RunProgram;

// Passed as DigestArithmetic when a signed envelope is made; both signers in the round trip and
// both requests in the refusal test use it.
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

// One row per symmetric cipher: name labels the failure trace, oid is what the program is asked
// for as SymmetryArithmetic, and opensslOption is the flag that makes openssl cms seal with that
// cipher.
struct Cipher {
    const char* name;
    const char* oid;
    const char* opensslOption;
};
constexpr Cipher kCiphers[] = {
    {"3DES", "1.2.840.113549.3.7", "-des3"},
    {"AES-128", "2.16.840.1.101.3.4.1.2", "-aes128"},
    {"AES-256", "2.16.840.1.101.3.4.1.42", "-aes256"},
};

// Non-ASCII octets, a CR LF pair and the form characters &, = and + in one text, so a round trip
// shows that no layer re-encodes, splits or rewrites line ends. The openssl commands pass -binary
// so the CR LF comes out unchanged.
const std::string kText = "sealed \xE5\x85\x83 text\r\n&a=b+c";

class Envelopes : public test::ListedOperations {
  protected:
    // The index is a position in the program's certificate listing, not a subject, so callers
    // first list the certificate they want and pass the index they get back.
    static std::string Seal(const std::string& index, const std::string& cipherOid,
                            const std::string& text = kText) {
        return Post("/QMEncryptedEnvelop",
                    {{"PlainText", text}, {"CertIndex", index}, {"SymmetryArithmetic", cipherOid}});
    }
};

TEST_F(Envelopes, OurEnvelopesOpenWithOpensslAndHere) {
    const auto& recipient = Pki().userExchange;
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        std::string body = Seal(ListOne(recipient.subject), cipher.oid);
        // ASSERT and not EXPECT: with a nonzero code there is no envelopedMsg, and the steps below
        // would only add failures about an empty file.
        ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
        std::string envelope = test::Member(body, "envelopedMsg");

        // The reply carries the envelope as base64. It is decoded and written as raw DER because
        // openssl is told -inform DER.
        std::string path = WriteFile("ours.p7m", test::AsText(test::FromBase64(envelope)));
        // openssl picks the recipient by -recip and opens with that certificate's private key, so
        // success shows the envelope really names the exchange certificate.
        auto opened = RunProgram({"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                  path, "-recip", recipient.certPath, "-inkey", recipient.keyPath});
        EXPECT_EQ(opened.exitCode, 0) << opened.err;
        EXPECT_EQ(opened.out, kText);

        // The whole reply is compared, so the member order (EncryptcertDN, PlainText, errorCode)
        // and the double percent-encoding of both texts are part of what this checks.
        EXPECT_EQ(Post("/QMDecryptEnvelop", {{"envelopedMsg", envelope}}),
                  "[{\"EncryptcertDN\":\"" + PercentEncodeTwice(recipient.subject) +
                      "\",\"PlainText\":\"" + PercentEncodeTwice(kText) +
                      "\",\"errorCode\":\"0\"}]");
    }
}

TEST_F(Envelopes, OpensslEnvelopesOpenHere) {
    const auto& recipient = Pki().userExchange;
    std::string textPath = WriteFile("plain.txt", kText);
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        // The recipient's certificate is the last argument, and DER goes to standard output, which
        // is read back through opened.out.
        auto sealed = RunProgram({"openssl", "cms", "-encrypt", "-binary", cipher.opensslOption,
                                  "-in", textPath, "-outform", "DER", recipient.certPath});
        ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
        // The DER octets are base64-encoded because envelopedMsg takes the same form the program's
        // own sealing returns.
        std::string envelope = Base64Encode(
            std::span(reinterpret_cast<const uint8_t*>(sealed.out.data()), sealed.out.size()));
        std::string body = Post("/QMDecryptEnvelop", {{"envelopedMsg", envelope}});
        EXPECT_EQ(test::Member(body, "errorCode"), "0") << body;
        // Only members are compared here, so the order of the reply does not matter for envelopes
        // from openssl.
        EXPECT_EQ(test::Member(body, "PlainText"), PercentEncodeTwice(kText));
    }
}

TEST_F(Envelopes, FailuresAnswerTheirCodes) {
    std::string peer = ListOne(Pki().peer.subject, "AddressBook");
    // Sealing needs only the recipient's certificate, so sealing to the address-book peer
    // succeeds. Only opening fails.
    std::string body = Seal(peer, kCiphers[0].oid);
    ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
    // No key of the personal store opens an envelope for a certificate without one.
    EXPECT_EQ(Post("/QMDecryptEnvelop", {{"envelopedMsg", test::Member(body, "envelopedMsg")}}),
              R"([{"errorCode":"-20015"}])");
    // Sealing to a valid certificate with an OID that is not among the accepted ciphers answers
    // -20033. An index of -1 with a good cipher answers -20084.
    EXPECT_EQ(Seal(peer, "1.2.3.4"), R"([{"errorCode":"-20033"}])");
    EXPECT_EQ(Seal("-1", kCiphers[0].oid), R"([{"errorCode":"-20084"}])");
    // A short base64 value that the program cannot open answers -20007. A request with no
    // envelopedMsg at all answers -20001.
    EXPECT_EQ(Post("/QMDecryptEnvelop", {{"envelopedMsg", "MAMCAQE="}}),
              R"([{"errorCode":"-20007"}])");
    EXPECT_EQ(Post("/QMDecryptEnvelop", {}), R"([{"errorCode":"-20001"}])");
}

TEST_F(Envelopes, SignedEnvelopesRoundTripWithRsaAndSm2Signers) {
    const auto& recipient = Pki().userExchange;
    for (const auto* signer : {&Pki().userSign, &Pki().sm2User}) {
        SCOPED_TRACE(signer->label);
        // The indices are read from the listing by subject, so the test does not depend on the
        // order in which the MY store lists its certificates.
        auto at = List("MY", {signer->subject, recipient.subject});
        std::string body =
            Post("/QMEncryptedSignEnvelop", {{"PlainText", kText},
                                             {"SignCertIndex", at[signer->subject]},
                                             {"EncryptCertIndex", at[recipient.subject]},
                                             {"DigestArithmetic", kSha256},
                                             {"SymmetryArithmetic", kCiphers[2].oid}});
        ASSERT_EQ(test::Member(body, "errorCode"), "0") << body;
        std::string envelope = test::Member(body, "envelopedMsg");
        // The full reply fixes the member order for signed envelopes: EncryptcertDN, PlainText,
        // SigncertDN, then errorCode.
        EXPECT_EQ(Post("/QMDecryptSignEnvelop", {{"envelopedMsg", envelope}}),
                  "[{\"EncryptcertDN\":\"" + PercentEncodeTwice(recipient.subject) +
                      "\",\"PlainText\":\"" + PercentEncodeTwice(kText) + "\",\"SigncertDN\":\"" +
                      PercentEncodeTwice(signer->subject) + "\",\"errorCode\":\"0\"}]");

        // Inside is an attached SignedData of the signer's kind.
        std::string path = WriteFile("signed.p7m", test::AsText(test::FromBase64(envelope)));
        // openssl removes only the outer envelope. What it prints is the inner signed structure as
        // the program built it, not the plain text.
        auto opened = RunProgram({"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                  path, "-recip", recipient.certPath, "-inkey", recipient.keyPath});
        ASSERT_EQ(opened.exitCode, 0) << opened.err;
        const std::string sm2SignedData = "\x06\x0a\x2a\x81\x1c\xcf\x55\x06\x01\x04\x02\x02";
        const std::string rsaSignedData = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02";
        // The byte sequence chosen by the signer is looked up anywhere in the opened octets, not
        // at a fixed offset. The signer is told apart by comparing its address with the SM2
        // user's.
        EXPECT_NE(opened.out.find(signer == &Pki().sm2User ? sm2SignedData : rsaSignedData),
                  std::string::npos);
    }
}

TEST_F(Envelopes, SignedEnvelopeNeedsMyCertificatesWithKeys) {
    // The signer from MY at 0, a recipient without a key from the address book at 1.
    std::string both = Post("/QMGetCertsListInfo",
                            {{"CertStore", "MY,AddressBook"},
                             {"defultDN", Pki().userSign.subject + "|" + Pki().peer.subject}});
    // Checks that the peer is really in the combined listing, so index 1 exists and the -20082
    // below comes from its missing key, not from an index out of range.
    ASSERT_NE(both.find(PercentEncodeTwice(Pki().peer.subject)), std::string::npos) << both;
    EXPECT_EQ(Post("/QMEncryptedSignEnvelop", {{"PlainText", kText},
                                               {"SignCertIndex", "0"},
                                               {"EncryptCertIndex", "1"},
                                               {"DigestArithmetic", kSha256},
                                               {"SymmetryArithmetic", kCiphers[0].oid}}),
              R"([{"errorCode":"-20082"}])");
    // A signer index of -1 answers -20084, the same code that the plain envelope gives for a
    // recipient index of -1.
    EXPECT_EQ(Post("/QMEncryptedSignEnvelop", {{"PlainText", kText},
                                               {"SignCertIndex", "-1"},
                                               {"EncryptCertIndex", "1"},
                                               {"DigestArithmetic", kSha256},
                                               {"SymmetryArithmetic", kCiphers[0].oid}}),
              R"([{"errorCode":"-20084"}])");
}

}  // namespace
}  // namespace quilmark
