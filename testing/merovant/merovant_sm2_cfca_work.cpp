/*
 * Keeps SM2 enrolment keys in key containers run by kSm2Containers, plus one PEM temporary
 * encryption key pair per container in a folder of the library state. NewContainerRequest and
 * NewRequest store a fresh signing key, build its PKCS #10 request and write a new temporary key
 * pair. ImportEncryptionCertificate later opens the SM2EnvelopedKey: the temporary pair, or else
 * the signing key, unwraps the SM4 key, which unwraps the private scalar. It stores the result as
 * the exchange key and deletes the temporary file. Both imports require the certificate's key to
 * equal the container's key, then Bind adds it to MY with its container and provider.
 */
#include "testing/merovant/merovant_sm2_cfca_work.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>

#include "service/common/secret_octets.h"
#include "service/der/der_reader.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/name_encoding.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"
#include "service/platform/known_folders.h"
#include "testing/merovant/merovant_support.h"
#include "testing/merovant/merovant_work.h"

namespace merovant::work::cfca {

namespace {

using quilmark::platform::crypt::Bytes;
using quilmark::platform::crypt::Certificate;
using quilmark::platform::crypt::CertStore;
using quilmark::platform::crypt::EvpPkeyPtr;
using quilmark::platform::crypt::kAtKeyExchange;
using quilmark::platform::crypt::kAtSignature;
using quilmark::platform::crypt::KeyContainer;
using quilmark::platform::crypt::KeyFamily;

using BignumPtr = quilmark::platform::crypt::BignumPtr;
using BnCtxPtr = quilmark::platform::crypt::OpenSslPtr<BN_CTX, BN_CTX_free>;
using CipherCtxPtr = quilmark::platform::crypt::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EcGroupPtr = quilmark::platform::crypt::OpenSslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = quilmark::platform::crypt::OpenSslPtr<EC_POINT, EC_POINT_free>;
using ParamBldPtr = quilmark::platform::crypt::OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = quilmark::platform::crypt::OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using X509ReqPtr = quilmark::platform::crypt::OpenSslPtr<X509_REQ, X509_REQ_free>;

// 1.2.156.10197.1.104.1, SM4 in ECB mode.
constexpr int kSm4EcbArcs[] = {1, 2, 156, 10197, 1, 104, 1};
// Sizes the envelope checks use: a 16-octet SM4 key, a 32-octet SM2 scalar and a 65-octet
// uncompressed point (one 04 octet, then 32 octets each of X and Y).
constexpr size_t kSm4KeySize = 16;
constexpr size_t kScalarSize = 32;
constexpr size_t kPointSize = 65;

// Each failure here becomes a LibraryError whose text the export frame keeps for getEnrollError.
[[noreturn]] void Fail(const std::string& text) {
    throw LibraryError(text);
}

using quilmark::SecretOctets;

// ---- The family's own state ----

constexpr ContainerFamily kSm2Containers{KeyFamily::kSm2, "sm2_cfca_state", "SM2", "SM2 container"};

// An empty stored provider means kSm2Provider; a stored name that ProviderNamed does not know
// fails instead of falling back to that default.
const quilmark::platform::crypt::ProviderInfo& CurrentProvider() {
    LibraryState state = kSm2Containers.State();
    const auto* provider =
        ProviderNamed(KeyFamily::kSm2, state.provider.empty()
                                           ? std::string(quilmark::platform::crypt::kSm2Provider)
                                           : state.provider);
    if (provider == nullptr) Fail("the selected SM2 provider is unknown");
    return *provider;
}

// Opening an existing container, and failing for an unknown one, is left to kSm2Containers.Use.
KeyContainer UseContainer(const std::string& name) {
    return kSm2Containers.Use(name);
}

// ---- SM2 keys ----

const EC_GROUP* Sm2Group() {
    // Built once on first use; if the curve cannot be made, the static stays empty and every later
    // call fails too.
    static const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    if (!group) Fail("the SM2 curve is not available");
    return group.get();
}

EvpPkeyPtr NewSm2Key() {
    // EVP_PKEY_Q_keygen with "SM2" makes a fresh key pair on the SM2 curve.
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    if (!key) Fail("SM2 key generation failed");
    return key;
}

// 04 || X || Y of an SM2 key; nullopt for a key that is not an SM2 key.
std::optional<Bytes> PublicPoint(const EVP_PKEY* key) {
    // A non-SM2 key gives nullopt, so SameSm2Key reports it as a mismatch rather than comparing
    // foreign points.
    if (!quilmark::platform::crypt::IsSm2Key(key)) return std::nullopt;
    BIGNUM* rawX = nullptr;
    BIGNUM* rawY = nullptr;
    bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &rawX) == 1 &&
                EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &rawY) == 1;
    // Both pointers are wrapped before the result is checked, so a Y read failing after X
    // succeeded still frees X.
    BignumPtr x(rawX), y(rawY);
    if (!read) return std::nullopt;
    Bytes point(kPointSize);
    point[0] = 0x04;
    // BN_bn2binpad pads on the left to 32 octets: an X of 31 octets lands in point[2..32] behind a
    // zero point[1]; a coordinate too long for 32 octets returns -1 and gives nullopt.
    if (BN_bn2binpad(x.get(), point.data() + 1, 32) != 32 ||
        BN_bn2binpad(y.get(), point.data() + 33, 32) != 32) {
        return std::nullopt;
    }
    return point;
}

