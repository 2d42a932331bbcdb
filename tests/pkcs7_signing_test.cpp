// PKCS #7 signing by the real program with the certificates of the test PKI: what it signs is
// checked by the openssl command line (CMS verification for RSA, SM2 with the default signer
// identity), and every failure path answers its code.
#include "service/certstore/pkcs7_signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/der/ber_codec.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/key_container.h"
#include "testing/octets.h"
#include "testing/run_program.h"
#include "tests/cert_service_fixture.h"

namespace quilmark {

namespace crypt = platform::crypt;

namespace {

using test::Params;
using testing::PkiCert;
using testing::RunProgram;

// Digest algorithm object identifiers as sent in DigestArithmetic. kMd5 and kSha1 also feed the
// failure table below.
constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kMd5 = "1.2.840.113549.2.5";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

// Blanks, a line break, form characters and UTF-8: the signed octets are the parameter's.
const std::string kText = "Pay 100 \xE5\x85\x83 to Orvex\r\n&a=b+c;";

// errorCode stays empty when the body does not open with an error code, and signedData stays empty
// when the body has no signedData member.
struct Reply {
    std::string errorCode;
    std::vector<uint8_t> signedData;
    std::string body;
};

class Pkcs7Signing : public test::CertServiceFixture {
  protected:
    // Every test starts with the list cache on, whatever an earlier test against the shared
    // service left it at.
    void SetUp() override {
        ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", "true"}}),
                  R"([{"errorCode":"0"}])");
    }

    // Lists `store` narrowed to `subject` (its first match is index 0).
    static void ListOnly(const std::string& store, const std::string& subject) {
        std::string body =
            Post("/QMGetCertsListInfo", {{"CertStore", store}, {"defultDN", subject}});
        // A body that does not begin with a certDN entry means nothing matched, and the test stops
        // at once.
        ASSERT_TRUE(body.starts_with("[{\"certDN\":")) << store << " " << subject << ": " << body;
    }

    // CertIndex defaults to "0", the first certificate that ListOnly leaves in the list.
    static Reply Sign(const char* path, const std::string& grade, const std::string& text,
                      const std::string& digest, const std::string& index = "0") {
        Reply reply;
        reply.body = Post(path, {{"PortGrade", grade},
                                 {"PlainText", text},
                                 {"CertIndex", index},
                                 {"DigestArithmetic", digest}});
        const std::string codeAt = "{\"errorCode\":\"";
        // Without a leading errorCode member, errorCode stays empty, and the caller's check on it
        // fails with the body shown.
        if (!reply.body.starts_with("[" + codeAt)) return reply;
        // The search starts past the leading '[' and the member name. For the body
        // [{"errorCode":"0"}], the code starts at index 15 and the closing quote is at 16, so
        // substr yields "0".
        size_t end = reply.body.find('"', codeAt.size() + 1);
        reply.errorCode = reply.body.substr(codeAt.size() + 1, end - codeAt.size() - 1);
        const std::string dataAt = "\"signedData\":\"";
        if (size_t at = reply.body.find(dataAt); at != std::string::npos) {
            at += dataAt.size();
            std::string base64 = reply.body.substr(at, reply.body.find('"', at) - at);
            // Web-safe Base64 uses neither '+' nor '/', so either one means the reply used the
            // standard alphabet.
            EXPECT_EQ(base64.find_first_of("+/"), std::string::npos) << "not web-safe";
            certstore::FromWebSafeBase64(base64);
            auto decoded = certstore::Base64Decode(base64);
            EXPECT_TRUE(decoded.ok());
            if (decoded.ok()) reply.signedData = std::move(decoded).value();
        }
        return reply;
    }

    // Writes into the service's folder and truncates any earlier file of the same name, since
    // tests reuse names such as signed.der.
    static std::string WriteFile(const std::string& name, std::span<const uint8_t> octets) {
        std::string path = service_->directory() + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(octets.data()),
                   static_cast<std::streamsize>(octets.size()));
        return path;
    }
    static std::string WriteFile(const std::string& name, const std::string& text) {
        return WriteFile(name, testing::Octets(text));
    }

