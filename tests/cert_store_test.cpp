// The user's certificate stores: names, order, properties, CRLs, damaged files, failed and
// interrupted writes.

#include "service/platform/crypt/cert_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "service/platform/crypt/provider_table.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace quilmark::platform::crypt {
namespace {

using quilmark::testing::PkiCert;
using quilmark::testing::ReadFileText;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;

// Each test gets its own profile_, and StoreFile builds paths under its root, where the tests
// expect CertStore to keep each store's file.
class CertStoreTest : public ::testing::Test {
  protected:
    static const TestPki& pki() { return TestPki::Shared(); }
    static Certificate Cert(const PkiCert& c) { return *Certificate::FromDer(c.der); }
    // Collects the DER of each certificate in store order, for whole-store comparisons.
    static std::vector<Bytes> Ders(const CertStore& store) {
        std::vector<Bytes> out;
        for (const auto& cert : store.Certificates()) out.push_back(cert.der());
        return out;
    }
    std::string StoreFile(const std::string& folderName) const {
        return profile_.root() + "/certstore/stores/" + folderName + "/certificates";
    }

    quilmark::testing::ScopedProfile profile_;
};

TEST_F(CertStoreTest, NamesIgnoreCaseAndCertificatesKeepInsertionOrder) {
    // Opening a store that has never been written succeeds and lists nothing.
    auto missing = CertStore::Open("AddressBook");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->Certificates().empty());

    auto my = CertStore::Open("My");
    ASSERT_TRUE(my.ok());
    KeyProvInfo info{"container", std::string(kEnhancedProvider), 1, 2};
    Certificate withKey = Cert(pki().userSign);
    withKey.set_keyProvInfo(info);
    for (const Certificate& cert : {Cert(pki().peer), withKey, Cert(pki().rsaRoot)}) {
        ASSERT_TRUE(my->Add(cert).ok());
    }
    // Adding again keeps the place and takes the new key-provider information.
    KeyProvInfo moved{"other", std::string(kEnhancedProvider), 1, 1};
    Certificate again = Cert(pki().peer);
    again.set_keyProvInfo(moved);
    ASSERT_TRUE(my->Add(again).ok());

    // Each spelling reopens the same store. name() and the certificates' storeName() echo the
    // spelling used to open it.
    for (const char* name : {"MY", "my", "mY"}) {
        auto reopened = CertStore::Open(name);
        ASSERT_TRUE(reopened.ok()) << name;
        EXPECT_EQ(name, reopened->name());
        auto certs = reopened->Certificates();
        ASSERT_EQ(3u, certs.size()) << name;
        EXPECT_EQ(pki().peer.der, certs[0].der());
        EXPECT_EQ(pki().userSign.der, certs[1].der());
        EXPECT_EQ(pki().rsaRoot.der, certs[2].der());
        EXPECT_EQ(moved, certs[0].keyProvInfo());
        EXPECT_EQ(info, certs[1].keyProvInfo());
        EXPECT_FALSE(certs[2].keyProvInfo().has_value());
        EXPECT_EQ(name, certs[0].storeName());
    }
    // Only the store that was written exists, listed under the spelling it was created with.
    // Opening AddressBook created nothing.
    EXPECT_EQ(std::vector<std::string>{"My"}, CertStore::ExistingStores());
}

TEST_F(CertStoreTest, KeepsOddNamesInKeyProviderInformation) {
    auto store = CertStore::Open("MY");
    // Each value holds characters a line-based file must escape (blanks, '%', '=', ',', a newline,
    // UTF-8) and must come back unchanged after reopening.
    const KeyProvInfo kOdd[] = {
        {"with blank and %41 percent", "Provider, with = signs", 24, 1},
        {"\xE5\xAE\xB9\xE5\x99\xA8 line\nbreak", std::string(kSm2Provider), 1, 2},
        {"{6F1C0A9E-7A34-4C1B-9A8B-0123456789AB}", "Microsoft Strong Cryptographic Provider", 1, 2},
    };
    for (const auto& info : kOdd) {
        Certificate cert = Cert(pki().userSign);
        cert.set_keyProvInfo(info);
        ASSERT_TRUE(store->Add(cert).ok());
        auto found = CertStore::Open("MY")->Find(cert);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(info, found->keyProvInfo());
    }
    // Passing nullopt clears the key-provider information for the stored certificate.
    ASSERT_TRUE(store->SetKeyProvInfo(Cert(pki().userSign), std::nullopt).ok());
    EXPECT_FALSE(CertStore::Open("MY")->Find(Cert(pki().userSign))->keyProvInfo().has_value());
}