bool SameSm2Key(const EVP_PKEY* a, const EVP_PKEY* b) {
    // Two keys match only when both yield a point and the 65 octets agree.
    auto pointA = PublicPoint(a), pointB = PublicPoint(b);
    return pointA && pointB && *pointA == *pointB;
}

// The key pair of a private scalar (most significant octet first); the scalar must lie in
// 1 to n - 2, as GB/T 32918 asks of a private key.
EvpPkeyPtr KeyFromScalar(std::span<const uint8_t> scalar) {
    // Turns a raw scalar into a full EVP_PKEY: checks its range, derives the public point and
    // builds the key from parameters.
    const EC_GROUP* group = Sm2Group();
    BnCtxPtr bn(BN_CTX_new());
    BignumPtr d(BN_secure_new());
    BignumPtr limit(BN_dup(EC_GROUP_get0_order(group)));
    if (!bn || !d || !limit ||
        BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr ||
        BN_sub_word(limit.get(), 1) != 1) {
        Fail("cannot read the private key");
    }
    // With limit = n - 1, d = 0 and d = n - 1 are refused and d = 1 or n - 2 pass, giving the
    // range 1 to n - 2.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), limit.get()) >= 0) {
        Fail("the encrypted private key holds no valid SM2 private key");
    }
    EcPointPtr pub(EC_POINT_new(group));
    Bytes point(kPointSize);
    // The public point is d·G; it must encode to exactly 65 uncompressed octets.
    if (!pub || EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_point2oct(group, pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(),
                           point.size(), bn.get()) != point.size()) {
        Fail("cannot compute the public key");
    }
    ParamBldPtr build(OSSL_PARAM_BLD_new());
    // The key is assembled from group name, public point and private scalar, and EVP_PKEY_KEYPAIR
    // makes fromdata take both halves.
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1) {
        Fail("cannot build the private key");
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    quilmark::platform::crypt::EvpPkeyCtxPtr ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        Fail("cannot build the private key");
    }
    // The raw key from EVP_PKEY_fromdata is handed to the owning pointer.
    return EvpPkeyPtr(key);
}

// The DER SubjectPublicKeyInfo of the key, as Base64.
std::string PublicKeyInfo(EVP_PKEY* key) {
    auto der = quilmark::platform::crypt::ToDer(i2d_PUBKEY, key);
    if (!der) Fail("cannot encode the public key");
    return ToBase64(*der);
}

// Builds a PKCS #10 request with version value 0, the given subject and key, self-signed with the
// same key.
std::string Sm2Request(EVP_PKEY* key, const X509_NAME* subject) {
    X509ReqPtr request(X509_REQ_new());
    quilmark::platform::crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    // X509_REQ_sign_ctx returns the signature length on success, hence the <= 0 test rather than
    // != 1.
    if (!request || !ctx || X509_REQ_set_version(request.get(), 0) != 1 ||
        X509_REQ_set_subject_name(request.get(), subject) != 1 ||
        X509_REQ_set_pubkey(request.get(), key) != 1 ||
        !quilmark::platform::crypt::InitSm2Digest(ctx.get(), key, true) ||
        X509_REQ_sign_ctx(request.get(), ctx.get()) <= 0) {
        Fail("cannot build the PKCS #10 request");
    }
    auto der = quilmark::platform::crypt::ToDer(i2d_X509_REQ, request.get());
    if (!der) Fail("cannot encode the PKCS #10 request");
    return ToBase64(*der);
}

EvpPkeyPtr ContainerKey(const KeyContainer& container, uint32_t keySpec) {
    // Any keySpec other than kAtSignature is called the encryption key in the failure text.
    auto key = container.LoadKey(keySpec);
    if (!key.ok()) {
        Fail("SM2 container " + container.name() + " holds no " +
             (keySpec == kAtSignature ? "signing" : "encryption") + " key");
    }
    return quilmark::platform::crypt::AsSm2Key(std::move(key).value());
}