    // Verifies an RSA SignedData with `openssl cms -verify` against the test PKI's chain and
    // returns the content it yields (for a detached one, the content given to it).
    static testing::ProgramResult CmsVerify(const std::vector<uint8_t>& signedData,
                                            const std::string& text, bool detached) {
        std::string in = WriteFile("signed.der", signedData);
        std::string out = service_->directory() + "/verified.out";
        std::vector<std::string> command = {
            "openssl", "cms",     "-verify",          "-inform",  "DER", "-in",  in,
            "-binary", "-CAfile", Pki().rsaChainPath, "-purpose", "any", "-out", out};
        // A detached SignedData carries no content, so the text is written to a file and handed
        // over with -content.
        if (detached) command.insert(command.end(), {"-content", WriteFile("content.bin", text)});
        testing::ProgramResult result = RunProgram(command);
        std::ifstream file(out, std::ios::binary);
        // out is replaced by the octets openssl wrote to the -out file, so callers compare the
        // verified content rather than its printed messages.
        result.out.assign(std::istreambuf_iterator<char>(file), {});
        return result;
    }
};

// Each signer, grade and digest is signed twice, detached and attached. Each result is verified
// with openssl cms and parsed with asn1parse, which checks the digest name and the signedData type
// and confirms that no messageDigest attribute is present.
TEST_F(Pkcs7Signing, RsaSignedDataOfBothGradesVerifyWithOpenssl) {
    const auto& pki = Pki();
    struct Case {
        const PkiCert* signer;
        const char* grade;
        const char* digest;
        const char* digestName;  // as openssl asn1parse names it
    } cases[] = {
        {&pki.userSign, "1", kSha1, ":sha1"},
        {&pki.userSign, "1", kMd5, ":md5"},
        {&pki.userSign, "1", kSha256, ":sha256"},
        {&pki.userSign, "2", kSha1, ":sha1"},
        {&pki.userSign, "2", kMd5, ":md5"},
        {&pki.userSign, "2", kSha256, ":sha256"},
        // An exchange key of the RSA-and-AES provider (type 24), with and without SHA-256.
        {&pki.userExchange, "2", kSha1, ":sha1"},
        {&pki.userExchange, "2", kSha256, ":sha256"},
        {&pki.userExchange, "1", kSha256, ":sha256"},
    };
    for (const auto& c : cases) {
        for (bool detached : {true, false}) {
            SCOPED_TRACE(c.signer->label + " grade " + c.grade + " " + c.digestName +
                         (detached ? " detached" : " attached"));
            // The list is narrowed to this signer before each signature, so the default index 0
            // picks it.
            ListOnly("MY", c.signer->subject);
            Reply reply =
                Sign(detached ? "/QMDetachedSign" : "/QMAttachedSign", c.grade, kText, c.digest);
            ASSERT_EQ(reply.errorCode, "0") << reply.body;
            auto verified = CmsVerify(reply.signedData, kText, detached);
            EXPECT_EQ(verified.exitCode, 0) << verified.err;
            EXPECT_EQ(verified.out, kText);
            std::string parsed = RunProgram({"openssl", "asn1parse", "-inform", "DER", "-in",
                                             WriteFile("signed.der", reply.signedData)})
                                     .out;
            EXPECT_NE(parsed.find(c.digestName), std::string::npos) << parsed;
            // No authenticated attributes, so no content type or digest attribute.
            EXPECT_EQ(parsed.find(":messageDigest"), std::string::npos) << parsed;
            EXPECT_NE(parsed.find(":pkcs7-signedData"), std::string::npos) << parsed;
        }
    }
}

// The parts of a SignedData that the SM2 check needs, read positionally.
struct SignedDataParts {
    std::vector<int> outerType, digestAlgorithm, innerType, signerDigest, signatureAlgorithm;
    std::vector<uint8_t> content, certificate, encryptedDigest;
    std::string serial;
};

// The SignedData is read in three decoder calls. A failing call, octets left after the last one,
// or a version other than 1 at either level makes the result false.
bool ReadSignedData(const std::vector<uint8_t>& der, bool detached, SignedDataParts& parts) {
    der::BerDecoder decoder(der);
    int version = 0, signerVersion = 0;
    if (decoder.get("{O({i[{On}]", {&parts.outerType, &version, &parts.digestAlgorithm}) != 0)
        return false;
    // Detached, only the inner content type is read; attached, the content octets are read after
    // it.
    if ((detached ? decoder.get("{O}", {&parts.innerType})
                  : decoder.get("{O(o)}", {&parts.innerType, &parts.content})) != 0) {
        return false;
    }
    return decoder.get("($)[{i{xI}{On}{On}o}]})}",
                       {&parts.certificate, &signerVersion, &parts.serial, &parts.signerDigest,
                        &parts.signatureAlgorithm, &parts.encryptedDigest}) == 0 &&
           decoder.position() == der.size() && version == 1 && signerVersion == 1;
}

