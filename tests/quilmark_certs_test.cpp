// The store tool as a user runs it: every verb, round trips through the layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/known_folders.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace quilmark::platform::crypt {
namespace {

using quilmark::testing::ProgramResult;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;

// Runs the tool from the build tree, not from an installed prefix.
const std::string kTool = std::string(QUILMARK_BINARY_DIR) + "/quilmark-certs";

// Each test gets a fresh profile, so every store and key container starts empty. The tool writes
// into that profile in a child process, and the helpers below read it back in this process through
// the layer, which is how each round trip is checked.
class QuilmarkCertsTest : public ::testing::Test {
  protected:
    static const TestPki& pki() { return TestPki::Shared(); }
    // args is taken by value so the tool's path can be put in front. input goes to RunProgram and
    // is what --password-stdin reads.
    ProgramResult Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), kTool);
        return RunProgram(args, input);
    }
    std::string Path(const std::string& leaf) const { return profile_.folder() + "/" + leaf; }
    // Keeps the order in which the store gives its certificates, so comparing with a vector checks
    // the order as well as the contents.
    static std::vector<Bytes> Ders(const char* store) {
        std::vector<Bytes> out;
        for (const auto& cert : CertStore::Open(store)->Certificates()) out.push_back(cert.der());
        return out;
    }
    static Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    quilmark::testing::ScopedProfile profile_;
};

