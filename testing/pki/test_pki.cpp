/*
 * Builds a small test PKI with OpenSSL and makes it available to tests: an RSA root, an
 * intermediate and an unrelated issuer, RSA user certificates that are good, revoked, expired or
 * issued by that unrelated CA, a peer, and an SM2 root with two SM2 users. Generate writes each
 * one as PEM, DER and an unencrypted key file, plus CRLs, PFX files and a chain file; Load reads
 * the DER files back and records where each certificate belongs. Install then puts keys into key
 * containers and certificates and CRLs into the named stores. Shared gives one folder per build
 * and six-hour period, made once under a file lock and reused by concurrent test programs.
 */
#include "testing/pki/test_pki.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/known_folders.h"

namespace quilmark::testing {

namespace crypt = platform::crypt;

namespace {

using namespace quilmark::platform::crypt;

// The one password of both PFX files, also written to pfx-password.txt so tests can pass it either
// as text or as a file.
constexpr const char* kPfxPassword = "quilmark-test";

// All checks below throw std::runtime_error with this prefix; none of them returns an error value.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("test PKI: " + what);
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

crypt::EvpPkeyPtr NewRsaKey() {
    crypt::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
    Check(key != nullptr, "RSA key generation");
    return key;
}

crypt::EvpPkeyPtr NewSm2Key() {
    crypt::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    Check(key != nullptr, "SM2 key generation");
    return key;
}

struct Rdn {
    const char* field;
    const char* value;
};

// Entries are appended in the order given, each as its own RDN, so the caller's first entry
// becomes the first RDN.
crypt::X509NamePtr MakeName(std::initializer_list<Rdn> rdns) {
    crypt::X509NamePtr name(X509_NAME_new());
    for (const auto& rdn : rdns) {
        Check(X509_NAME_add_entry_by_txt(name.get(), rdn.field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(rdn.value), -1, -1,
                                         0) == 1,
              "name entry");
    }
    return name;
}

// Both certificates go into the context so that "hash" can read the subject key and "keyid:always"
// the issuer's key identifier; X509_add_ext adds a copy, so the extension made here is freed.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

void SignSm2(X509* cert, EVP_PKEY* key) {
    crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // X509_sign_ctx writes the algorithm into both signature fields, and the signature itself,
    // from this context.
    Check(crypt::InitSm2Digest(ctx.get(), key, true), "SM2 sign init");
    Check(X509_sign_ctx(cert, ctx.get()) > 0, "SM2 certificate signature");
}

// Writes NULL parameters into both signature algorithm fields and signs the certificate again.
void ResignSm2WithNullParameters(X509* cert, EVP_PKEY* key) {
    // OpenSSL hands out const views of the two algorithm fields; they are changed in place here.
    auto* inner = const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(cert));
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(&signature, &outer, cert);
    for (X509_ALGOR* algorithm : {inner, const_cast<X509_ALGOR*>(outer)}) {
        Check(X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_NULL, nullptr) == 1,
              "algorithm parameters");
    }
    // The to-be-signed part is encoded afresh so that the changed inner algorithm is what the new
    // signature covers.
    unsigned char* tbs = nullptr;
    int tbsSize = i2d_re_X509_tbs(cert, &tbs);
    Check(tbsSize > 0, "to-be-signed part");
    crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char der[128];
    size_t derSize = sizeof der;
    bool signedOk =
        crypt::InitSm2Digest(ctx.get(), key, true) &&
        EVP_DigestSign(ctx.get(), der, &derSize, tbs, static_cast<size_t>(tbsSize)) == 1;
    // Freed before the check so that a failed signature does not leak the encoding.
    OPENSSL_free(tbs);
    Check(signedOk, "SM2 signature");
    auto* bits = const_cast<ASN1_BIT_STRING*>(signature);
    Check(ASN1_BIT_STRING_set(bits, der, static_cast<int>(derSize)) == 1, "signature bits");
    // Setting BITS_LEFT with a count of zero keeps OpenSSL from deriving unused bits from trailing
    // zero bits of the signature when encoding.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
}

