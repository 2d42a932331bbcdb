// The USB-key family against the real program and the software token: two tokens with one
// container each, the provider named by path and allowed by the list beside the program.
// Signatures and envelopes are checked with the openssl command line and the certificate-store
// family.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/common/hex.h"
#include "service/common/text_codec.h"
#include "service/der/ber_codec.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/cert_service_fixture.h"

namespace quilmark::test {

namespace {

using testing::ProgramResult;
using testing::ReadFileText;
using testing::RunProgram;
using testing::WriteFileText;
using Bytes = std::vector<uint8_t>;

// The PINs given to every application created below. The user PIN is the one signing requests
// send; the admin PIN is only set.
const char kUserPin[] = "135790";
const char kAdminPin[] = "24682468";
const char kText[] = "USB key signs this text";

// The value of the member `name` in a reply of text members.
std::string Member(const std::string& reply, const std::string& name) {
    // The search key includes the value's opening quote, so only text members match. A missing
    // member gives "<absent>", which lets tests tell a missing member from an empty one. For
    // {"errorCode":"0"}, the name errorCode yields "0". Escaped quotes inside a value are not
    // handled.
    const std::string key = "\"" + name + "\":\"";
    size_t at = reply.find(key);
    if (at == std::string::npos) return "<absent>";
    at += key.size();
    return reply.substr(at, reply.find('"', at) - at);
}

// Passes the text through certstore::FromWebSafeBase64 and returns the result, so replies in the
// web-safe alphabet can be compared with standard Base64.
std::string FromWebSafe(std::string text) {
    certstore::FromWebSafeBase64(text);
    return text;
}

// Text that does not decode yields empty bytes rather than an error, so the caller's later
// comparisons fail instead.
Bytes Decode(const std::string& text) {
    auto octets = certstore::Base64Decode(FromWebSafe(text));
    return octets.ok() ? octets.value() : Bytes();
}

}  // namespace

class UsbKeyService : public CertServiceFixture {
  protected:
    // QUILMARK_SKF_TOKEN_DIR is set first so the tool writes the tokens into this suite's folder.
    // The tokens are all built before the base suite setup runs.
    static void SetUpTestSuite() {
        tokenDir_ = std::make_unique<testing::TemporaryFolder>("usbkey-token");
        setenv("QUILMARK_SKF_TOKEN_DIR", (tokenDir_->path() + "/token").c_str(), 1);
        // key1: sm2User signs, sm2UserNull encrypts; key2 the other way round.
        const auto& pki = Pki();
        struct Token {
            const char* device;
            const testing::PkiCert& sign;
            const testing::PkiCert& enc;
        };
        for (const Token& t : {Token{"key1", pki.sm2User, pki.sm2UserNull},
                               Token{"key2", pki.sm2UserNull, pki.sm2User}}) {
            Tool({"device", "create", t.device});
            // The "-" arguments take both PINs from standard input, admin PIN first, each ended by
            // a newline. Six retries mean a single wrong PIN leaves "5 of 6".
            Tool({"app", "create", t.device, "APP", "--admin-pin", "-", "--user-pin", "-",
                  "--retries", "6"},
                 std::string(kAdminPin) + "\n" + kUserPin + "\n");
            Tool({"container", "create", t.device, "APP", "CON"});
            Tool({"key", "import", t.device, "APP", "CON", "sign", t.sign.keyPath});
            Tool({"cert", "import", t.device, "APP", "CON", "sign", t.sign.certPath});
            Tool({"key", "import", t.device, "APP", "CON", "enc", t.enc.keyPath});
            Tool({"cert", "import", t.device, "APP", "CON", "enc", t.enc.certPath});
        }
        // service_ exists only after the base setup, so the library list beside the program is
        // written after it.
        CertServiceFixture::SetUpTestSuite();
        // Every library but the unlisted copy is allowed.
        WriteFileText(service_->directory() + "/OrvexQuilmarkLibraries.ini",
                      std::string("; test providers\n[skf]\n") + QUILMARK_SKF_TOKEN_LIBRARY + "\n" +
                          QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE_LIBRARY + "\n" +
                          QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING_LIBRARY + "\n" +
                          QUILMARK_SKF_TOKEN_NO_ECCDECRYPT_LIBRARY + "\n");
    }
    // Teardown undoes setup in reverse order: the base fixture first, then the environment
    // variable, then the token folder.
    static void TearDownTestSuite() {
        CertServiceFixture::TearDownTestSuite();
        unsetenv("QUILMARK_SKF_TOKEN_DIR");
        tokenDir_.reset();
    }

