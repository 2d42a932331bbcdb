// The chain engine over the test PKI: the status bits the service tests and the ones it ignores.

#include "service/platform/crypt/cert_chain.h"

#include <gtest/gtest.h>

#include "service/platform/crypt/cert_text.h"
#include "testing/pki/test_pki.h"
#include "testing/scoped_profile.h"

namespace quilmark::platform::crypt {
namespace {

using testing::PkiCert;
using testing::TestPki;

// These bits count as chain failures; other bits, such as kIsUntrustedRoot or
// kRevocationStatusUnknown, may be set without making a failure.
constexpr uint32_t kFailureBits = trust::kIsNotSignatureValid | trust::kIsNotTimeValid |
                                  trust::kIsRevoked | trust::kIsPartialChain;

class CertChainTest : public ::testing::Test {
  protected:
    // profile_ is constructed with the fixture, so it already exists when SetUp installs the PKI.
    void SetUp() override { TestPki::Shared().Install(); }

    // FromDer's result is dereferenced without a check, so fixture DER must parse.
    static Certificate Cert(const PkiCert& pkiCert) { return *Certificate::FromDer(pkiCert.der); }

    // Builds the chain with system roots off, so only the installed test PKI decides the status.
    // If building fails, the test is marked failed and ~0u is returned, which cannot match any
    // exact expected value.
    static uint32_t Status(const Certificate& cert) {
        auto chain = GetCertificateChain(cert, {.systemRoots = false});
        EXPECT_TRUE(chain.ok());
        return chain.ok() ? chain->errorStatus : ~0u;
    }

    quilmark::testing::ScopedProfile profile_;
};

TEST_F(CertChainTest, ReportsTheStatusOfEachFixtureCertificate) {
    const TestPki& pki = TestPki::Shared();
    struct Case {
        const PkiCert& cert;
        uint32_t failures;  // the failure bits expected, exactly
    } cases[] = {
        {pki.userSign, 0},
        {pki.userExchange, 0},
        {pki.peer, 0},
        {pki.rsaIntermediate, 0},
        {pki.userRevoked, trust::kIsRevoked},
        {pki.userExpired, trust::kIsNotTimeValid},
        {pki.userOrphan, trust::kIsPartialChain},
        {pki.sm2User, 0},
        {pki.sm2UserNull, 0},
    };
    for (const auto& c : cases) {
        // The mask drops non-failure bits, so the orphan's kRevocationStatusUnknown does not spoil
        // its comparison.
        EXPECT_EQ(c.failures, Status(Cert(c.cert)) & kFailureBits) << c.cert.label;
    }
    // Every certificate of a good chain has a CRL: nothing at all is reported.
    EXPECT_EQ(0u, Status(Cert(pki.userSign)));
    // The orphan's revocation cannot be known: reported, but not as a failure.
    EXPECT_NE(0u, Status(Cert(pki.userOrphan)) & trust::kRevocationStatusUnknown);
}

TEST_F(CertChainTest, ListsTheChainFromCertificateToRoot) {
    const TestPki& pki = TestPki::Shared();
    auto chain = GetCertificateChain(Cert(pki.userSign), {.systemRoots = false});
    ASSERT_TRUE(chain.ok());
    // Three entries in order: the leaf, its intermediate, then the root.
    ASSERT_EQ(3u, chain->certificates.size());
    EXPECT_EQ(pki.userSign.der, chain->certificates[0].der());
    EXPECT_EQ(pki.rsaIntermediate.der, chain->certificates[1].der());
    EXPECT_EQ(pki.rsaRoot.der, chain->certificates[2].der());
}

TEST_F(CertChainTest, RootOutsideRootStoreIsUntrustedButNoFailure) {
    const TestPki& pki = TestPki::Shared();
    auto root = CertStore::Open("root");
    ASSERT_TRUE(root.ok());
    // The root is moved from the root store into the CA store; the test expects it to be still
    // found for the chain, but no longer trusted.
    ASSERT_TRUE(root->Remove(Cert(pki.rsaRoot)).ok());
    auto ca = CertStore::Open("CA");
    ASSERT_TRUE(ca->Add(Cert(pki.rsaRoot)).ok());
    uint32_t status = Status(Cert(pki.userSign));
    EXPECT_NE(0u, status & trust::kIsUntrustedRoot);
    EXPECT_EQ(0u, status & kFailureBits);
}

TEST_F(CertChainTest, BrokenSignatureIsReported) {
    const TestPki& pki = TestPki::Shared();
    // The test works on a copy, so the shared fixture's DER stays intact.
    std::vector<uint8_t> der = pki.userSign.der;
    der[der.size() - 5] ^= 0x01;  // inside the signature value
    auto cert = Certificate::FromDer(der);
    // The altered certificate still parses; only its signature check must fail.
    ASSERT_TRUE(cert.ok());
    EXPECT_NE(0u, Status(*cert) & trust::kIsNotSignatureValid);
}

TEST_F(CertChainTest, ChecksAtAGivenTime) {
    const TestPki& pki = TestPki::Shared();
    // 10 * 365 * 24 * 3600 = 315360000 seconds ahead; the test expects userSign to have expired by
    // then.
    std::time_t inTenYears = std::time(nullptr) + 10L * 365 * 24 * 3600;
    auto later =
        GetCertificateChain(Cert(pki.userSign), {.systemRoots = false, .time = inTenYears});
    ASSERT_TRUE(later.ok());
    EXPECT_NE(0u, later->errorStatus & trust::kIsNotTimeValid);
}

// This is a plain TEST with no store install; VerifyTimeValidity reads only the certificate and
// the time it is given.
TEST(TimeValidityTest, PlacesATimeBeforeInsideOrAfterTheValidityPeriod) {
    const TestPki& pki = TestPki::Shared();
    auto user = *Certificate::FromDer(pki.userSign.der);
    auto expired = *Certificate::FromDer(pki.userExpired.der);
    std::time_t now = std::time(nullptr), day = 24 * 3600;
    struct Case {
        const Certificate& cert;
        std::optional<std::time_t> time;
        // -1 before the validity period, 0 inside it, 1 after it; nullopt checks against now.
        int expected;
    } cases[] = {
        {user, std::nullopt, 0},    {user, now - 3 * day, -1},     {user, now + 6 * 365 * day, 1},
        {expired, std::nullopt, 1}, {expired, now - 500 * day, 0},
    };
    for (const auto& c : cases) {
        // The failure message shows the time checked, or 0 when none was given.
        EXPECT_EQ(c.expected, VerifyTimeValidity(c.cert, c.time)) << c.time.value_or(0);
    }
}

}  // namespace
}  // namespace quilmark::platform::crypt