// Key specification 2 asks for a signature key, checked below as kAtSignature. The file's chain is
// spread by role: the user certificate goes to MY, the intermediate to CA and the root to ROOT.
TEST_F(QuilmarkCertsTest, ImportsAPfxThatTheLayerThenSignsWith) {
    auto run = Tool({"import-pfx", pki().userSignPfx, "--password-file", pki().pfxPasswordPath,
                     "--keyspec", "2"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(std::vector<Bytes>{pki().userSign.der}, Ders("MY"));
    EXPECT_EQ(std::vector<Bytes>{pki().rsaIntermediate.der}, Ders("CA"));
    EXPECT_EQ(std::vector<Bytes>{pki().rsaRoot.der}, Ders("ROOT"));

    Certificate cert = CertStore::Open("MY")->Certificates().at(0);
    ASSERT_TRUE(cert.keyProvInfo().has_value());
    EXPECT_EQ(kEnhancedProvider, cert.keyProvInfo()->provider);
    EXPECT_EQ(kAtSignature, cert.keyProvInfo()->keySpec);
    // Exactly one RSA container exists, and it is the one the certificate points at, so the import
    // neither left a second key nor lost the link.
    EXPECT_EQ(std::vector<std::string>{cert.keyProvInfo()->container},
              KeyContainer::List(KeyFamily::kRsa));
    // Signing in this process and verifying against the same bytes shows that the key the tool
    // stored works through the layer.
    auto message = SignMessage(cert, "2.16.840.1.101.3.4.2.1", ToBytes("text"), true);
    ASSERT_TRUE(message.ok());
    EXPECT_TRUE(VerifyDetachedMessage(*message, ToBytes("text")).ok());

    // The list shows the forms the service shows.
    auto list = Tool({"list", "my"});
    ASSERT_EQ(0, list.exitCode);
    // The store was named "my", so store names match without regard to case. Only the fixed part
    // of the validity line is checked, because the dates come from the test certificate.
    for (const std::string& expected : std::vector<std::string>{
             "[0] C=CN, O=Orvex Test, OU=Users, CN=User Sign\n",
             "    issuer:    C=CN, O=Orvex Test, CN=Orvex Test RSA CA\n",
             "    serial:    " + pki().userSign.serialText + "\n", "    key usage: signature\n",
             "    type:      RSA\n", "GMT to "}) {
        EXPECT_NE(std::string::npos, list.out.find(expected)) << expected << "\n" << list.out;
    }
}

TEST_F(QuilmarkCertsTest, ImportsAnSm2PfxIntoTheSm2Provider) {
    auto run = Tool({"import-pfx", pki().sm2UserPfx, "--password-stdin"}, pki().pfxPassword + "\n");
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(std::vector<Bytes>{pki().sm2Root.der}, Ders("ROOT"));
    Certificate cert = CertStore::Open("MY")->Certificates().at(0);
    EXPECT_EQ(kSm2Provider, cert.keyProvInfo()->provider);
    EXPECT_EQ(kAtSignature, cert.keyProvInfo()->keySpec);
    // The key is reached from the certificate's provider information alone, so the import must
    // have recorded the SM2 provider and the key specification together.
    auto key = AcquireCertificatePrivateKey(cert);
    ASSERT_TRUE(key.ok());
    auto hash = key->provider.CreateHash(kCalgSm3);
    ASSERT_TRUE(hash->HashData(ToBytes("text")).ok());
    EXPECT_EQ(64u, key->provider.SignHash(*hash, key->keySpec)->size());
    auto list = Tool({"list", "MY"});
    EXPECT_NE(std::string::npos, list.out.find("    type:      SM2\n")) << list.out;
}

TEST_F(QuilmarkCertsTest, ImportsAPfxWithLegacyProtection) {
    // RC2-40 and 3DES with SHA-1, as older Windows versions export.
    WriteFileText(Path("password"), "legacy pass\n");
    // Builds the file at test time with openssl's legacy mode. The password contains a space and
    // the password file ends in a newline, so the tool has to drop the newline but keep the space.
    auto made = RunProgram({"openssl", "pkcs12", "-export", "-legacy", "-in",
                            pki().userExchange.certPath, "-inkey", pki().userExchange.keyPath,
                            "-passout", "pass:legacy pass", "-out", Path("legacy.p12")});
    ASSERT_EQ(0, made.exitCode) << made.err;
    auto run = Tool({"import-pfx", Path("legacy.p12"), "--password-file", Path("password")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    Certificate cert = CertStore::Open("MY")->Certificates().at(0);
    EXPECT_EQ(pki().userExchange.der, cert.der());
    // No --keyspec was given, so key exchange here is the tool's own choice for this certificate.
    EXPECT_EQ(kAtKeyExchange, cert.keyProvInfo()->keySpec);
    EXPECT_TRUE(AcquireCertificatePrivateKey(cert).ok());
}

TEST_F(QuilmarkCertsTest, RefusedPfxLeavesNothingBehind) {
    WriteFileText(Path("wrong"), "not the password\n");
    // Each case fails at a different point: a wrong password, a PEM certificate that is not PKCS
    // #12, an RSA key forced into the SM2 provider, and a file that does not exist.
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"import-pfx", pki().userSignPfx, "--password-file", Path("wrong")}},
        {{"import-pfx", pki().userSign.certPath}},
        {{"import-pfx", pki().userSignPfx, "--password-file", pki().pfxPasswordPath, "--provider",
          std::string(kSm2Provider)}},
        {{"import-pfx", Path("missing.p12")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(1, Tool(c.args).exitCode) << c.args[1];
    }
    // After all four failures neither a store nor a container exists, so the tool must not create
    // anything before the last point where it can still fail.
    EXPECT_TRUE(CertStore::ExistingStores().empty());
    EXPECT_TRUE(KeyContainer::List(KeyFamily::kRsa).empty());
    EXPECT_TRUE(KeyContainer::List(KeyFamily::kSm2).empty());
}

TEST_F(QuilmarkCertsTest, ImportsCertificatesAndCrlsInEitherEncoding) {
    // The peer certificate is written in DER here, while certPath holds the PEM form that the
    // first case imports.
    WriteFileText(Path("peer.der"), std::string(pki().peer.der.begin(), pki().peer.der.end()));
    struct Case {
        const char* store;
        std::string file;
        std::vector<Bytes> certs;  // the store's certificates afterwards
        size_t crls;
    } cases[] = {
        {"AddressBook", pki().peer.certPath, {pki().peer.der}, 0},
        {"AddressBook", Path("peer.der"), {pki().peer.der}, 0},
        {"Other", pki().rsaChainPath, {pki().rsaRoot.der, pki().rsaIntermediate.der}, 0},
        {"CA", pki().caCrlPath, {}, 1},
    };
    // The cases share one profile. The second AddressBook import brings the same certificate
    // again, and the store still holds one copy. The chain file adds its root and then its
    // intermediate. The CRL is counted under Crls and adds no certificate.
    for (const auto& c : cases) {
        auto run = Tool({"import", c.store, c.file});
        ASSERT_EQ(0, run.exitCode) << c.file << run.err;
        EXPECT_EQ(c.certs, Ders(c.store)) << c.file;
        EXPECT_EQ(c.crls, CertStore::Open(c.store)->Crls().size()) << c.file;
    }
    auto list = Tool({"list", "CA"});
    EXPECT_NE(std::string::npos, list.out.find("CRL of C=CN, O=Orvex Test, CN=Orvex Test RSA CA"))
        << list.out;
    auto stores = Tool({"stores"});
    // Stores are not listed in import order, since Other was filled before CA. MY and ROOT are
    // absent because nothing was imported into them.
    EXPECT_EQ("AddressBook\nCA\nOther\n", stores.out);

    WriteFileText(Path("garbage"), "neither certificate nor CRL");
    // A file in neither form fails the import and leaves AddressBook's earlier contents as they
    // were.
    EXPECT_EQ(1, Tool({"import", "AddressBook", Path("garbage")}).exitCode);
    EXPECT_EQ(std::vector<Bytes>{pki().peer.der}, Ders("AddressBook"));
}

TEST_F(QuilmarkCertsTest, ExportsAndDeletes) {
    ASSERT_EQ(0, Tool({"import", "AddressBook", pki().rsaChainPath}).exitCode);
    // The chain put the root at index 0 and the intermediate at 1; "addressbook" in lower case
    // still names the store.
    ASSERT_EQ(0, Tool({"export", "addressbook", "1", Path("out.der")}).exitCode);
    EXPECT_EQ(pki().rsaIntermediate.der, ToBytes(ReadFileText(Path("out.der"))));
    ASSERT_EQ(0, Tool({"export", "AddressBook", "0", Path("out.pem"), "--pem"}).exitCode);
    EXPECT_EQ(ReadFileText(pki().rsaRoot.certPath), ReadFileText(Path("out.pem")));
    // With two certificates, 2 is past the end. -1, a non-number and an empty string are refused
    // in the same way, with exit 1.
    for (const char* index : {"2", "-1", "x", ""}) {
        EXPECT_EQ(1, Tool({"export", "AddressBook", index, Path("bad")}).exitCode) << index;
    }

    ASSERT_EQ(0, Tool({"delete", "AddressBook", "0"}).exitCode);
    // Deleting index 0 removes the root and moves the intermediate down to index 0.
    EXPECT_EQ(std::vector<Bytes>{pki().rsaIntermediate.der}, Ders("AddressBook"));

    // With its key: the container goes too.
    ASSERT_EQ(
        0,
        Tool({"import-pfx", pki().userSignPfx, "--password-file", pki().pfxPasswordPath}).exitCode);
    ASSERT_EQ(1u, KeyContainer::List(KeyFamily::kRsa).size());
    ASSERT_EQ(0, Tool({"delete", "MY", "0", "--with-key"}).exitCode);
    EXPECT_TRUE(Ders("MY").empty());
    EXPECT_TRUE(KeyContainer::List(KeyFamily::kRsa).empty());
}

TEST_F(QuilmarkCertsTest, ExplainsItsUsage) {
    // Each is a usage error with exit 2 and the usage line on standard error: no verb, an unknown
    // verb, list without a store, a key specification other than 1 or 2, and an unknown option.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"list"},
                                               {"import-pfx", "a", "--keyspec", "3"},
                                               {"list", "MY", "--bogus"}}) {
        auto run = Tool(args);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("usage: quilmark-certs"));
    }
}