TEST_F(CertStoreTest, FindsByIssuerAndRemoves) {
    auto store = CertStore::Open("CA");
    for (const PkiCert* c : {&pki().userSign, &pki().sm2User, &pki().peer, &pki().userOrphan}) {
        ASSERT_TRUE(store->Add(Cert(*c)).ok());
    }
    Bytes issuer = Cert(pki().userSign).IssuerDer();
    // Only certificates with an identical issuer DER are found, in insertion order. userSign and
    // peer share one issuer.
    auto found = store->FindByIssuer(issuer);
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(pki().userSign.der, found[0].der());
    EXPECT_EQ(pki().peer.der, found[1].der());

    ASSERT_TRUE(store->Remove(Cert(pki().userSign)).ok());
    // A second remove and a property change on the removed certificate both report kNotFound.
    EXPECT_EQ(CryptError::kNotFound, store->Remove(Cert(pki().userSign)).code());
    EXPECT_EQ(CryptError::kNotFound,
              store->SetKeyProvInfo(Cert(pki().userSign), std::nullopt).code());
    // A fresh open under another spelling sees the removal.
    EXPECT_EQ(1u, CertStore::Open("ca")->FindByIssuer(issuer).size());
}

TEST_F(CertStoreTest, KeepsCrlsPerStore) {
    Bytes crl;
    // The CRL file is read as raw octets, one byte per char.
    for (char c : ReadFileText(pki().caCrlPath)) crl.push_back(static_cast<uint8_t>(c));
    auto ca = CertStore::Open("CA");
    ASSERT_TRUE(ca->AddCrl(crl).ok());
    ASSERT_TRUE(ca->AddCrl(crl).ok());  // the same CRL once
    EXPECT_EQ(std::vector<Bytes>{crl}, CertStore::Open("ca")->Crls());
    EXPECT_TRUE(CertStore::Open("MY")->Crls().empty());
    // Certificate DER is not a CRL and is refused.
    EXPECT_EQ(CryptError::kUndecodable, ca->AddCrl(pki().userSign.der).code());
}

TEST_F(CertStoreTest, RefusesNamesThatAreNoFolderNames) {
    // Each name is empty, a dot name, contains a path separator or newline, or starts with a dot.
    for (const char* name : {"", ".", "..", "../MY", "a/b", ".hidden", "line\nbreak"}) {
        auto store = CertStore::Open(name);
        ASSERT_FALSE(store.ok()) << name;
        EXPECT_EQ(CryptError::kBadName, store.code()) << name;
    }
}

TEST_F(CertStoreTest, DamagedFileIsReportedAndLeftAlone) {
    ASSERT_TRUE(CertStore::Open("MY")->Add(Cert(pki().userSign)).ok());
    std::string good = ReadFileText(StoreFile("MY"));
    // certLine is everything after the header line, the encoded certificate entry.
    std::string certLine = good.substr(good.find('\n') + 1);
    // The variants are: a wrong header, a cut last line, an undecodable entry, a property line
    // before any certificate, a property line with too few fields, one with a non-numeric field,
    // one with a bad percent escape, and one with a NUL octet. Each must be refused as
    // kStoreCorrupt and left byte for byte as written.
    const std::string kDamaged[] = {
        "not a store\n",
        good.substr(0, good.size() - 1),  // cut inside the last line
        "quilmark-certificates 1\ncert ***\n",
        "quilmark-certificates 1\nkeyprov 1 2 =a =b\n" + certLine,
        "quilmark-certificates 1\n" + certLine + "keyprov 1 2 =a\n",
        "quilmark-certificates 1\n" + certLine + "keyprov x 2 =a =b\n",
        "quilmark-certificates 1\n" + certLine + "keyprov 1 2 =%zz =b\n",
        std::string("quilmark-certificates 1\n\0\n", 26),
    };
    // The length 26 on the last variant is needed because the text contains a NUL:
    // "quilmark-certificates 1\n" is 24 octets, plus the NUL and the newline.
    for (const auto& damaged : kDamaged) {
        WriteFileText(StoreFile("MY"), damaged);
        auto store = CertStore::Open("MY");
        ASSERT_FALSE(store.ok()) << damaged;
        EXPECT_EQ(CryptError::kStoreCorrupt, store.code());
        EXPECT_EQ(damaged, ReadFileText(StoreFile("MY")));
    }
}