// Defaults: valid from one day ago for five years, not a CA, signature-only key usage, and no NULL
// parameters.
struct CertSpec {
    X509_NAME* subject;
    X509* issuer = nullptr;  // nullptr: self-signed
    EVP_PKEY* issuerKey = nullptr;
    EVP_PKEY* key = nullptr;
    long notBeforeDays = -1;
    long notAfterDays = 5 * 365;
    bool ca = false;
    const char* keyUsage = "critical,digitalSignature,nonRepudiation";
    bool highSerial = false;  // a serial whose first octet has the top bit (a leading zero)
    // Has an effect only when the signer is an SM2 key.
    bool nullParameters = false;
};

crypt::X509Ptr MakeCert(const CertSpec& spec) {
    crypt::X509Ptr cert(X509_new());
    Check(cert != nullptr, "certificate");
    // Version value 2 encodes X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    uint8_t serial[16];
    RAND_bytes(serial, sizeof serial);
    // Without highSerial the first octet lands in 0x10..0x7F (for example 0xA3 becomes 0x33), so
    // the 16-octet serial is positive and needs no leading zero; with it, 0x23 becomes 0xA3 and
    // the DER integer gains a zero octet.
    serial[0] = spec.highSerial ? (serial[0] | 0x80) : ((serial[0] & 0x7F) | 0x10);
    crypt::BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    std::time_t now = std::time(nullptr);
    // Both bounds are counted in days from the same `now`.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), spec.notBeforeDays, 0, &now);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), spec.notAfterDays, 0, &now);
    X509_set_subject_name(cert.get(), spec.subject);
    // A self-signed certificate is its own issuer: the issuer name is its own subject, and the
    // extensions read its own key.
    X509* issuer = spec.issuer != nullptr ? spec.issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    X509_set_pubkey(cert.get(), spec.key);
    AddExtension(cert.get(), issuer, NID_basic_constraints,
                 spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // A CA always gets keyCertSign and cRLSign; spec.keyUsage is used only for end entities.
    AddExtension(cert.get(), issuer, NID_key_usage,
                 spec.ca ? "critical,keyCertSign,cRLSign" : spec.keyUsage);
    AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    // Self-signed certificates get no authority key identifier.
    if (spec.issuer != nullptr) {
        AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    }
    // The signature algorithm follows the signer's key: SM2 keys go through SignSm2, any other key
    // is signed with SHA-256.
    EVP_PKEY* signer = spec.issuerKey != nullptr ? spec.issuerKey : spec.key;
    if (crypt::IsSm2Key(signer)) {
        SignSm2(cert.get(), signer);
        if (spec.nullParameters) ResignSm2WithNullParameters(cert.get(), signer);
    } else {
        Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "RSA certificate signature");
    }
    return cert;
}

void WriteFile(const std::string& path, const std::string& data) {
    // An existing file is truncated; mode 0600 is applied after the data is written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    Check(static_cast<bool>(out), "write file");
    chmod(path.c_str(), 0600);
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // The memory BIO keeps ownership of `data`; the text is copied out before the caller frees the
    // BIO.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string CertPem(X509* cert) {
    crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return BioText(bio.get());
}