TEST_F(Pkcs7Signing, Sm2SignedDataNamesSm3AndVerifiesWithTheDefaultIdentity) {
    const auto& pki = Pki();
    const std::vector<int> sm3 = {1, 2, 156, 10197, 1, 401};
    // The request asks for SHA-256 or SHA-1, yet every check below expects SM3 as both the
    // SignedData's and the signer's digest algorithm.
    for (const char* digest : {kSha256, kSha1}) {
        for (bool detached : {true, false}) {
            SCOPED_TRACE(std::string(digest) + (detached ? " detached" : " attached"));
            ListOnly("MY", pki.sm2User.subject);
            Reply reply =
                Sign(detached ? "/QMDetachedSign" : "/QMAttachedSign", "2", kText, digest);
            ASSERT_EQ(reply.errorCode, "0") << reply.body;
            SignedDataParts parts;
            ASSERT_TRUE(ReadSignedData(reply.signedData, detached, parts));
            EXPECT_EQ(parts.outerType, (std::vector<int>{1, 2, 156, 10197, 6, 1, 4, 2, 2}));
            EXPECT_EQ(parts.innerType, (std::vector<int>{1, 2, 156, 10197, 6, 1, 4, 2, 1}));
            EXPECT_EQ(parts.digestAlgorithm, sm3);
            EXPECT_EQ(parts.signerDigest, sm3);
            EXPECT_EQ(parts.signatureAlgorithm, (std::vector<int>{1, 2, 156, 10197, 1, 301, 1}));
            // The embedded certificate must be the SM2 user's own DER, and the serial must be that
            // certificate's.
            EXPECT_EQ(parts.certificate, pki.sm2User.der);
            EXPECT_EQ(testing::Hex(parts.serial), testing::Hex(pki.sm2User.serialText));
            EXPECT_EQ(std::string(parts.content.begin(), parts.content.end()),
                      detached ? "" : kText);

            std::string publicKey =
                RunProgram({"openssl", "x509", "-noout", "-pubkey", "-in", pki.sm2User.certPath})
                    .out;
            // openssl dgst checks the raw encryptedDigest over the text with SM3, using
            // 1234567812345678 as the signer identity.
            auto verified = RunProgram(
                {"openssl", "dgst", "-sm3", "-verify", WriteFile("sm2.pub", publicKey), "-sigopt",
                 "distid:1234567812345678", "-signature",
                 WriteFile("sm2.sig", parts.encryptedDigest), WriteFile("sm2.txt", kText)});
            EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        }
    }
}

// r is 00 7F followed by 30 octets of 11; its leading zero is dropped, giving 02 1F and 31 octets.
// s is 80 followed by 31 octets of 11; it needs a 00 in front to stay positive, giving 02 21 and
// 33 octets. Together that is 68 octets, hence 30 44.
TEST(Sm2SignedDataLayout, SignatureIntegersAreMinimal) {
    // r with leading zero octets and s with its top bit set: DER wants 30 1F 7F.. and 00 80...
    const auto& pki = testing::TestPki::Shared();
    auto cert = crypt::Certificate::FromDer(pki.sm2User.der);
    ASSERT_TRUE(cert.ok());
    std::vector<uint8_t> signature(64, 0x11);
    signature[0] = 0;
    signature[1] = 0x7F;
    signature[32] = 0x80;
    auto signedData = cms::BuildSm2SignedData(true, testing::Octets("x"), *cert, signature);
    ASSERT_TRUE(signedData.ok()) << signedData.detail();
    SignedDataParts parts;
    ASSERT_TRUE(ReadSignedData(*signedData, true, parts));
    EXPECT_EQ(testing::ToHex(parts.encryptedDigest),
              "3044021F7F" + std::string(60, '1') + "022100" + "80" + std::string(62, '1'));
}