TEST_F(CertStoreTest, KeepsEntriesItCannotDecode) {
    // A certificate entry that is no certificate, and a property line of a later version.
    std::string file = "quilmark-certificates 1\ncert AAECAw==\nfuture-property x y\n";
    ASSERT_TRUE(CertStore::Open("MY")->Add(Cert(pki().peer)).ok());  // makes the folder
    WriteFileText(StoreFile("MY"), file);
    auto store = CertStore::Open("MY");
    ASSERT_TRUE(store.ok());
    // The undecodable entry is not listed, but opening still succeeds.
    EXPECT_TRUE(store->Certificates().empty());
    ASSERT_TRUE(store->Add(Cert(pki().userSign)).ok());
    std::string after = ReadFileText(StoreFile("MY"));
    // find returning 0 means the old text, unknown lines included, is still the start of the
    // rewritten file.
    EXPECT_EQ(0u, after.find(file)) << after;
    EXPECT_EQ(std::vector<Bytes>{pki().userSign.der}, Ders(*CertStore::Open("MY")));
}

// Runs `change` in a child process that may write at most `limit` octets per file.
bool ChangeWithFileSizeLimit(rlim_t limit, const std::function<bool()>& change) {
    // Runs in a forked child so the file-size limit never applies to the test process itself.
    pid_t pid = fork();
    if (pid == 0) {
        // With SIGXFSZ ignored, exceeding the limit makes the write fail with an error instead of
        // killing the child. setrlimit caps both the soft and hard limits.
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit leaves at once, without running the parent's exit handlers in the copy.
        _exit(change() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Success only if the child exited normally with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(CertStoreTest, FailedWriteLeavesTheStoreAsItWas) {
    auto store = CertStore::Open("MY");
    for (const PkiCert* c : {&pki().userSign, &pki().userExchange, &pki().peer}) {
        ASSERT_TRUE(store->Add(Cert(*c)).ok());
    }
    std::string before = ReadFileText(StoreFile("MY"));
    // Too small for the store with one more certificate: the write fails half way.
    bool changed = ChangeWithFileSizeLimit(
        before.size() + 100, [&] { return CertStore::Open("MY")->Add(Cert(pki().rsaRoot)).ok(); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(before, ReadFileText(StoreFile("MY")));
    auto reopened = CertStore::Open("MY");
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(3u, reopened->Certificates().size());
    // The same change without the limit goes through.
    EXPECT_TRUE(ChangeWithFileSizeLimit(
        RLIM_INFINITY, [&] { return CertStore::Open("MY")->Add(Cert(pki().rsaRoot)).ok(); }));
    EXPECT_EQ(4u, CertStore::Open("MY")->Certificates().size());
}

TEST_F(CertStoreTest, KilledWritesLeaveAReadableStore) {
    auto store = CertStore::Open("MY");
    std::vector<const PkiCert*> base = {&pki().userSign,    &pki().userExchange, &pki().userRevoked,
                                        &pki().userExpired, &pki().userOrphan,   &pki().sm2User};
    for (const PkiCert* c : base) ASSERT_TRUE(store->Add(Cert(*c)).ok());
    // A fixed seed gives the same sequence of kill moments on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            // Adds and removes two certificates as fast as it can until it is killed.
            for (;;) {
                auto child = CertStore::Open("MY");
                if (!child.ok()) _exit(2);
                (void)child->Add(Cert(pki().peer));
                (void)child->Add(Cert(pki().rsaRoot));
                (void)child->Remove(Cert(pki().peer));
                (void)child->Remove(Cert(pki().rsaRoot));
            }
        }
        // Killed at another random moment of its writing each round: this pause is the test.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // The writer only leaves its loop through _exit(2) when opening fails. Requiring a signal
        // ensures it was the kill that stopped it.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        auto after = CertStore::Open("MY");
        ASSERT_TRUE(after.ok()) << "round " << round;
        auto ders = Ders(*after);
        // Every base certificate survives each kill, and at most the two churned certificates are
        // extra.
        for (const PkiCert* c : base) {
            EXPECT_NE(ders.end(), std::find(ders.begin(), ders.end(), c->der)) << c->label;
        }
        EXPECT_LE(ders.size(), base.size() + 2);
    }
    // The store still takes changes afterwards, and the next change clears what killed
    // writes left behind.
    ASSERT_TRUE(CertStore::Open("MY")->Add(Cert(pki().peer)).ok());
    auto run =
        quilmark::testing::RunProgram({"ls", "-A", profile_.root() + "/certstore/stores/MY"});
    // After one successful change, the store folder holds only its certificates file: whatever
    // files the killed writes left there are gone.
    EXPECT_EQ("certificates\n", run.out);
}

}  // namespace
}  // namespace quilmark::platform::crypt