std::vector<uint8_t> CertDer(X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    Check(n > 0, "certificate encoding");
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// A certificate with its private key; `cert` stays null until MakeCert fills it.
struct Made {
    crypt::X509Ptr cert;
    crypt::EvpPkeyPtr key;
};

// Each label gives three files: label.pem, label.key.pem holding the private key as unencrypted
// PEM, and label.der, which Load reads back.
void WriteCert(const std::string& folder, const std::string& label, const Made& made) {
    WriteFile(folder + "/" + label + ".pem", CertPem(made.cert.get()));
    crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), made.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    WriteFile(folder + "/" + label + ".key.pem", BioText(bio.get()));
    std::vector<uint8_t> der = CertDer(made.cert.get());
    WriteFile(folder + "/" + label + ".der", std::string(der.begin(), der.end()));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string rather than an error; Describe then fails when it
    // decodes the certificate.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Subject and serial text come from the DER file; the PEM paths are only recorded, not checked.
PkiCert Describe(const std::string& folder, const std::string& label) {
    PkiCert out;
    out.label = label;
    out.certPath = folder + "/" + label + ".pem";
    out.keyPath = folder + "/" + label + ".key.pem";
    std::string der = ReadText(folder + "/" + label + ".der");
    out.der.assign(der.begin(), der.end());
    auto cert = crypt::Certificate::FromDer(out.der);
    Check(cert.ok(), "certificate file");
    out.subject = crypt::NameToUtf8(X509_get_subject_name(cert->x509()));
    out.serialText = crypt::SerialText(cert->x509());
    return out;
}

// Without a provider only the store is set, and Install just adds the certificate. With one, the
// container name is the label behind a fixed prefix, and the key goes into that container.
void Place(PkiCert& cert, const char* store, std::string_view provider = {},
           uint32_t providerType = 0, uint32_t keySpec = 0) {
    cert.store = store;
    if (provider.empty()) return;
    cert.container = "QuilmarkTest-" + cert.label;
    cert.provider = provider;
    cert.providerType = providerType;
    cert.keySpec = keySpec;
}

std::string MakeCrl(const Made& issuer, const std::vector<const Made*>& revoked) {
    // Version value 1 makes a v2 CRL.
    crypt::OpenSslPtr<X509_CRL, X509_CRL_free> crl(X509_CRL_new());
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.cert.get()));
    std::time_t now = std::time(nullptr);
    // lastUpdate is an hour before now and nextUpdate thirty days after; each entry's revocation
    // date is lastUpdate.
    crypt::OpenSslPtr<ASN1_TIME, ASN1_TIME_free> last(X509_time_adj_ex(nullptr, 0, -3600, &now));
    OpenSslPtr<ASN1_TIME, ASN1_TIME_free> next(X509_time_adj_ex(nullptr, 30, 0, &now));
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    X509_CRL_set1_nextUpdate(crl.get(), next.get());
    for (const Made* made : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(made->cert.get()));
        X509_REVOKED_set_revocationDate(entry, last.get());
        X509_CRL_add0_revoked(crl.get(), entry);
    }
    // Sorted by serial before signing, so that the signed encoding carries the sorted order.
    X509_CRL_sort(crl.get());
    Check(X509_CRL_sign(crl.get(), issuer.key.get(), EVP_sha256()) > 0, "CRL signature");
    unsigned char* der = nullptr;
    int n = i2d_X509_CRL(crl.get(), &der);
    Check(n > 0, "CRL encoding");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

void WritePfx(const std::string& path, const std::string& password, const Made& user,
              std::initializer_list<const Made*> chain) {
    crypt::X509StackPtr cas(sk_X509_new_null());
    for (const Made* made : chain) {
        X509_up_ref(made->cert.get());
        sk_X509_push(cas.get(), made->cert.get());
    }
    // The zeros select OpenSSL's default key and certificate encryption, iteration counts and key
    // type.
    crypt::OpenSslPtr<PKCS12, PKCS12_free> pfx(PKCS12_create(password.c_str(), "quilmark test",
                                                             user.key.get(), user.cert.get(),
                                                             cas.get(), 0, 0, 0, 0, 0));
    Check(pfx != nullptr, "PKCS #12");
    crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(bio.get(), pfx.get());
    WriteFile(path, BioText(bio.get()));
}

crypt::EvpPkeyPtr ReadKey(const std::string& path) {
    // The key file is read as unencrypted PEM; no password callback is given.
    crypt::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    Check(bio != nullptr, "key file");
    crypt::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "key file contents");
    return key;
}

// Six hours in seconds: 21600.
constexpr std::time_t kSharedLifetime = 6 * 3600;

// The folder shared by the runs of one test program build (its path and modification time name
// the build, so a rebuilt program makes new material) during one six-hour period, so that
// validity periods and CRLs stay current.
std::string SharedPrefix() {
    const char* tmp = std::getenv("TMPDIR");
    std::error_code error;
    // Errors are ignored here: an unreadable link or time still yields a stamp, only a less
    // specific one.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    auto built = std::filesystem::last_write_time(program, error);
    std::string stamp = program.string() + " " + std::to_string(built.time_since_epoch().count());
    uint32_t hash = 2166136261u;
    // A 32-bit FNV-1a hash over the program path and build time, so each rebuild gives a new
    // folder name.
    for (char c : stamp) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    char name[64];
    std::snprintf(name, sizeof name, "/quilmark-test-pki-%u-%08x-", static_cast<unsigned>(getuid()),
                  hash);
    // The prefix ends in '-' so that Shared can append the period number and "lock".
    return std::string(tmp && *tmp ? tmp : "/tmp") + name;
}