TEST_F(Pkcs7Signing, LargeGradeTwoSignedDataComesBackInGzipForm) {
    const auto& pki = Pki();
    // The text is 5 MiB plus 100 octets. Every 4099th octet is set to a letter from b to u, so the
    // text is not one repeated octet.
    std::string text(5 * 1024 * 1024 + 100, 'a');
    for (size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('b' + i % 20);

    ListOnly("MY", pki.userSign.subject);
    Reply attached = Sign("/QMAttachedSign", "2", text, kSha256);
    ASSERT_EQ(attached.errorCode, "0") << attached.body.substr(0, 200);
    ASSERT_GE(attached.signedData.size(), 2u);
    // 1F 8B opens a gzip stream, whereas a plain DER SignedData opens with 30, as the later checks
    // expect.
    EXPECT_EQ(attached.signedData[0], 0x1F);
    EXPECT_EQ(attached.signedData[1], 0x8B);
    std::string gz = WriteFile("signed.der.gz", attached.signedData);
    // gzip -t checks the stream's integrity. gzip -dc then expands it so that openssl can verify
    // the SignedData inside.
    EXPECT_EQ(RunProgram({"gzip", "-t", gz}).exitCode, 0);
    std::string expanded = RunProgram({"gzip", "-dc", gz}).out;
    auto verified = CmsVerify(std::vector<uint8_t>(expanded.begin(), expanded.end()), text, false);
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_TRUE(verified.out == text);

    // The size of the SignedData decides, not the text's: a detached one stays plain, and
    // grade 1 never compresses.
    Reply detached = Sign("/QMDetachedSign", "2", text, kSha256);
    ASSERT_EQ(detached.errorCode, "0");
    EXPECT_EQ(detached.signedData.at(0), 0x30);
    Reply gradeOne = Sign("/QMAttachedSign", "1", text, kSha256);
    ASSERT_EQ(gradeOne.errorCode, "0");
    EXPECT_EQ(gradeOne.signedData.at(0), 0x30);
    // The grade 1 attached SignedData is larger than the text, so it carries the content
    // uncompressed.
    EXPECT_GT(gradeOne.signedData.size(), text.size());
}

TEST_F(Pkcs7Signing, FailuresAnswerTheirCodes) {
    const auto& pki = Pki();
    struct Case {
        const char* what;
        const PkiCert* listed;  // listed alone at index 0 before the request; null: list kept
        const char* path;
        Params params;
        const char* code;
    };
    // Any member given as an empty string is dropped, so "" here means the parameter is missing
    // from the request, not sent empty.
    auto params = [](const char* grade, const char* index, const char* digest) {
        Params p = {{"PortGrade", grade},
                    {"PlainText", "abc"},
                    {"CertIndex", index},
                    {"DigestArithmetic", digest}};
        std::erase_if(p, [](const auto& pair) { return pair.second.empty(); });
        return p;
    };
    const char* kDetached = "/QMDetachedSign";
    const char* kAttached = "/QMAttachedSign";
    // The same index past the list answers -20084 for detached grade 1 but -20082 for attached
    // grade 1 and for grade 2.
    const Case cases[] = {
        {"grade 3", &pki.userSign, kDetached, params("3", "0", kSha1), "-20084"},
        {"grade 0", &pki.userSign, kAttached, params("0", "0", kSha1), "-20084"},
        {"grade not a number", &pki.userSign, kDetached, params("two", "0", kSha1), "-20084"},
        {"no grade", &pki.userSign, kDetached, params("", "0", kSha1), "-20001"},
        {"no index", &pki.userSign, kDetached, params("1", "", kSha1), "-20001"},
        {"no digest", &pki.userSign, kAttached, params("2", "0", ""), "-20001"},
        {"no text",
         &pki.userSign,
         kDetached,
         {{"PortGrade", "1"}, {"CertIndex", "0"}, {"DigestArithmetic", kSha1}},
         "-20001"},
        {"index below 0", &pki.userSign, kDetached, params("1", "-1", kSha1), "-20084"},
        {"index below 0, grade 2", &pki.userSign, kAttached, params("2", "-1", kSha1), "-20084"},
        {"index past the list, detached grade 1", &pki.userSign, kDetached, params("1", "1", kSha1),
         "-20084"},
        {"index past the list, attached grade 1", &pki.userSign, kAttached, params("1", "1", kSha1),
         "-20082"},
        {"index past the list, grade 2", &pki.userSign, kDetached, params("2", "1", kSha1),
         "-20082"},
        {"unknown digest, grade 1", &pki.userSign, kDetached, params("1", "0", "1.2.3.4"),
         "-20033"},
        {"unknown digest, grade 2", &pki.userSign, kAttached, params("2", "0", "1.2.3.4"),
         "-20033"},
        {"SM3 with an RSA key, grade 2", &pki.userSign, kDetached,
         params("2", "0", "1.2.156.10197.1.401"), "-20033"},
        {"SM2 key, grade 1", &pki.sm2User, kDetached, params("1", "0", kSha256), "-20033"},
        {"no private key, grade 1", &pki.peer, kDetached, params("1", "0", kSha1), "-20015"},
        {"no private key, attached grade 1", &pki.peer, kAttached, params("1", "0", kSha256),
         "-20015"},
        {"no key-provider information, grade 2", &pki.peer, kDetached, params("2", "0", kSha1),
         "-20053"},
    };
    for (const auto& c : cases) {
        // A row with a listed certificate narrows the list first. The whole body must then be just
        // the expected error code.
        if (c.listed) ListOnly(c.listed->store, c.listed->subject);
        EXPECT_EQ(Post(c.path, c.params), std::string("[{\"errorCode\":\"") + c.code + "\"}]")
            << c.what;
    }
}

TEST_F(Pkcs7Signing, CertificateGoneFromItsStore) {
    const auto& pki = Pki();
    ListOnly("AddressBook", pki.peer.subject);
    auto peer = crypt::Certificate::FromDer(pki.peer.der);
    ASSERT_TRUE(peer.ok());
    // The certificate is removed only after it was listed, so the list still names one that its
    // store no longer holds.
    InServiceProfile(
        [&] { ASSERT_TRUE(crypt::CertStore::Open("AddressBook")->Remove(*peer).ok()); });
    // The same request answers -20005 for detached grade 1, -20082 for the other two signatures,
    // and empty info from the index lookup.
    EXPECT_EQ(Sign("/QMDetachedSign", "1", "abc", kSha1).body, R"([{"errorCode":"-20005"}])");
    EXPECT_EQ(Sign("/QMAttachedSign", "1", "abc", kSha1).body, R"([{"errorCode":"-20082"}])");
    EXPECT_EQ(Sign("/QMDetachedSign", "2", "abc", kSha1).body, R"([{"errorCode":"-20082"}])");
    EXPECT_EQ(Post("/QMGetCertInfoForIndex", {{"CertIndex", "0"}}), R"([{"CertInfoData":""}])");
    // The certificate is put back so later tests that list pki.peer find it again.
    InServiceProfile([&] { ASSERT_TRUE(crypt::CertStore::Open("AddressBook")->Add(*peer).ok()); });
}

// The service keeps stores and keys decoded between requests; files changed behind its back
// are seen at the next request, even a store file replaced by one of the same size and times.
TEST_F(Pkcs7Signing, StoreAndKeyFilesChangedWhileRunningAreSeenAtTheNextRequest) {
    const auto& pki = Pki();
    // Returns true when the MY list, narrowed to the signer's subject and to the given key
    // specification, has at least one entry.
    auto listed = [&](const char* keyspec) {
        return Post("/QMGetCertsListInfo",
                    {{"CertStore", "MY"}, {"defultDN", pki.userSign.subject}, {"Keyspec", keyspec}})
            .starts_with("[{\"certDN\":");
    };
    ASSERT_TRUE(listed("2"));
    ASSERT_FALSE(listed("1"));

    // The signature key's specification written as 1, in a file of the same size renamed over
    // the store with the old file's times.
    std::string storeFile =
        service_->directory() + "/data/orvex-quilmark/certstore/stores/MY/certificates";
    std::string text = testing::ReadFileText(storeFile);
    // EVP_EncodeBlock writes 4 characters for every 3 octets, rounded up, plus a terminating NUL.
    // resize then drops the NUL. For example, a 1000-octet certificate gives a buffer of 1337 and
    // a result of 1336.
    std::string base64(4 * ((pki.userSign.der.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), pki.userSign.der.data(),
                        static_cast<int>(pki.userSign.der.size()))));
    // Only the keyprov entry that follows this certificate's own cert line is edited.
    auto certLine = text.find("cert " + base64 + "\n");
    ASSERT_NE(certLine, std::string::npos);
    auto keyprov = text.find("keyprov ", certLine);
    ASSERT_NE(keyprov, std::string::npos);
    // For an entry "keyprov 24 2 ...", spec lands on the "2", which the next assertion requires.
    size_t spec = text.find(' ', keyprov + 8) + 1;  // after "keyprov <type> "
    ASSERT_EQ(text.substr(spec, 2), "2 ");
    std::string changed = text;
    // Changing one digit leaves the file's size unchanged.
    changed[spec] = '1';
    struct stat before {};
    ASSERT_EQ(stat(storeFile.c_str(), &before), 0);
    testing::WriteFileText(storeFile + ".new", changed);
    // The new file gets the old access and modification times before the rename replaces the
    // store. The change can then be seen only in the content.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (storeFile + ".new").c_str(), times, 0), 0);
    ASSERT_EQ(rename((storeFile + ".new").c_str(), storeFile.c_str()), 0);
    EXPECT_FALSE(listed("2"));
    EXPECT_TRUE(listed("1"));
    // The original text goes back the same way, so the signer matches key specification 2 again.
    testing::WriteFileText(storeFile + ".new", text);
    ASSERT_EQ(rename((storeFile + ".new").c_str(), storeFile.c_str()), 0);
    ASSERT_TRUE(listed("2"));

    // The key file replaced by another key: the next signature is made with it (and so no
    // longer verifies); the old key put back, it verifies again.
    auto signs = [&] {
        Reply reply = Sign("/QMDetachedSign", "2", kText, kSha256);
        EXPECT_EQ(reply.errorCode, "0") << reply.body;
        return CmsVerify(reply.signedData, kText, true).exitCode == 0;
    };
    EXPECT_TRUE(signs());
    std::optional<crypt::KeyContainer> container;
    crypt::EvpPkeyPtr original, other;
    // The signer's key container is opened as the service would open it. Its signature key is kept
    // so it can be restored afterwards.
    InServiceProfile([&] {
        auto cert =
            crypt::CertStore::Open("MY")->Find(*crypt::Certificate::FromDer(pki.userSign.der));
        ASSERT_TRUE(cert.ok());
        auto opened =
            crypt::KeyContainer::Open(crypt::KeyFamily::kRsa, cert->keyProvInfo()->container);
        ASSERT_TRUE(opened.ok());
        container = std::move(opened).value();
        original = std::move(container->LoadKey(crypt::kAtSignature)).value();
    });
    ASSERT_TRUE(container);
    // A new RSA key with OpenSSL's default parameters, unrelated to the certificate, so signatures
    // made with it fail verification.
    crypt::EvpPkeyCtxPtr generator(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* generated = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(generator.get()), 1);
    ASSERT_EQ(EVP_PKEY_generate(generator.get(), &generated), 1);
    other.reset(generated);
    InServiceProfile(
        [&] { ASSERT_TRUE(container->StoreKey(crypt::kAtSignature, other.get()).ok()); });
    EXPECT_FALSE(signs());
    InServiceProfile(
        [&] { ASSERT_TRUE(container->StoreKey(crypt::kAtSignature, original.get()).ok()); });
    EXPECT_TRUE(signs());
}