TEST_F(QuilmarkCertsTest, SecondImportChangesNothingUnlessReplaced) {
    const std::vector<std::string> import = {"import-pfx", pki().userSignPfx, "--password-file",
                                             pki().pfxPasswordPath};
    ASSERT_EQ(0, Tool(import).exitCode);
    const auto first = KeyContainer::List(KeyFamily::kRsa);
    ASSERT_EQ(1u, first.size());
    // A signature-only RSA certificate gets a signature key without --keyspec.
    EXPECT_EQ(kAtSignature, CertStore::Open("MY")->Certificates().at(0).keyProvInfo()->keySpec);

    // Repeating the refused import shows that each attempt leaves the one container as it was and
    // adds no second key.
    for (int again = 0; again < 3; ++again) {
        auto run = Tool(import);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find("already in MY")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("--replace")) << run.err;
    }
    EXPECT_EQ(first, KeyContainer::List(KeyFamily::kRsa));
    EXPECT_EQ(first.at(0), CertStore::Open("MY")->Certificates().at(0).keyProvInfo()->container);

    // --replace puts in a new container, with a different name, and removes the old one, so the
    // count stays at one. --keyspec 1 gives key exchange.
    auto replaced = Tool({"import-pfx", pki().userSignPfx, "--password-file", pki().pfxPasswordPath,
                          "--replace", "--keyspec", "1"});
    ASSERT_EQ(0, replaced.exitCode) << replaced.err;
    const auto second = KeyContainer::List(KeyFamily::kRsa);
    ASSERT_EQ(1u, second.size());
    EXPECT_NE(first, second);
    Certificate cert = CertStore::Open("MY")->Certificates().at(0);
    EXPECT_EQ(std::vector<Bytes>{pki().userSign.der}, Ders("MY"));
    EXPECT_EQ(second.at(0), cert.keyProvInfo()->container);
    EXPECT_EQ(kAtKeyExchange, cert.keyProvInfo()->keySpec);
    EXPECT_TRUE(AcquireCertificatePrivateKey(cert).ok());

    ASSERT_EQ(0, Tool({"delete", "MY", "0", "--with-key"}).exitCode);
    EXPECT_TRUE(KeyContainer::List(KeyFamily::kRsa).empty());
}

