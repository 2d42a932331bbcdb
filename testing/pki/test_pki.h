#pragma once
// A small PKI for tests, made in a given folder in about a second and installed into the
// current user's profile (point HOME / XDG_DATA_HOME at a fresh folder first, for example with
// ScopedProfile):
//
//   ROOT         rsaRoot, sm2Root                    + the RSA root's (empty) CRL
//   CA           rsaIntermediate (issued by rsaRoot) + its CRL revoking userRevoked
//   MY           userSign       RSA, key spec 2, "Microsoft Enhanced Cryptographic Provider v1.0"
//                userExchange   RSA, key spec 1, "Microsoft Enhanced RSA and AES ..." (type 24)
//                userRevoked    RSA, key spec 2, revoked by the CA's CRL
//                userExpired    RSA, key spec 2, validity ended a year ago
//                userOrphan     RSA, key spec 2, issuer (orphanIssuer) installed nowhere
//                sm2User        SM2, key spec 2, SM2 provider, signatureAlgorithm without
//                parameters sm2UserNull    SM2, key spec 2, SM2 provider, signatureAlgorithm with
//                NULL parameters
//   AddressBook  peer           RSA, no private key installed
//
// RSA users are issued by rsaIntermediate, SM2 users by sm2Root. Every certificate's PEM and
// private key file are in the folder, so tests can hand them to the openssl command line.

#include <cstdint>
#include <string>
#include <vector>

namespace quilmark::testing {

struct PkiCert {
    std::string label;         // the member's name, e.g. "userSign"
    std::string subject;       // subject in the CertNameToStr form, UTF-8
    std::string certPath;      // PEM certificate
    std::string keyPath;       // PEM private key (PKCS #8, unencrypted)
    std::vector<uint8_t> der;  // DER certificate
    std::string serialText;    // serial in the service's text form ("00AB CDEF ...")
    // Where Install puts it: the store, and for a certificate with a key its container,
    // provider, provider type and key specification (container "" when installed without key).
    std::string store;
    std::string container;
    std::string provider;
    uint32_t providerType = 0;
    uint32_t keySpec = 0;
};

class TestPki {
  public:
    // Generates the PKI into `folder` (created when missing).
    static TestPki Create(const std::string& folder);
    // Writes the PKI's files into `folder`; Load reads them back.
    static void Generate(const std::string& folder);
    static TestPki Load(const std::string& folder);
    // The PKI shared by the test programs of one build: made once in a folder below $TMPDIR
    // (else /tmp) named after the build and a six-hour period, so that its validity periods and
    // CRLs stay current; what such runs left more than twelve hours ago is removed. Tests must not
    // change its files.
    static const TestPki& Shared();

    // Installs the stores, CRLs and key containers into the current user's profile.
    void Install() const;

    // Every certificate of the PKI.
    std::vector<const PkiCert*> All() const;

    std::string folder;
    PkiCert rsaRoot, rsaIntermediate, orphanIssuer;
    PkiCert userSign, userExchange, userRevoked, userExpired, userOrphan, peer;
    PkiCert sm2Root, sm2User, sm2UserNull;
    std::string caCrlPath;    // DER CRL of rsaIntermediate revoking userRevoked (in CA)
    std::string rootCrlPath;  // DER CRL of rsaRoot, empty (in ROOT)
    // PKCS #12 files with certificate, key and chain (rsaIntermediate, rsaRoot / sm2Root).
    std::string userSignPfx, sm2UserPfx;
    std::string pfxPassword;  // of both PKCS #12 files; also in pfxPasswordPath
    std::string pfxPasswordPath;
    // A bundle of rsaRoot and rsaIntermediate in PEM, for `openssl ... -CAfile`.
    std::string rsaChainPath;
};

}  // namespace quilmark::testing