// ---- Temporary encryption key pairs ----

std::string TemporaryKeyPath(const std::string& container) {
    // The folder is created with mode 0700 on each call; the file name is the container's name
    // passed through EncodeName with ".pem" added, one file per container.
    std::string folder = LibraryState::Folder() + "/sm2_cfca_encryption";
    if (!quilmark::platform::MakeFolders(folder, 0700)) Fail("cannot create " + folder);
    return folder + "/" + quilmark::platform::crypt::EncodeName(container) + ".pem";
}

// A new temporary key pair for the container, in place of any former one; its public key.
std::string NewTemporaryKey(const std::string& container) {
    // The private key is written as unencrypted PEM into memory, then the file is replaced
    // atomically with mode 0600, so an earlier pair is overwritten whole.
    EvpPkeyPtr key = NewSm2Key();
    quilmark::platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        Fail("cannot keep the encryption key pair");
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    SecretOctets pem(Bytes(data, data + length));
    if (!quilmark::platform::crypt::WriteFileAtomically(TemporaryKeyPath(container), pem.octets,
                                                        0600)) {
        Fail("cannot keep the encryption key pair");
    }
    // Only the public half leaves the library, as the Base64 SubjectPublicKeyInfo returned to the
    // caller.
    return PublicKeyInfo(key.get());
}

std::optional<EvpPkeyPtr> LoadTemporaryKey(const std::string& container) {
    auto pem = quilmark::platform::crypt::ReadWholeFile(TemporaryKeyPath(container));
    // A missing file and a file that does not parse as a PEM private key both give nullopt, which
    // makes OpenEnvelopedKey fall back to the signing key.
    if (!pem) return std::nullopt;
    SecretOctets octets(std::move(*pem));
    quilmark::platform::crypt::BioPtr bio(
        BIO_new_mem_buf(octets.octets.data(), static_cast<int>(octets.octets.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return std::nullopt;
    return quilmark::platform::crypt::AsSm2Key(std::move(key));
}

void ForgetTemporaryKey(const std::string& container) {
    // The unlink result is ignored, so forgetting a container without a temporary file is not an
    // error.
    unlink(TemporaryKeyPath(container).c_str());
}

// ---- The SM2EnvelopedKey ----

struct EnvelopedKey {
    // The spans point into the DER buffer ReadEnvelopedKey was given, so that buffer must outlive
    // the parts.
    std::span<const uint8_t> symmetricCipher;  // the SM2Cipher DER
    std::span<const uint8_t> publicPoint;
    std::span<const uint8_t> encryptedScalar;
};

// Expects SEQUENCE { SEQUENCE { OID, optional NULL }, SM2Cipher SEQUENCE, BIT STRING point, BIT
// STRING encrypted scalar } with nothing after it; GetElement keeps the cipher's own header for
// EVP_PKEY_decrypt.
EnvelopedKey ReadEnvelopedKey(std::span<const uint8_t> der) {
    using namespace quilmark::der;
    const char* const kMalformed = "the encrypted private key is not an SM2EnvelopedKey";
    DerReader input(der), envelope, algorithm;
    EnvelopedKey parts;
    std::vector<int> arcs;
    int unusedPoint = 0, unusedScalar = 0;
    if (!input.GetAsn1(kSequence, envelope) || !input.empty() ||
        !envelope.GetAsn1(kSequence, algorithm) || !algorithm.GetOid(arcs) ||
        !algorithm.SkipOptionalAsn1(kNull) || !algorithm.empty() ||
        !envelope.GetElement(kSequence, parts.symmetricCipher) ||
        !envelope.GetBitString(parts.publicPoint, unusedPoint) ||
        !envelope.GetBitString(parts.encryptedScalar, unusedScalar) || !envelope.empty() ||
        unusedPoint != 0 || unusedScalar != 0) {
        Fail(kMalformed);
    }
    // The two-range std::equal also compares lengths, so an OID that only starts with the SM4-ECB
    // arcs is refused.
    if (!std::equal(arcs.begin(), arcs.end(), std::begin(kSm4EcbArcs), std::end(kSm4EcbArcs))) {
        Fail("the private key is not encrypted with SM4-ECB");
    }
    // The point must be 65 octets beginning with 04, and the encrypted scalar exactly 32 octets,
    // two SM4 blocks.
    if (parts.publicPoint.size() != kPointSize || parts.publicPoint[0] != 0x04) {
        Fail("the public key of the encrypted private key is not an uncompressed SM2 point");
    }
    if (parts.encryptedScalar.size() != kScalarSize) {
        Fail("the encrypted private key does not have 32 octets");
    }
    return parts;
}

// First call asks for the output size, second writes it; the buffer is then cut to the length
// actually produced.
SecretOctets Sm2Decrypt(EVP_PKEY* key, std::span<const uint8_t> cipher) {
    quilmark::platform::crypt::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size()) != 1) {
        Fail("the symmetric key does not open with the container's key");
    }
    SecretOctets plain{Bytes(length)};
    if (EVP_PKEY_decrypt(ctx.get(), plain.octets.data(), &length, cipher.data(), cipher.size()) !=
        1) {
        Fail("the symmetric key does not open with the container's key");
    }
    plain.octets.resize(length);
    return plain;
}

// Padding is off, so the 32-octet encrypted scalar decrypts to exactly 32 octets; the extra 16
// octets of buffer only give the final step room.
SecretOctets Sm4EcbDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> cipher) {
    quilmark::platform::crypt::EvpCipherPtr sm4(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr));
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    SecretOctets plain{Bytes(cipher.size() + 16)};
    int length = 0, last = 0;
    if (!sm4 || !ctx ||
        EVP_DecryptInit_ex2(ctx.get(), sm4.get(), key.data(), nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.octets.data(), &length, cipher.data(),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.octets.data() + length, &last) != 1) {
        Fail("cannot decrypt the private key");
    }
    plain.octets.resize(static_cast<size_t>(length + last));
    return plain;
}