// A store file that cannot be read: the message names the file and the system's reason.
TEST_F(QuilmarkCertsTest, AnUnreadableStoreIsNamedWithTheSystemsReason) {
    // The store named Broken keeps its certificates in this file below the profile root.
    const std::string file =
        *quilmark::platform::ProfileRoot() + "/certstore/stores/Broken/certificates";
    // A directory at that path makes the read fail, and the system's text for that error, "Is a
    // directory", ends the expected message.
    std::filesystem::create_directories(file);  // a folder where the store's file should be
    auto run = Tool({"list", "Broken"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos,
              run.err.find("cannot open store Broken: a file could not be read or written "
                           "(cannot read the store file " +
                           file + ": Is a directory)"))
        << run.err;
}

TEST_F(QuilmarkCertsTest, MessagesSayWhatWentWrong) {
    WriteFileText(Path("wrong"), "not the password\n");
    // A certificate whose end of validity reads month 13.
    Bytes broken = pki().peer.der;
    int seen = 0;
    // Each match is a DER UTCTime: tag 0x17, length 13, and 'Z' as its last character. That spans
    // 15 bytes from i, so the loop stops once i + 15 passes the end. The second match in a
    // certificate is its end of validity.
    for (size_t i = 0; i + 15 <= broken.size(); ++i) {
        if (broken[i] == 0x17 && broken[i + 1] == 0x0D && broken[i + 14] == 'Z' && ++seen == 2) {
            // After the tag, the length and two year digits, bytes 4 and 5 hold the month, which
            // is set here to 13.
            broken[i + 4] = '1';
            broken[i + 5] = '3';
            break;
        }
    }
    // Stops the test if fewer than two dates were found, so the last case never runs on an
    // unchanged certificate.
    ASSERT_EQ(2, seen);
    WriteFileText(Path("broken.der"), std::string(broken.begin(), broken.end()));

    // Exit 2 marks a usage error and 1 a failure while doing the work; the expected text only has
    // to appear somewhere on standard error.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {"missing PKCS #12",
         {"import-pfx", Path("missing.p12")},
         1,
         "cannot read " + Path("missing.p12") + ": No such file or directory"},
        {"missing certificate file",
         {"import", "AddressBook", Path("missing.pem")},
         1,
         "cannot read " + Path("missing.pem") + ": No such file or directory"},
        {"missing password file",
         {"import-pfx", pki().userSignPfx, "--password-file", Path("missing")},
         1,
         "cannot read " + Path("missing") + ": No such file or directory"},
        {"wrong password",
         {"import-pfx", pki().userSignPfx, "--password-file", Path("wrong")},
         1,
         "--password-stdin"},
        {"bad key specification",
         {"import-pfx", pki().userSignPfx, "--keyspec", "3"},
         2,
         "--keyspec must be 1"},
        {"option without its value",
         {"import-pfx", pki().userSignPfx, "--keyspec"},
         2,
         "--keyspec"},
        {"unknown option", {"list", "MY", "--bogus"}, 2, "unknown option --bogus"},
        {"store that does not exist", {"list", "NoSuchStore"}, 1, "no store NoSuchStore"},
        {"unreadable validity",
         {"import", "AddressBook", Path("broken.der")},
         1,
         "validity dates cannot be read"},
    };
    for (const Case& c : cases) {
        auto run = Tool(c.args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.what << ": " << run.err;
    }
    // None of these failures created a store or a key container, including the refused validity
    // import into AddressBook.
    EXPECT_TRUE(CertStore::ExistingStores().empty());
    EXPECT_TRUE(KeyContainer::List(KeyFamily::kRsa).empty());
}

}  // namespace
}  // namespace quilmark::platform::crypt