// Removes what shared PKIs of this user (of any build) left more than twelve hours ago, when no
// test run still uses them.
void RemoveOldSharedFolders(const std::string& prefix) {
    std::filesystem::path parent = std::filesystem::path(prefix).parent_path();
    char ownPrefix[64];
    std::snprintf(ownPrefix, sizeof ownPrefix, "quilmark-test-pki-%u-",
                  static_cast<unsigned>(getuid()));
    // A folder's age is its own modification time; folders older than twelve hours are removed
    // whole.
    auto limit = std::filesystem::file_time_type::clock::now() - std::chrono::hours(12);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        std::error_code ignored;
        // Only folders of this user id are touched, whatever build hash follows.
        if (!entry.path().filename().string().starts_with(ownPrefix)) continue;
        if (std::filesystem::last_write_time(entry.path(), ignored) < limit) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

void TestPki::Generate(const std::string& folder) {
    // The folder is made with mode 0700 before any file goes into it.
    Check(platform::MakeFolders(folder, 0700), "folder");

    // A self-signed RSA root valid for twenty years; the intermediate below is signed by it and
    // valid for ten.
    Made root{nullptr, NewRsaKey()};
    auto rootName = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"CN", "Orvex Test RSA Root"}});
    root.cert = MakeCert(
        {.subject = rootName.get(), .key = root.key.get(), .notAfterDays = 20 * 365, .ca = true});

    Made intermediate{nullptr, NewRsaKey()};
    auto caName = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"CN", "Orvex Test RSA CA"}});
    intermediate.cert = MakeCert({.subject = caName.get(),
                                  .issuer = root.cert.get(),
                                  .issuerKey = root.key.get(),
                                  .key = intermediate.key.get(),
                                  .notAfterDays = 10 * 365,
                                  .ca = true});

    // A self-signed CA that Load places in no store, so userOrphan is issued by a certificate that
    // Install never adds.
    Made orphanIssuer{nullptr, NewRsaKey()};
    auto orphanName = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"CN", "Orvex Test Missing CA"}});
    orphanIssuer.cert =
        MakeCert({.subject = orphanName.get(), .key = orphanIssuer.key.get(), .ca = true});

    // `name` lives only inside the lambda; MakeCert sets the subject name from it before it is
    // freed.
    auto user = [&](const char* cn, const Made& issuer, CertSpec spec) {
        Made made{nullptr, NewRsaKey()};
        auto name = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"OU", "Users"}, {"CN", cn}});
        spec.subject = name.get();
        spec.issuer = issuer.cert.get();
        spec.issuerKey = issuer.key.get();
        spec.key = made.key.get();
        made.cert = MakeCert(spec);
        return made;
    };
    const char* kExchangeUsage = "critical,digitalSignature,keyEncipherment,dataEncipherment";
    // userSign has a serial with the top bit set, so its DER serial has a leading zero octet.
    Made userSign = user("User Sign", intermediate, {.subject = nullptr, .highSerial = true});
    Made userExchange =
        user("User Exchange", intermediate, {.subject = nullptr, .keyUsage = kExchangeUsage});
    Made userRevoked = user("User Revoked", intermediate, {.subject = nullptr});
    // Valid from 730 to 365 days before now, so it is already expired.
    Made userExpired = user("User Expired", intermediate,
                            {.subject = nullptr, .notBeforeDays = -730, .notAfterDays = -365});
    Made userOrphan = user("User Orphan", orphanIssuer, {.subject = nullptr});
    Made peer = user("Peer Public", intermediate, {.subject = nullptr, .keyUsage = kExchangeUsage});

    Made sm2Root{nullptr, NewSm2Key()};
    auto sm2RootName = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"CN", "Orvex Test SM2 Root"}});
    sm2Root.cert = MakeCert({.subject = sm2RootName.get(),
                             .key = sm2Root.key.get(),
                             .notAfterDays = 20 * 365,
                             .ca = true});
    // SM2 users are signed by the SM2 root with SM2; the second one carries explicit NULL
    // algorithm parameters.
    auto sm2 = [&](const char* cn, bool nullParameters) {
        Made made{nullptr, NewSm2Key()};
        auto name = MakeName({{"C", "CN"}, {"O", "Orvex Test"}, {"OU", "SM2 Users"}, {"CN", cn}});
        made.cert = MakeCert({.subject = name.get(),
                              .issuer = sm2Root.cert.get(),
                              .issuerKey = sm2Root.key.get(),
                              .key = made.key.get(),
                              .nullParameters = nullParameters});
        return made;
    };
    Made sm2User = sm2("SM2 User", false);
    Made sm2UserNull = sm2("SM2 User Null Parameters", true);

    WriteCert(folder, "rsaRoot", root);
    WriteCert(folder, "rsaIntermediate", intermediate);
    WriteCert(folder, "orphanIssuer", orphanIssuer);
    WriteCert(folder, "userSign", userSign);
    WriteCert(folder, "userExchange", userExchange);
    WriteCert(folder, "userRevoked", userRevoked);
    WriteCert(folder, "userExpired", userExpired);
    WriteCert(folder, "userOrphan", userOrphan);
    WriteCert(folder, "peer", peer);
    WriteCert(folder, "sm2Root", sm2Root);
    WriteCert(folder, "sm2User", sm2User);
    WriteCert(folder, "sm2UserNull", sm2UserNull);
    // The intermediate's CRL lists only userRevoked; the root's CRL is empty.
    WriteFile(folder + "/rsaIntermediate.crl", MakeCrl(intermediate, {&userRevoked}));
    WriteFile(folder + "/rsaRoot.crl", MakeCrl(root, {}));
    WriteFile(folder + "/pfx-password.txt", std::string(kPfxPassword) + "\n");
    // Each PFX holds the user's key and certificate plus its issuing chain.
    WritePfx(folder + "/userSign.p12", kPfxPassword, userSign, {&intermediate, &root});
    WritePfx(folder + "/sm2User.p12", kPfxPassword, sm2User, {&sm2Root});
    // Root first, then intermediate.
    WriteFile(folder + "/rsaChain.pem",
              CertPem(root.cert.get()) + CertPem(intermediate.cert.get()));
}