// The encryption key pair the envelope carries, opened with the container's temporary key pair
// (else its signing key).
EvpPkeyPtr OpenEnvelopedKey(const std::string& text, const KeyContainer& container) {
    Bytes der = FromBase64(text, "encrypted private key");
    EnvelopedKey parts = ReadEnvelopedKey(der);
    // The temporary pair made with the request opens the envelope; a container without one uses
    // its signing key.
    std::optional<EvpPkeyPtr> opener = LoadTemporaryKey(container.name());
    if (!opener) opener = ContainerKey(container, kAtSignature);
    SecretOctets symmetric = Sm2Decrypt(opener->get(), parts.symmetricCipher);
    // SM4 reads 16 key octets, so any other length is refused before Sm4EcbDecrypt is called.
    if (symmetric.octets.size() != kSm4KeySize) {
        Fail("the symmetric key of the encrypted private key is not an SM4 key");
    }
    SecretOctets scalar = Sm4EcbDecrypt(symmetric.octets, parts.encryptedScalar);
    EvpPkeyPtr key = KeyFromScalar(scalar.octets);
    auto point = PublicPoint(key.get());
    // A wrong opener or a damaged envelope gives a scalar whose point differs from the one sent,
    // caught here before any key is stored.
    if (!point || !std::equal(point->begin(), point->end(), parts.publicPoint.begin(),
                              parts.publicPoint.end())) {
        Fail("the private key does not match the public key sent with it");
    }
    return key;
}

// ---- Certificates ----

std::vector<Certificate> Sm2BoundCertificates() {
    return BoundCertificates(KeyFamily::kSm2);
}

EvpPkeyPtr CertificateKey(const Certificate& cert) {
    // X509_get_pubkey returns a new reference, owned by key from here on.
    EvpPkeyPtr key(X509_get_pubkey(cert.x509()));
    if (!key || !quilmark::platform::crypt::IsSm2Key(key.get())) {
        Fail("the certificate does not carry an SM2 public key");
    }
    return key;
}

// Records container name, the provider selected at bind time, its type and keySpec on the
// certificate, then adds it to the MY store.
void Bind(Certificate& cert, const KeyContainer& container, uint32_t keySpec) {
    const auto& provider = CurrentProvider();
    cert.set_keyProvInfo(quilmark::platform::crypt::KeyProvInfo{
        container.name(), std::string(provider.name), provider.type, keySpec});
    auto store = CertStore::Open("MY");
    if (!store.ok() || !store.value().Add(cert).ok()) Fail("cannot add the certificate to MY");
}

}  // namespace

void SelectProvider(const std::string& name) {
    kSm2Containers.SelectProvider(name);
}

// Counts every certificate BoundCertificates reports for the SM2 key family.
int32_t CountCertificates() {
    return static_cast<int32_t>(Sm2BoundCertificates().size());
}

std::vector<std::string> CertificateInfoAt(int32_t index) {
    return BoundCertificateInfoAt(KeyFamily::kSm2, index);
}

void CreateContainer(const std::string& container) {
    kSm2Containers.Create(container);
}