    // Prepends the tool's path. A nonzero exit is recorded as a failure without stopping the test,
    // and the tool's standard output is returned.
    static std::string Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), QUILMARK_SKF_TOKEN_TOOL);
        ProgramResult run = RunProgram(args, input);
        EXPECT_EQ(0, run.exitCode) << args[1] << ": " << run.err;
        return run.out;
    }

    // Lists the certificates of the given provider library. Index-based requests use the entries
    // of the most recent listing.
    static std::string List(const std::string& library = QUILMARK_SKF_TOKEN_LIBRARY) {
        return Post("/QMSkfGetCertsListInfo", {{"DllFilePath", library}});
    }

    // Lists, then signs at `index` with `path`.
    static std::string Sign(const std::string& path, int index, const std::string& pin = kUserPin,
                            const std::string& text = kText) {
        // The lists are dropped after each successful operation, so every signature is preceded by
        // a fresh listing.
        List();
        return Post(path, {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                           {"CertIndex", std::to_string(index)},
                           {"UsbKeyPin", pin},
                           {"PlainText", text}});
    }

    static std::string Path(const std::string& leaf) { return tokenDir_->path() + "/" + leaf; }

    // Shared by every test of the suite: created in SetUpTestSuite and released in
    // TearDownTestSuite.
    static inline std::unique_ptr<testing::TemporaryFolder> tokenDir_;
};

TEST_F(UsbKeyService, TwoTokensGiveFourEntriesInOrder) {
    // Each token gives its signature entry, then its encryption entry, key1 before key2, which
    // yields the four usages checked below.
    const std::string list = List();
    ASSERT_EQ('[', list.front()) << list;
    std::vector<std::string> usages;
    for (size_t at = list.find("\"KeyUsage\":\""); at != std::string::npos;
         at = list.find("\"KeyUsage\":\"", at + 1))
        usages.push_back(Member(list.substr(at), "KeyUsage"));
    EXPECT_EQ((std::vector<std::string>{"signature", "encryption", "signature", "encryption"}),
              usages);
    const auto& pki = Pki();
    // key1 signs with sm2User and encrypts with sm2UserNull, and key2 the other way round, so the
    // expected certificates alternate.
    const testing::PkiCert* order[] = {&pki.sm2User, &pki.sm2UserNull, &pki.sm2UserNull,
                                       &pki.sm2User};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(certstore::Base64Encode(order[i]->der),
                  Member(Post("/QMSkfGetCertInfoForIndex", {{"CertIndex", std::to_string(i)}}),
                         "CertInfoData"))
            << i;
    }
    std::string key = Member(Post("/QMSkfGetCertPublicKeyInfoForIndex", {{"CertIndex", "0"}}),
                             "CertPublicKeyInfoData");
    EXPECT_EQ(0u, key.find("04 ")) << key;  // the point, each octet followed by a blank
    // 195 characters: 65 octets, each written as two hex digits and a blank.
    EXPECT_EQ(65u * 3, key.size());
    // Index 4 is one past the last entry, and -1 and the empty text are not valid indices. Each
    // gives an empty CertInfoData and no errorCode member.
    for (const char* index : {"4", "-1", ""}) {
        std::string reply = Post("/QMSkfGetCertInfoForIndex", {{"CertIndex", index}});
        EXPECT_EQ("", Member(reply, "CertInfoData")) << index;
        EXPECT_EQ("<absent>", Member(reply, "errorCode"));
    }
}