// With the cache off, a successful signature uses up the list: the next request fails until the
// list is made again. A failed signature does not use it up.
TEST_F(Pkcs7Signing, WithoutTheCacheEverySignatureNeedsAFreshList) {
    const auto& pki = Pki();
    ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", "false"}}), R"([{"errorCode":"0"}])");
    ListOnly("MY", pki.userSign.subject);
    // A failure leaves the list in place.
    EXPECT_EQ(Sign("/QMDetachedSign", "1", "abc", "1.2.3.4").errorCode, "-20033");
    EXPECT_EQ(Sign("/QMDetachedSign", "1", "abc", kSha1).errorCode, "0");
    // Once the list is gone, detached grade 1 answers -20084 and grade 2 answers -20082, the codes
    // for an index past the list.
    EXPECT_EQ(Sign("/QMDetachedSign", "1", "abc", kSha1).errorCode, "-20084");
    EXPECT_EQ(Sign("/QMDetachedSign", "2", "abc", kSha1).errorCode, "-20082");
    ListOnly("MY", pki.userSign.subject);
    EXPECT_EQ(Sign("/QMAttachedSign", "2", "abc", kSha1).errorCode, "0");
    EXPECT_EQ(Sign("/QMAttachedSign", "2", "abc", kSha1).errorCode, "-20082");
    // The service logs the destruction of the used list.
    EXPECT_NE(service_->LogText().find("CertStoreList DestroyList"), std::string::npos);

    ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", "true"}}), R"([{"errorCode":"0"}])");
    // A value that is neither leaves the switch as it was.
    ASSERT_EQ(Post("/QMSetCertsListInfoCache", {{"IsStore", "False"}}),
              R"([{"errorCode":"-20084"}])");
    ListOnly("MY", pki.userSign.subject);
    // With the cache back on, a single listing serves three signatures in a row.
    for (const char* grade : {"1", "2", "1"}) {
        EXPECT_EQ(Sign("/QMDetachedSign", grade, "abc", kSha256).errorCode, "0") << grade;
    }
}

}  // namespace
}  // namespace quilmark