void DeleteContainer(const std::string& provider, const std::string& container) {
    // Delete returns the container's name, whose temporary key file is then removed as well.
    ForgetTemporaryKey(kSm2Containers.Delete(provider, container));
}

std::string NewContainer() {
    return kSm2Containers.CreateNew();
}

std::vector<std::string> NewContainerRequest(const std::string& dn) {
    // Everything that can be refused is checked before a container comes into being.
    auto subject = BuildName(dn);
    // Subject, key and request are all made before the container exists, so a bad DN leaves
    // nothing behind.
    EvpPkeyPtr key = NewSm2Key();
    std::string request = Sm2Request(key.get(), subject.get());
    std::string name = quilmark::platform::crypt::NewContainerName();
    auto container = KeyContainer::Create(KeyFamily::kSm2, name);
    if (!container.ok()) Fail("cannot create an SM2 container");
    try {
        if (!container.value().StoreKey(kAtSignature, key.get()).ok()) {
            Fail("cannot store the key");
        }
        std::string encryptionKey = NewTemporaryKey(name);
        // The container becomes current only once its signing key and temporary pair are both
        // stored.
        kSm2Containers.MakeCurrent(name);
        return {name, request, encryptionKey};
    } catch (const LibraryError&) {
        // No half-made container stays behind.
        (void)KeyContainer::Delete(KeyFamily::kSm2, name);
        // Cleanup runs only for LibraryError; it removes the container and any temporary file
        // written for it.
        ForgetTemporaryKey(name);
        throw;
    }
}

// Gives an existing container a fresh signing key in place of its old one, plus a new temporary
// encryption pair.
std::vector<std::string> NewRequest(const std::string& containerName, const std::string& dn) {
    auto subject = BuildName(dn);
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = NewSm2Key();
    std::string request = Sm2Request(key.get(), subject.get());
    // The temporary key pair first: a failure then leaves the signing key as it was.
    std::string encryptionKey = NewTemporaryKey(container.name());
    // A failure here leaves the old signing key, though the temporary pair has already been
    // replaced.
    if (!container.StoreKey(kAtSignature, key.get()).ok()) Fail("cannot store the key");
    return {request, encryptionKey};
}

// The certificate is parsed and its key checked as SM2 before the container is opened.
void ImportSignCertificate(const std::string& containerName, const std::string& text) {
    Certificate cert = CertificateFromBase64(text);
    EvpPkeyPtr certKey = CertificateKey(cert);
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, kAtSignature);
    if (!SameSm2Key(key.get(), certKey.get())) {
        Fail("the certificate does not belong to the signing key of SM2 container " +
             container.name());
    }
    Bind(cert, container, kAtSignature);
}

void ImportEncryptionCertificate(const std::string& containerName, const std::string& text,
                                 const std::string& encPrivateKey) {
    Certificate cert = CertificateFromBase64(text);
    EvpPkeyPtr certKey = CertificateKey(cert);
    KeyContainer container = UseContainer(containerName);
    // Without an envelope the container must already hold the exchange key, and the certificate
    // must match it.
    if (encPrivateKey.empty()) {
        EvpPkeyPtr key = ContainerKey(container, kAtKeyExchange);
        if (!SameSm2Key(key.get(), certKey.get())) {
            Fail("the certificate does not belong to the encryption key of SM2 container " +
                 container.name());
        }
    } else {
        EvpPkeyPtr key = OpenEnvelopedKey(encPrivateKey, container);
        if (!SameSm2Key(key.get(), certKey.get())) {
            Fail("the encrypted private key does not belong to the certificate");
        }
        if (!container.StoreKey(kAtKeyExchange, key.get()).ok()) {
            Fail("cannot store the private key");
        }
        // After the key is stored the temporary file goes, so a later envelope for this container
        // is opened with the signing key.
        ForgetTemporaryKey(container.name());
    }
    Bind(cert, container, kAtKeyExchange);
}

std::string Sign(const std::string& containerName, const std::string& plainText) {
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, kAtSignature);
    quilmark::platform::crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(plainText.data());
    size_t length = 0;
    // Signs the octets of plainText as given, with the digest set up by InitSm2Digest; the first
    // call only reports the maximum signature size.
    if (!ctx || !quilmark::platform::crypt::InitSm2Digest(ctx.get(), key.get(), true) ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data, plainText.size()) != 1) {
        Fail("cannot sign");
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, plainText.size()) != 1) {
        Fail("cannot sign");
    }
    // The SM2 signature's length varies, so the buffer is cut to what the second call wrote.
    signature.resize(length);
    return ToBase64(signature);
}

}  // namespace merovant::work::cfca