// Load only reads the DER files and records paths; any missing or bad DER file throws from
// Describe.
TestPki TestPki::Load(const std::string& folder) {
    TestPki pki;
    pki.folder = folder;
    pki.rsaRoot = Describe(folder, "rsaRoot");
    pki.rsaIntermediate = Describe(folder, "rsaIntermediate");
    pki.orphanIssuer = Describe(folder, "orphanIssuer");
    pki.userSign = Describe(folder, "userSign");
    pki.userExchange = Describe(folder, "userExchange");
    pki.userRevoked = Describe(folder, "userRevoked");
    pki.userExpired = Describe(folder, "userExpired");
    pki.userOrphan = Describe(folder, "userOrphan");
    pki.peer = Describe(folder, "peer");
    pki.sm2Root = Describe(folder, "sm2Root");
    pki.sm2User = Describe(folder, "sm2User");
    pki.sm2UserNull = Describe(folder, "sm2UserNull");

    // ROOT takes both roots and CA the intermediate. MY takes the user certificates, each with a
    // container, provider, type and key spec, and AddressBook takes the peer; orphanIssuer gets no
    // store.
    Place(pki.rsaRoot, "ROOT");
    Place(pki.sm2Root, "ROOT");
    Place(pki.rsaIntermediate, "CA");
    Place(pki.userSign, "MY", crypt::kEnhancedProvider, crypt::kProvRsaFull, crypt::kAtSignature);
    Place(pki.userExchange, "MY", crypt::kAesProvider, crypt::kProvRsaAes, crypt::kAtKeyExchange);
    Place(pki.userRevoked, "MY", crypt::kEnhancedProvider, crypt::kProvRsaFull,
          crypt::kAtSignature);
    Place(pki.userExpired, "MY", kEnhancedProvider, kProvRsaFull, kAtSignature);
    Place(pki.userOrphan, "MY", kEnhancedProvider, kProvRsaFull, kAtSignature);
    Place(pki.sm2User, "MY", crypt::kSm2Provider, kProvRsaFull, kAtSignature);
    Place(pki.sm2UserNull, "MY", crypt::kSm2Provider, kProvRsaFull, kAtSignature);
    Place(pki.peer, "AddressBook");

    pki.caCrlPath = folder + "/rsaIntermediate.crl";
    pki.rootCrlPath = folder + "/rsaRoot.crl";
    pki.pfxPassword = kPfxPassword;
    pki.pfxPasswordPath = folder + "/pfx-password.txt";
    pki.userSignPfx = folder + "/userSign.p12";
    pki.sm2UserPfx = folder + "/sm2User.p12";
    pki.rsaChainPath = folder + "/rsaChain.pem";
    return pki;
}