struct SignCase {
    const char* name;
    const char* signPath;
    const char* verifyPath;
    const char* storeVerifyPath;  // family 0's check of the same package, or null
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const SignCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbKeySigning : public UsbKeyService, public ::testing::WithParamInterface<SignCase> {};

TEST_P(UsbKeySigning, SignaturesVerifyHereInTheStoreFamilyAndWithOpenSsl) {
    const SignCase& c = GetParam();
    std::string reply = Sign(c.signPath, 0);
    ASSERT_EQ("0", Member(reply, "errorCode")) << reply;
    const std::string signedData = Member(reply, "signedData");
    // Only the bare form lacks a certificate-store counterpart, so a null storeVerifyPath marks
    // it.
    const bool raw = c.storeVerifyPath == nullptr;
    const bool attached = std::string(c.name) == "Attached";

    // The lists went with the successful operation (cache switch off).
    EXPECT_EQ("", Member(Post("/QMSkfGetCertInfoForIndex", {{"CertIndex", "0"}}), "CertInfoData"));

    Params verify;
    // The bare form verifies against a listed certificate, so it needs a fresh listing after the
    // sign dropped the lists. Its parameter order is relied on below: SignedMsg at 2 and PlainText
    // at 3.
    if (raw) {
        List();
        verify = {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                  {"CertIndex", "0"},
                  {"SignedMsg", signedData},
                  {"PlainText", kText}};
    } else if (attached) {
        // The attached form carries its own text, and this path's member name is the lower-case
        // signedMsg.
        verify = {{"signedMsg", signedData}};
    } else {
        verify = {{"SignedMsg", signedData}, {"PlainText", kText}};
    }
    std::string checked = Post(c.verifyPath, verify);
    EXPECT_EQ("0", Member(checked, "errorCode")) << checked;
    // The signer certificate comes back in the web-safe alphabet and must be sm2User, key1's
    // signature certificate at index 0.
    EXPECT_EQ(certstore::Base64Encode(Pki().sm2User.der), FromWebSafe(Member(checked, "Cert")));
    EXPECT_NE("<absent>", Member(checked, "certDN"));
    // Only the attached form returns the text, and it is percent-encoded twice.
    EXPECT_EQ(attached ? PercentEncodeTwice(kText) : "<absent>", Member(checked, "PlainText"));

    if (!raw) {
        // The same package is checked by the certificate-store family, with PortGrade 2 and the
        // lower-case signedMsg member.
        Params store = {{"PortGrade", "2"}, {"signedMsg", signedData}};
        if (!attached) store.push_back({"PlainText", kText});
        std::string storeReply = Post(c.storeVerifyPath, store);
        EXPECT_EQ("0", Member(storeReply, "errorCode")) << storeReply;
        // A changed text is refused.
        if (!attached) {
            // Here verify.back() is PlainText, the last member of the detached form's parameters.
            verify.back().second = "another text";
            EXPECT_NE("0", Member(Post(c.verifyPath, verify), "errorCode"));
        }
        // The PKCS#7 forms end here; the rest checks only the bare signature.
        return;
    }
    // The bare signature passes OpenSSL's SM2 verification with the default identity.
    WriteFileText(Path("text"), kText);
    Bytes der = Decode(signedData);
    WriteFileText(Path("sig"), std::string(der.begin(), der.end()));
    // distid sets the SM2 identity for OpenSSL's verification, and -rawin with -digest sm3 makes
    // OpenSSL hash the text itself.
    ProgramResult openssl =
        RunProgram({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", Pki().sm2User.certPath,
                    "-rawin", "-digest", "sm3", "-pkeyopt", "distid:1234567812345678", "-in",
                    Path("text"), "-sigfile", Path("sig")});
    EXPECT_EQ(0, openssl.exitCode) << openssl.out << openssl.err;
    // Both Base64 alphabets are read.
    List();
    // signedData is in the web-safe alphabet. Re-encoding its octets in standard Base64 checks
    // that the other alphabet is read too.
    verify[2].second = certstore::Base64Encode(der);
    EXPECT_EQ("0", Member(Post(c.verifyPath, verify), "errorCode"));
    // The successful check just made dropped the lists again, so the service lists once more
    // before the changed text, which must fail with -20208.
    List();
    verify[3].second = "another text";
    EXPECT_EQ("-20208", Member(Post(c.verifyPath, verify), "errorCode"));
}

// The name generator returns each case's name, so the generated test names do not depend on the
// parameter's bytes.
INSTANTIATE_TEST_SUITE_P(
    Forms, UsbKeySigning,
    ::testing::Values(
        SignCase{"Attached", "/QMSkfAttachedSign", "/QMSkfAttachedVerify", "/QMAttachedVerify"},
        SignCase{"Detached", "/QMSkfDetachedSign", "/QMSkfDetachedVerify", "/QMDetachedVerify"},
        SignCase{"Raw", "/QMSkfRawSign", "/QMSkfRawVerify", nullptr}),
    [](const ::testing::TestParamInfo<SignCase>& info) { return info.param.name; });

TEST_F(UsbKeyService, BareSignatureOverThePlainDigestVerifies) {
    WriteFileText(Path("plain"), kText);
    // OpenSSL signs the precomputed SM3 digest file as given, without -rawin. The service's bare
    // verify must still accept that signature for the plain text.
    ProgramResult digest = RunProgram(
        {"openssl", "dgst", "-sm3", "-binary", "-out", Path("plain.sm3"), Path("plain")});
    ASSERT_EQ(0, digest.exitCode) << digest.err;
    ProgramResult sign = RunProgram({"openssl", "pkeyutl", "-sign", "-inkey", Pki().sm2User.keyPath,
                                     "-in", Path("plain.sm3"), "-out", Path("plain.sig")});
    ASSERT_EQ(0, sign.exitCode) << sign.err;
    std::string sig = ReadFileText(Path("plain.sig"));
    List();
    std::string reply = Post("/QMSkfRawVerify",
                             {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                              {"CertIndex", "0"},
                              {"SignedMsg", certstore::Base64Encode(Bytes(sig.begin(), sig.end()))},
                              {"PlainText", kText}});
    EXPECT_EQ("0", Member(reply, "errorCode")) << reply;
}

TEST_F(UsbKeyService, WrongPinIsRefusedAndCountsDown) {
    // The token tool reports the remaining tries. Its output is compared as text before and after
    // each attempt.
    auto retries = [] { return Tool({"pin", "info", "key2", "APP"}); };
    const std::string before = retries();
    // Position 2 is key2's signature certificate.
    std::string reply = Sign("/QMSkfRawSign", 2, "000000");
    // A wrong PIN gives -20201 and no signedData member.
    EXPECT_EQ("-20201", Member(reply, "errorCode")) << reply;
    EXPECT_EQ("<absent>", Member(reply, "signedData"));
    const std::string after = retries();
    EXPECT_NE(before, after);
    EXPECT_NE(std::string::npos, after.find("user PIN: 5 of 6")) << after;
    // An empty PIN is refused before the key is touched.
    EXPECT_EQ("-20001", Member(Sign("/QMSkfDetachedSign", 2, ""), "errorCode"));
    // The retry report stays as it was after the wrong PIN.
    EXPECT_EQ(after, retries());
    // The right PIN resets the counter.
    EXPECT_EQ("0", Member(Sign("/QMSkfRawSign", 2), "errorCode"));
}

// The PKCS#7 signing operations export the certificate in a session of their own before the
// PIN is checked: a container deleted after listing, or one with an encryption certificate
// only, answers the token's own code and costs no PIN try.
TEST_F(UsbKeyService, AContainerGoneAfterListingCostsNoPinTry) {
    // A third device is built here with a complete container, CON, and a container, ENCONLY, that
    // holds only an encryption key and certificate. It is deleted at the end so the suite's other
    // tests see only key1 and key2.
    Tool({"device", "create", "key3"});
    Tool({"app", "create", "key3", "APP", "--admin-pin", "-", "--user-pin", "-", "--retries", "6"},
         std::string(kAdminPin) + "\n" + kUserPin + "\n");
    Tool({"container", "create", "key3", "APP", "CON"});
    Tool({"key", "import", "key3", "APP", "CON", "sign", Pki().sm2User.keyPath});
    Tool({"cert", "import", "key3", "APP", "CON", "sign", Pki().sm2User.certPath});
    Tool({"container", "create", "key3", "APP", "ENCONLY"});
    Tool({"key", "import", "key3", "APP", "ENCONLY", "enc", Pki().sm2UserNull.keyPath});
    Tool({"cert", "import", "key3", "APP", "ENCONLY", "enc", Pki().sm2UserNull.certPath});
    auto retries = [] { return Tool({"pin", "info", "key3", "APP"}); };
    const std::string before = retries();
    ASSERT_NE(std::string::npos, before.find("user PIN: 6 of 6")) << before;

    // Positions 4 and 5: key3's CON signature and ENCONLY encryption certificates.
    List();
    // The container is deleted after the listing, so position 4 still names it when the sign
    // request arrives.
    Tool({"container", "delete", "key3", "APP", "CON"});
    for (const char* path : {"/QMSkfAttachedSign", "/QMSkfDetachedSign"}) {
        struct {
            const char* index;
            const char* errorCode;
        } const cases[] = {{"4", "167772166"},   // SAR_INVALIDPARAMERR: no such container
                           {"5", "167772188"}};  // SAR_CERTNOTFOUNTERR: no signature certificate
        for (const auto& c : cases) {
            // The wrong PIN 000000 is never tried because the certificate export fails first, so
            // the counter checked below stays at six of six.
            std::string reply = Post(path, {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                                            {"CertIndex", c.index},
                                            {"UsbKeyPin", "000000"},
                                            {"PlainText", kText}});
            EXPECT_EQ(c.errorCode, Member(reply, "errorCode")) << path << " " << c.index;
            EXPECT_EQ(before, retries()) << path << " " << c.index;
        }
    }
    Tool({"device", "delete", "key3"});
    // A final listing so that the service's last listing no longer holds key3's entries.
    List();
}

TEST_F(UsbKeyService, SelectionAndAlgorithmChecks) {
    List();
    // base has no CertIndex; each request adds its own selection through with().
    const Params base = {
        {"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY}, {"UsbKeyPin", kUserPin}, {"PlainText", kText}};
    auto with = [&](Params extra) {
        Params p = base;
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    };
    // The same digest OID gives -20084 on the attached path and -20001 on the detached path.
    EXPECT_EQ("-20084",
              Member(Post("/QMSkfAttachedSign",
                          with({{"CertIndex", "0"}, {"DigestArithmetic", "1.3.14.3.2.26"}})),
                     "errorCode"));
    EXPECT_EQ("-20001",
              Member(Post("/QMSkfDetachedSign",
                          with({{"CertIndex", "0"}, {"DigestArithmetic", "1.3.14.3.2.26"}})),
                     "errorCode"));
    // Without a CertIndex or a DN, the bare sign gives -20084. Index 9 lies beyond the four
    // entries and gives -20202.
    EXPECT_EQ("-20084", Member(Post("/QMSkfRawSign", with({})), "errorCode"));
    EXPECT_EQ("-20202", Member(Post("/QMSkfRawSign", with({{"CertIndex", "9"}})), "errorCode"));
    // sm2UserNull's certificate encrypts on key1 and signs on key2: two candidates, unless
    // only signature certificates count.
    const std::string dn = "SM2 User Null Parameters";
    EXPECT_EQ("-20026", Member(Post("/QMSkfRawSign", with({{"defultDN", dn}})), "errorCode"));
    // With Keyspec 2 the DN matches a single entry, and the sign succeeds.
    std::string reply = Post("/QMSkfRawSign", with({{"defultDN", dn}, {"Keyspec", "2"}}));
    EXPECT_EQ("0", Member(reply, "errorCode")) << reply;
}

struct LoaderCase {
    const char* name;
    const char* library;
    const char* errorCode;  // of the list request; "" for a list
};

void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbKeyLoader : public UsbKeyService, public ::testing::WithParamInterface<LoaderCase> {};

TEST_P(UsbKeyLoader, LoadsOnlyCompleteProviders) {
    const LoaderCase& c = GetParam();
    std::string reply = List(c.library);
    // An empty errorCode marks a library expected to list. The reply must then be a JSON array
    // that holds a signature entry.
    if (*c.errorCode == '\0') {
        EXPECT_EQ('[', reply.front()) << reply;
        EXPECT_NE(std::string::npos, reply.find("signature"));
    } else {
        EXPECT_EQ(c.errorCode, Member(reply, "errorCode")) << reply;
    }
}

// The disconnect-spelling and no-ECC-decrypt libraries load. The no-close-handle library and a
// missing file fail with -20084, and an empty path fails with -20001.
INSTANTIATE_TEST_SUITE_P(
    Variants, UsbKeyLoader,
    ::testing::Values(
        LoaderCase{"DisconnectSpelling", QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING_LIBRARY, ""},
        LoaderCase{"NoEccDecrypt", QUILMARK_SKF_TOKEN_NO_ECCDECRYPT_LIBRARY, ""},
        LoaderCase{"NoCloseHandle", QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE_LIBRARY, "-20084"},
        LoaderCase{"Missing", "/nonexistent/libnothing.so", "-20084"},
        LoaderCase{"Empty", "", "-20001"}),
    [](const ::testing::TestParamInfo<LoaderCase>& info) { return info.param.name; });

TEST_F(UsbKeyService, UnloadedProviderAndUnlistedLibrary) {
    ASSERT_EQ('[', List().front());
    // A failed load leaves the provider unloaded; a key call then yields 0x0E000007, while
    // the lists of the last listing stay.
    EXPECT_EQ("-20084", Member(List(QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE_LIBRARY), "errorCode"));
    std::string reply = Post("/QMSkfRawSign", {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                                               {"CertIndex", "0"},
                                               {"UsbKeyPin", kUserPin},
                                               {"PlainText", kText}});
    // 234881031 is 0x0E000007 written in decimal.
    EXPECT_EQ("234881031", Member(reply, "errorCode")) << reply;

    // A copy of the token library that the list does not name is refused and never loaded.
    const std::string copy = Path("libunlisted_skf.so");
    // The copy sits in the token folder, under a path that the library list does not name.
    std::filesystem::copy_file(QUILMARK_SKF_TOKEN_LIBRARY, copy,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ("-20084", Member(List(copy), "errorCode"));
    // The copy's path must not appear in the service process's memory maps, and the service log
    // must name the library list file.
    EXPECT_EQ(std::string::npos,
              ReadFileText("/proc/" + std::to_string(service_->pid()) + "/maps").find(copy));
    EXPECT_NE(std::string::npos, service_->LogText().find("OrvexQuilmarkLibraries.ini"));
    // Naming the first path again loads it again.
    EXPECT_EQ('[', List().front());
}

// The envelope's parts: the encrypted session key, the content algorithm and the content.
struct EnvelopeParts {
    std::vector<int> contentAlgorithm;
    Bytes encryptedKey, iv, content;
};

// The two formats differ only in the content algorithm's parameters. The CBC form reads one more
// value, the IV, and the outputs are filled in the format's order.
EnvelopeParts ReadEnvelope(const Bytes& envelope, bool cbc) {
    EnvelopeParts parts;
    std::vector<int> outer, keyAlgorithm, data;
    int version = -1, recipientVersion = -1;
    Bytes issuerSerial;
    der::BerDecoder decoder(envelope);
    std::string format = cbc ? "{O({i[{i${On}o}]{O{Oo}(o)}})}" : "{O({i[{i${On}o}]{O{On}(o)}})}";
    int rv = cbc ? decoder.get(format, {&outer, &version, &recipientVersion, &issuerSerial,
                                        &keyAlgorithm, &parts.encryptedKey, &data,
                                        &parts.contentAlgorithm, &parts.iv, &parts.content})
                 : decoder.get(format, {&outer, &version, &recipientVersion, &issuerSerial,
                                        &keyAlgorithm, &parts.encryptedKey, &data,
                                        &parts.contentAlgorithm, &parts.content});
    // A nonzero result means the envelope did not match the expected structure.
    EXPECT_EQ(0, rv);
    // The outer and key-encryption algorithm OIDs are fixed; the content algorithm is handed to
    // the caller to check.
    EXPECT_EQ((std::vector<int>{1, 2, 156, 10197, 6, 1, 4, 2, 3}), outer);
    EXPECT_EQ((std::vector<int>{1, 2, 156, 10197, 1, 301, 1}), keyAlgorithm);
    return parts;
}

class UsbKeyEnvelopes : public UsbKeyService {
  protected:
    // The session key from C1 || C3 || C2, decrypted by OpenSSL after re-encoding as DER.
    static Bytes SessionKey(const Bytes& encryptedKey, const std::string& keyPath) {
        // 113 octets: C1 is 0x04 with 32-octet x and y (65 octets), C3 is 32 octets, and C2 is the
        // remaining 16, the session key's length.
        EXPECT_EQ(113u, encryptedKey.size());
        EXPECT_EQ(0x04, encryptedKey.at(0));
        // Turns a coordinate into INTEGER hex. Leading zero octets are stripped, keeping at least
        // one, and 00 is prefixed when the top bit is set. So 00ab.. becomes ab.. and then 00ab..,
        // while 0001.. becomes 01..
        auto hex = [](std::span<const uint8_t> v) {
            std::string digits = HexEncode(v, HexCase::kLower);
            size_t first = 0;
            while (first + 2 < digits.size() && digits.compare(first, 2, "00") == 0) first += 2;
            digits = digits.substr(first);
            if (digits[0] >= '8') digits.insert(0, "00");
            return digits;
        };
        std::span<const uint8_t> all(encryptedKey);
        der::BerEncoder encoder;
        // The parts are re-encoded as two INTEGERs and two octet strings in x, y, C3, C2 order for
        // OpenSSL's decryption below.
        EXPECT_GE(encoder.put("{IIoo}", {hex(all.subspan(1, 32)), hex(all.subspan(33, 32)),
                                         all.subspan(65, 32), all.subspan(97)}),
                  0);
        Bytes der = encoder.ToVector();
        WriteFileText(Path("key.der"), std::string(der.begin(), der.end()));
        ProgramResult run = RunProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", keyPath, "-in",
                                        Path("key.der"), "-out", Path("key.bin")});
        EXPECT_EQ(0, run.exitCode) << run.err;
        std::string key = ReadFileText(Path("key.bin"));
        return Bytes(key.begin(), key.end());
    }

    static std::string OpenContent(const EnvelopeParts& parts, const Bytes& key, bool cbc) {
        WriteFileText(Path("content"), std::string(parts.content.begin(), parts.content.end()));
        // The session key goes in as hex through -K; only CBC needs the IV.
        std::vector<std::string> args = {"openssl", "enc",
                                         "-d",      cbc ? "-sm4-cbc" : "-sm4-ecb",
                                         "-K",      HexEncode(key),
                                         "-in",     Path("content"),
                                         "-out",    Path("content.out")};
        if (cbc) {
            args.push_back("-iv");
            args.push_back(HexEncode(parts.iv));
        }
        ProgramResult run = RunProgram(args);
        EXPECT_EQ(0, run.exitCode) << run.err;
        return ReadFileText(Path("content.out"));
    }
};

TEST_F(UsbKeyEnvelopes, SealedContentOpensWithOpenSsl) {
    const std::string recipient = certstore::Base64Encode(Pki().sm2UserNull.der);
    for (const char* mode : {"", "SM4_ECB"}) {
        // The empty mode is the default and is read as CBC; SM4_ECB has no IV.
        const bool cbc = *mode == '\0';
        std::string reply = Post("/QMSkfEncryptedEnvelop", {{"PlainText", "sixteen octets!!"},
                                                            {"EncCert", recipient},
                                                            {"SymmetryArithmetic", mode}});
        ASSERT_EQ("0", Member(reply, "errorCode")) << reply;
        EnvelopeParts parts = ReadEnvelope(Decode(Member(reply, "Data")), cbc);
        EXPECT_EQ((std::vector<int>{1, 2, 156, 10197, 1, 104}), parts.contentAlgorithm);
        // Sixteen octets of text give 32 octets of content, because the padding adds a whole block
        // when the text fills its last one.
        EXPECT_EQ(32u, parts.content.size());
        Bytes key = SessionKey(parts.encryptedKey, Pki().sm2UserNull.keyPath);
        EXPECT_EQ("sixteen octets!!", OpenContent(parts, key, cbc)) << mode;
    }
    // The lower-case mode name is refused with -20001.
    EXPECT_EQ("-20001", Member(Post("/QMSkfEncryptedEnvelop", {{"PlainText", "x"},
                                                               {"EncCert", recipient},
                                                               {"SymmetryArithmetic", "sm4_cbc"}}),
                               "errorCode"));
}

TEST_F(UsbKeyEnvelopes, SignedThenSealedOpensToAVerifyingSignedData) {
    // The service lists first because the signature inside the envelope uses CertIndex 0, key1's
    // sm2User.
    List();
    std::string reply = Post("/QMSkfEncryptedSignEnvelop",
                             {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                              {"CertIndex", "0"},
                              {"UsbKeyPin", kUserPin},
                              {"PlainText", kText},
                              {"EncCert", certstore::Base64Encode(Pki().sm2UserNull.der)}});
    ASSERT_EQ("0", Member(reply, "errorCode")) << reply;
    EnvelopeParts parts = ReadEnvelope(Decode(Member(reply, "Data")), true);
    // The decrypted content is itself attached signed data, which is checked by the store family's
    // attached verify.
    std::string signedData =
        OpenContent(parts, SessionKey(parts.encryptedKey, Pki().sm2UserNull.keyPath), true);
    std::string checked =
        Post("/QMSkfAttachedVerify",
             {{"signedMsg", certstore::Base64Encode(Bytes(signedData.begin(), signedData.end()))}});
    EXPECT_EQ("0", Member(checked, "errorCode")) << checked;
    EXPECT_EQ(PercentEncodeTwice(kText), Member(checked, "PlainText"));
}

TEST_F(UsbKeyEnvelopes, RecipientCertificatesAreChecked) {
    // sm2User's signatureAlgorithm has no NULL parameters.
    EXPECT_EQ("-20037", Member(Post("/QMSkfEncryptedEnvelop",
                                    {{"PlainText", kText},
                                     {"EncCert", certstore::Base64Encode(Pki().sm2User.der)}}),
                               "errorCode"));
    // An SM2 key certified by an RSA authority.
    ASSERT_EQ(0, RunProgram({"openssl", "pkey", "-in", Pki().sm2UserNull.keyPath, "-pubout", "-out",
                             Path("pub.pem")})
                     .exitCode);
    // An SM2 public key in a certificate issued by the RSA intermediate; the envelope refuses it
    // with -20209.
    ProgramResult made = RunProgram(
        {"openssl", "x509", "-new", "-subj", "/CN=RSA certified SM2", "-force_pubkey",
         Path("pub.pem"), "-CA", Pki().rsaIntermediate.certPath, "-CAkey",
         Pki().rsaIntermediate.keyPath, "-days", "30", "-outform", "DER", "-out", Path("rsa.der")});
    ASSERT_EQ(0, made.exitCode) << made.err;
    std::string der = ReadFileText(Path("rsa.der"));
    EXPECT_EQ("-20209",
              Member(Post("/QMSkfEncryptedEnvelop",
                          {{"PlainText", kText},
                           {"EncCert", certstore::Base64Encode(Bytes(der.begin(), der.end()))}}),
                     "errorCode"));
    // A single character and a run of marks outside the alphabet both fail as Base64 with -20002.
    for (const char* notBase64 : {"A", "!!!!"}) {
        EXPECT_EQ("-20002", Member(Post("/QMSkfEncryptedEnvelop",
                                        {{"PlainText", kText}, {"EncCert", notBase64}}),
                                   "errorCode"))
            << notBase64;
    }
}

}  // namespace quilmark::test