TestPki TestPki::Create(const std::string& folder) {
    Generate(folder);
    return Load(folder);
}

const TestPki& TestPki::Shared() {
    static const TestPki pki = [] {
        // Test programs run one test each and several at once: the first one makes the PKI,
        // the others wait for it and read it.
        std::string prefix = SharedPrefix();
        // Periods are six-hour blocks counted from the epoch: at time 21600 × 3 + 5 the period is
        // 3.
        long period = static_cast<long>(std::time(nullptr) / kSharedLifetime);
        std::string folder = prefix + std::to_string(period);
        // The lock file is shared by all runs of this build across periods; it is held until Load
        // below has finished.
        crypt::FileLock lock(prefix + "lock");
        Check(lock.locked(), "lock of the shared folder");
        // The complete marker is written last, so a folder without it comes from an interrupted or
        // failed run and is removed before generating again.
        if (!platform::FileExists(folder + "/complete")) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            Generate(folder);
            WriteFile(folder + "/complete", "");
            // Cleanup runs only in the process that generated the PKI.
            RemoveOldSharedFolders(prefix);
        }
        return Load(folder);
    }();
    return pki;
}

// All twelve certificates, in a fixed order.
std::vector<const PkiCert*> TestPki::All() const {
    return {&rsaRoot,     &rsaIntermediate, &orphanIssuer, &userSign, &userExchange, &userRevoked,
            &userExpired, &userOrphan,      &peer,         &sm2Root,  &sm2User,      &sm2UserNull};
}

void TestPki::Install() const {
    for (const PkiCert* pkiCert : All()) {
        // Certificates without a store, here orphanIssuer, are not installed.
        if (pkiCert->store.empty()) continue;
        auto cert = crypt::Certificate::FromDer(pkiCert->der);
        Check(cert.ok(), "certificate decoding");
        if (!pkiCert->container.empty()) {
            const crypt::ProviderInfo* provider =
                crypt::FindProvider(pkiCert->provider, pkiCert->providerType);
            Check(provider != nullptr, "provider");
            // An existing container is reused rather than created again.
            auto container = crypt::KeyContainer::Open(provider->family, pkiCert->container);
            if (!container.ok())
                container = crypt::KeyContainer::Create(provider->family, pkiCert->container);
            Check(container.ok(), "key container");
            Check(container->StoreKey(pkiCert->keySpec, ReadKey(pkiCert->keyPath).get()).ok(),
                  "key storage");
            // The certificate is bound to the container's key before it is added, so it goes into
            // the store with that binding.
            cert->set_keyProvInfo(crypt::KeyProvInfo{pkiCert->container, pkiCert->provider,
                                                     pkiCert->providerType, pkiCert->keySpec});
        }
        auto store = crypt::CertStore::Open(pkiCert->store);
        Check(store.ok() && store->Add(*cert).ok(), "store");
    }
    // CRL files hold raw DER.
    auto addCrl = [](const char* storeName, const std::string& path) {
        std::string der = ReadText(path);
        auto store = crypt::CertStore::Open(storeName);
        Check(store.ok() &&
                  store->AddCrl(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()))
                      .ok(),
              "CRL");
    };
    // The intermediate's CRL goes to CA and the root's to ROOT, beside their issuers.
    addCrl("CA", caCrlPath);
    addCrl("ROOT", rootCrlPath);
}

}  // namespace quilmark::testing
