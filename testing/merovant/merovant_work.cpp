/*
 * Does the work behind the RSA enrolment functions and their shared helpers: reading Base64 and
 * PEM input, building distinguished names and PKCS #10 requests, creating RSA keys in key
 * containers, binding certificates to containers in the MY store, exporting PFX files, and
 * signing, verifying, encrypting and decrypting with container keys. Every refusal goes through
 * Fail, which throws a LibraryError carrying the text getEnrollError reports. ContainerFamily
 * keeps the selected provider and the current container in a LibraryState file. Use, Create and
 * the request functions make the container they touch current, so a later call with an empty
 * container name falls back to it. ImportCertificate writes key-provider info into MY, and
 * BoundCertificates, FindBound and the info-by-index functions read it back.
 */
#include "testing/merovant/merovant_work.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include "service/common/base64.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_store.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/crypt/provider_table.h"
#include "testing/merovant/merovant_support.h"

namespace merovant::work {

namespace {

using quilmark::platform::crypt::Bytes;
using quilmark::platform::crypt::Certificate;
using quilmark::platform::crypt::CertStore;
using quilmark::platform::crypt::EvpPkeyPtr;
using quilmark::platform::crypt::KeyContainer;
using quilmark::platform::crypt::KeyFamily;
using quilmark::platform::crypt::X509Ptr;

using Pkcs7Ptr = quilmark::platform::crypt::OpenSslPtr<PKCS7, PKCS7_free>;
using Pkcs12Ptr = quilmark::platform::crypt::OpenSslPtr<PKCS12, PKCS12_free>;
using X509ReqPtr = quilmark::platform::crypt::OpenSslPtr<X509_REQ, X509_REQ_free>;
using CipherCtxPtr = quilmark::platform::crypt::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Every failure in this file ends here; the text becomes the export's getEnrollError answer, so it
// is worded for the caller.
[[noreturn]] void Fail(const std::string& text) {
    throw LibraryError(text);
}

}  // namespace

// ---- Encodings ----

Bytes FromBase64(const std::string& text, const char* what) {
    // Lines are cut at '\n' only, so a '\r' before a newline stays in the body and is left to the
    // decoder.
    std::string body;
    body.reserve(text.size());
    size_t start = 0;
    // PEM armour lines are left out; the rest is Base64 in either alphabet.
    while (start <= text.size()) {
        // The loop runs while start <= size, so text without a final newline still yields its last
        // line; text ending in '\n' yields one last empty line, which adds nothing.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (!line.starts_with("-----")) body.append(line);
        start = end + 1;
    }
    // The body is brought to a single alphabet in place before decoding, so both alphabets decode
    // the same way.
    quilmark::certstore::FromWebSafeBase64(body);
    auto octets = quilmark::certstore::Base64Decode(body);
    // An empty result counts as a failure, so empty input or input that holds only armour lines is
    // refused as not Base64.
    if (!octets.ok() || octets.value().empty()) {
        Fail(std::string("the ") + what + " is not Base64");
    }
    return std::move(octets).value();
}

// Used for every binary result this file returns: requests, certificates, PFX files, MACs,
// signatures and ciphertexts.
std::string ToBase64(std::span<const uint8_t> octets) {
    return quilmark::certstore::Base64Encode(octets);
}

namespace {

// Two-pass DER encoding: the first call with a null buffer gives the length, and the second writes
// into a buffer of that size and advances the cursor past it.
template <class T, int (*Encode)(const T*, unsigned char**)>
Bytes Der(const T* object) {
    int length = Encode(object, nullptr);
    if (length <= 0) Fail("cannot encode the result");
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    Encode(object, &cursor);
    return der;
}

// The text goes through FromBase64, so PEM armour and either Base64 alphabet are accepted; both
// Base64 and DER failures are reported through Fail.
Certificate ParseCertificate(const std::string& text) {
    Bytes der = FromBase64(text, "certificate");
    auto cert = Certificate::FromDer(der);
    if (!cert.ok()) Fail("the certificate cannot be decoded");
    return cert.value();
}

// Strips spaces, tabs, CR and LF at both ends; text made only of those characters becomes "".
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Turns a serial number into one comparable form: only hex digits are kept, upper-cased, and
// leading zeros are dropped. "00:0a:1B" gives "000A1B" and then "A1B"; text without a nonzero
// digit, including "", gives "0".
std::string NormalSerial(const std::string& serial) {
    std::string digits;
    for (char c : serial) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// ---- Names and algorithms ----

// OpenSSL's object for a key of the Windows name form.
ASN1_OBJECT* NameObject(const std::string& key) {
    // Maps the Windows-style short keys to OpenSSL names; "S" and "ST" both become ST, and "E" and
    // "EMAIL" both become emailAddress.
    struct Alias {
        const char* windows;
        const char* openssl;
    };
    static constexpr Alias kAliases[] = {
        {"CN", "CN"},
        {"O", "O"},
        {"OU", "OU"},
        {"L", "L"},
        {"S", "ST"},
        {"ST", "ST"},
        {"C", "C"},
        {"E", "emailAddress"},
        {"EMAIL", "emailAddress"},
        {"STREET", "street"},
        {"T", "title"},
        {"G", "GN"},
        {"I", "initials"},
        {"SN", "SN"},
        {"DC", "DC"},
        {"SERIALNUMBER", "serialNumber"},
        {"POSTALCODE", "postalCode"},
        {"DESCRIPTION", "description"},
    };
    // Keys match without regard to case, so "cn" and "Cn" are both CN.
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& alias : kAliases) {
        if (upper == alias.windows) return OBJ_txt2obj(alias.openssl, 0);
    }
    std::string dotted = upper.rfind("OID.", 0) == 0 ? key.substr(4) : key;
    // A second argument of 1 makes OpenSSL accept only the numeric form, so an unknown word gives
    // null and BuildName refuses the key. The caller owns the returned object.
    return OBJ_txt2obj(dotted.c_str(), 1);
}

}  // namespace

// Builds the X509_NAME in the same order the pairs appear in the text; a bad key or value stops
// the whole name.
quilmark::platform::crypt::X509NamePtr BuildName(const std::string& dn) {
    auto pairs = SplitDistinguishedName(dn);
    quilmark::platform::crypt::X509NamePtr name(X509_NAME_new());
    for (const auto& [key, value] : pairs) {
        ASN1_OBJECT* object = NameObject(key);
        if (object == nullptr) Fail("unknown name attribute " + key);
        // Position -1 appends and set 0 opens a new RDN, so each pair, including pairs joined by
        // '+', becomes its own RDN. Values are passed as UTF-8.
        int added = X509_NAME_add_entry_by_OBJ(name.get(), object, MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(value.data()),
                                               static_cast<int>(value.size()), -1, 0);
        // The object is freed before the result is checked, so it is released on both paths; the
        // call does not take ownership of it.
        ASN1_OBJECT_free(object);
        if (added != 1) Fail("the value of " + key + " is not allowed");
    }
    return name;
}

namespace {

// Chooses the hash for requests and signatures from two optional OIDs. An OID given but missing
// from its table is refused. When both are given, they must name the same hash: a SHA-1 digest OID
// with the SHA-256-with-RSA signature OID fails.
const EVP_MD* DigestOf(const std::string& digestOid, const std::string& signatureOid) {
    struct Entry {
        const char* oid;
        const EVP_MD* (*md)();
    };
    static constexpr Entry kDigests[] = {
        {"1.2.840.113549.2.5", EVP_md5},        {"1.3.14.3.2.26", EVP_sha1},
        {"2.16.840.1.101.3.4.2.1", EVP_sha256}, {"2.16.840.1.101.3.4.2.2", EVP_sha384},
        {"2.16.840.1.101.3.4.2.3", EVP_sha512},
    };
    static constexpr Entry kSignatures[] = {
        {"1.2.840.113549.1.1.4", EVP_md5},     {"1.2.840.113549.1.1.5", EVP_sha1},
        {"1.2.840.113549.1.1.11", EVP_sha256}, {"1.2.840.113549.1.1.12", EVP_sha384},
        {"1.2.840.113549.1.1.13", EVP_sha512},
    };
    const EVP_MD* fromDigest = nullptr;
    const EVP_MD* fromSignature = nullptr;
    if (!digestOid.empty()) {
        for (const auto& entry : kDigests) {
            if (digestOid == entry.oid) fromDigest = entry.md();
        }
        if (fromDigest == nullptr) Fail("unknown digest algorithm " + digestOid);
    }
    if (!signatureOid.empty()) {
        for (const auto& entry : kSignatures) {
            if (signatureOid == entry.oid) fromSignature = entry.md();
        }
        if (fromSignature == nullptr) Fail("unknown signature algorithm " + signatureOid);
    }
    if (fromDigest && fromSignature && fromDigest != fromSignature) {
        Fail("the digest and signature algorithms disagree");
    }
    if (fromDigest) return fromDigest;
    if (fromSignature) return fromSignature;
    // Neither OID given: SHA-256.
    return EVP_sha256();
}

// keySize 0 means 2048 bits. Other sizes must lie between 1024 and 4096 and be a multiple of 8:
// 1000 fails as too small, 2050 fails as not a multiple of 8. The message shows the size as it was
// passed in.
EvpPkeyPtr NewRsaKey(int32_t keySize) {
    int bits = keySize == 0 ? 2048 : keySize;
    if (bits < 1024 || bits > 4096 || bits % 8 != 0) {
        Fail("unsupported key size " + std::to_string(keySize));
    }
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key) Fail("key generation failed");
    return key;
}

// An empty OID is allowed, and so is the single OID listed here; every other OID is refused,
// because this file only makes RSA keys.
void CheckPublicKeyAlgorithm(const std::string& publicKeyOid) {
    if (!publicKeyOid.empty() && publicKeyOid != "1.2.840.113549.1.1.1") {
        Fail("unsupported public-key algorithm " + publicKeyOid);
    }
}

// Builds a version-0 PKCS #10 request whose public key is `key` and signs it with that same key,
// then returns its DER in Base64.
std::string Request(EVP_PKEY* key, const X509_NAME* subject, const EVP_MD* md) {
    X509ReqPtr request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), 0) != 1 ||
        X509_REQ_set_subject_name(request.get(), subject) != 1 ||
        X509_REQ_set_pubkey(request.get(), key) != 1 ||
        X509_REQ_sign(request.get(), key, md) <= 0) {
        Fail("cannot build the PKCS #10 request");
    }
    return ToBase64(Der<X509_REQ, i2d_X509_REQ>(request.get()));
}

// ---- State, containers and keys ----

const quilmark::platform::crypt::ProviderInfo& CurrentProvider(const LibraryState& state) {
    // An empty provider in the state means the enhanced provider; a stored name missing from the
    // provider table is refused.
    const auto* provider = quilmark::platform::crypt::FindProviderByName(
        state.provider.empty() ? quilmark::platform::crypt::kEnhancedProvider : state.provider);
    if (provider == nullptr) Fail("the selected provider is unknown");
    return *provider;
}

// The RSA family's settings: its keys, the "state" file, and the words "RSA" and "container" used
// in its messages.
constexpr ContainerFamily kRsaContainers{KeyFamily::kRsa, "state", "RSA", "container"};

// Through Use: an empty name means the current container, and the container opened becomes
// current.
KeyContainer UseContainer(const std::string& name) {
    return kRsaContainers.Use(name);
}

// Null on either side counts as no match; otherwise OpenSSL compares the public parts of the two
// keys.
bool SameKey(EVP_PKEY* a, EVP_PKEY* b) {
    return a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1;
}

// The container's key of the preferred specification, else its other one.
EvpPkeyPtr ContainerKey(const KeyContainer& container, uint32_t preferred) {
    // The other specification is the exchange key when the signature key is preferred, and the
    // signature key in every other case.
    uint32_t other = preferred == quilmark::platform::crypt::kAtSignature
                         ? quilmark::platform::crypt::kAtKeyExchange
                         : quilmark::platform::crypt::kAtSignature;
    // The first specification the container can load wins, so a container that holds one key of
    // either kind serves signing and encryption alike.
    for (uint32_t spec : {preferred, other}) {
        auto key = container.LoadKey(spec);
        if (key.ok()) return std::move(key).value();
    }
    Fail("container " + container.name() + " holds no key");
}

// Where NewEncryptionKeyPair keeps the key that unwraps a UKEK, inside the library's folder.
std::string EncryptionKeyPath() {
    return LibraryState::Folder() + "/encryption_key.pem";
}

std::optional<EvpPkeyPtr> LoadEncryptionKey() {
    auto pem = quilmark::platform::crypt::ReadWholeFile(EncryptionKeyPath());
    // A missing file and a file that does not parse as a PEM private key both give nullopt, and
    // the caller then falls back to the container key.
    if (!pem) return std::nullopt;
    quilmark::platform::crypt::BioPtr bio(
        BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return std::nullopt;
    return key;
}

// RSA decryption with PKCS #1 v1.5 padding. The first call gives an upper bound on the size, and
// the buffer is trimmed to the real length afterwards.
Bytes RsaDecrypt(EVP_PKEY* key, const Bytes& cipher) {
    quilmark::platform::crypt::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size()) != 1) {
        Fail("cannot decrypt with this key");
    }
    Bytes plain(length);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher.data(), cipher.size()) != 1) {
        Fail("cannot decrypt with this key");
    }
    plain.resize(length);
    return plain;
}

// The private key carried by EncPrikey under UKEK (formats in the header).
EvpPkeyPtr UnwrapPrivateKey(const std::string& encPrivateKey, const std::string& ukek,
                            const KeyContainer& container) {
    // A key file left by NewEncryptionKeyPair takes precedence; without one, the container's
    // signature key opens the UKEK, or its exchange key if it has no signature key.
    std::optional<EvpPkeyPtr> unwrapping = LoadEncryptionKey();
    if (!unwrapping) unwrapping = ContainerKey(container, quilmark::platform::crypt::kAtSignature);
    Bytes symmetric = RsaDecrypt(unwrapping->get(), FromBase64(ukek, "UKEK"));
    // The UKEK must decrypt to an AES key of 16, 24 or 32 bytes, which picks AES-128, -192 or -256
    // in CBC mode.
    const EVP_CIPHER* cipher = symmetric.size() == 16   ? EVP_aes_128_cbc()
                               : symmetric.size() == 24 ? EVP_aes_192_cbc()
                               : symmetric.size() == 32 ? EVP_aes_256_cbc()
                                                        : nullptr;
    if (cipher == nullptr) Fail("the UKEK holds no AES key");
    Bytes wrapped = FromBase64(encPrivateKey, "encrypted private key");
    // The first 16 bytes are the IV and the rest is the ciphertext, so at least one byte must
    // follow the IV.
    if (wrapped.size() <= 16) Fail("the encrypted private key is too short");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The buffer has one block more than the input, which leaves room for what DecryptFinal
    // writes.
    Bytes plain(wrapped.size() + 16);
    int length = 0, last = 0;
    // DecryptFinal checks and strips the block padding; a wrong key or damaged data usually fails
    // there.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, symmetric.data(), wrapped.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, wrapped.data() + 16,
                          static_cast<int>(wrapped.size() - 16)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &last) != 1) {
        Fail("the encrypted private key does not open with the UKEK");
    }
    plain.resize(static_cast<size_t>(length + last));
    const unsigned char* cursor = plain.data();
    // d2i_AutoPrivateKey accepts both PKCS #8 and the older RSA key encodings.
    EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(plain.size())));
    // The decrypted key bytes are wiped as soon as they have been parsed, whether or not parsing
    // succeeded.
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!key) Fail("the encrypted private key holds no private key");
    return key;
}

// Opens a store by name and returns its certificates; a store that cannot be opened is reported as
// a failure.
std::vector<Certificate> StoreCertificates(const char* name) {
    auto store = CertStore::Open(name);
    if (!store.ok()) Fail(std::string("cannot open the store ") + name);
    return store.value().Certificates();
}

// The MY certificates whose key-provider info names an RSA provider.
std::vector<Certificate> RsaBoundCertificates() {
    return BoundCertificates(KeyFamily::kRsa);
}

// Searches only MY. The issuer must equal the UTF-8 name text exactly, while serials are compared
// after NormalSerial, so "0A1B" and "a1b" match. The first match wins.
Certificate FindByIssuerAndSerial(const std::string& issuer, const std::string& serial) {
    for (auto& cert : StoreCertificates("MY")) {
        if (quilmark::platform::crypt::NameToUtf8(X509_get_issuer_name(cert.x509())) == issuer &&
            NormalSerial(quilmark::platform::crypt::SerialText(cert.x509())) ==
                NormalSerial(serial)) {
            return cert;
        }
    }
    Fail("no certificate of issuer " + issuer + " with serial number " + serial);
}

// An empty container name means the current container of the RSA state; if there is none either,
// the call fails.
Certificate FindBound(const std::string& container, uint32_t keySpec) {
    std::string name = container.empty() ? kRsaContainers.State().container : container;
    if (name.empty()) Fail("no container is selected");
    for (auto& cert : RsaBoundCertificates()) {
        // keyProvInfo is always present here, because BoundCertificates keeps only certificates
        // that carry it.
        if (cert.keyProvInfo()->container == name && cert.keyProvInfo()->keySpec == keySpec) {
            return cert;
        }
    }
    Fail(std::string("container ") + name + " has no " +
         (keySpec == quilmark::platform::crypt::kAtSignature ? "signing" : "encryption") +
         " certificate");
}

// The private key comes through the certificate's key-provider info. Zeros for the algorithm,
// iteration and key-type arguments select OpenSSL's defaults, and no chain is included.
std::string Pfx(const Certificate& cert, const std::string& password) {
    auto key = quilmark::platform::crypt::LoadCertificatePrivateKey(cert);
    if (!key.ok()) Fail("the certificate's private key is not available");
    Pkcs12Ptr pfx(PKCS12_create(password.c_str(), nullptr, key.value().get(), cert.x509(), nullptr,
                                0, 0, 0, 0, 0));
    if (!pfx) Fail("cannot build the PFX");
    return ToBase64(Der<PKCS12, i2d_PKCS12>(pfx.get()));
}

// Only signed and signed-and-enveloped structures carry certificates; any other type gives null,
// which ParsePkcs7 treats as having no certificate.
STACK_OF(X509) * Pkcs7Certificates(const PKCS7* p7) {
    if (p7 == nullptr) return nullptr;
    if (PKCS7_type_is_signed(p7)) return p7->d.sign->cert;
    if (PKCS7_type_is_signedAndEnveloped(p7)) return p7->d.signed_and_enveloped->cert;
    return nullptr;
}

// A structure that decodes but carries no certificate is refused, so callers may take element 0
// without checking.
Pkcs7Ptr ParsePkcs7(const std::string& text) {
    Bytes der = FromBase64(text, "PKCS #7 structure");
    const unsigned char* cursor = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!p7 || Pkcs7Certificates(p7.get()) == nullptr ||
        sk_X509_num(Pkcs7Certificates(p7.get())) == 0) {
        Fail("the PKCS #7 structure carries no certificate");
    }
    return p7;
}

// Any nonzero answer from X509_check_ca counts as a CA certificate.
bool IsCa(X509* cert) {
    return X509_check_ca(cert) != 0;
}

// Sums up the key usage. A certificate without a key-usage extension (UINT32_MAX) counts as both;
// with no matching bit the answer is "".
std::string Purpose(X509* cert) {
    uint32_t usage = X509_get_key_usage(cert);
    if (usage == UINT32_MAX) return "Signature,Encryption";
    // Non-repudiation counts as signing; key agreement counts as encryption along with the two
    // encipherment bits.
    bool signs = (usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
    bool encrypts = (usage & (KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0;
    if (signs && encrypts) return "Signature,Encryption";
    if (signs) return "Signature";
    if (encrypts) return "Encryption";
    return "";
}

// Accepts three forms: "YYYY-MM-DD HH:MM:SS", the 15-character "YYYYMMDDHHMMSSZ" and the
// 13-character "YYMMDDHHMMSSZ". A trailing "GMT" and the spaces around it are dropped first. The
// result is read as UTC.
std::optional<time_t> ParseTime(const std::string& text) {
    std::string t = Trim(text);
    if (t.size() > 3 && t.compare(t.size() - 3, 3, "GMT") == 0) t = Trim(t.substr(0, t.size() - 3));
    struct tm fields {};
    // Reads `count` decimal digits starting at `at`; running past the end or meeting a non-digit
    // gives nullopt, so the whole time is refused.
    auto digits = [&](size_t at, size_t count) -> std::optional<int> {
        if (at + count > t.size()) return std::nullopt;
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    std::optional<int> year, month, day, hour, minute, second;
    if (t.size() == 19 && t[4] == '-' && t[7] == '-' && t[10] == ' ' && t[13] == ':' &&
        t[16] == ':') {
        year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
        hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    } else if (t.size() == 15 && t.back() == 'Z') {
        year = digits(0, 4), month = digits(4, 2), day = digits(6, 2);
        hour = digits(8, 2), minute = digits(10, 2), second = digits(12, 2);
    } else if (t.size() == 13 && t.back() == 'Z') {
        year = digits(0, 2), month = digits(2, 2), day = digits(4, 2);
        hour = digits(6, 2), minute = digits(8, 2), second = digits(10, 2);
        // Two-digit years below 50 belong to the 2000s and the rest to the 1900s: 49 gives 2049
        // and 50 gives 1950.
        if (year) *year += *year < 50 ? 2000 : 1900;
    }
    // Any text of another length or shape leaves the fields empty and is refused here. Seconds may
    // reach 60 to allow a leap second.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    return timegm(&fields);
}

}  // namespace

// ---- Table A ----

std::vector<std::pair<std::string, std::string>> SplitDistinguishedName(const std::string& dn) {
    // Splits a DN on ',', ';' and '+' outside double quotes. A backslash takes the next character
    // literally and is itself dropped; a backslash at the very end is kept. `CN="a, b";O=x` gives
    // (CN, "a, b") and (O, "x").
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < dn.size(); ++i) {
        char c = dn[i];
        if (c == '\\' && i + 1 < dn.size()) {
            current += dn[++i];
        } else if (c == '"') {
            quoted = !quoted;
            current += c;
        } else if (!quoted && (c == ',' || c == ';' || c == '+')) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (quoted) Fail("unbalanced quotes in the distinguished name");
    parts.push_back(current);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& part : parts) {
        // Empty or blank parts are skipped, so a doubled or trailing separator is harmless.
        if (Trim(part).empty()) continue;
        auto equals = part.find('=');
        if (equals == std::string::npos) Fail("\"" + Trim(part) + "\" is not a key=value pair");
        std::string key = Trim(part.substr(0, equals));
        std::string value = Trim(part.substr(equals + 1));
        if (key.empty()) Fail("a pair of the distinguished name has no key");
        // Only one pair of quotes that wraps the entire value is removed; quotes inside the value
        // stay.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        pairs.emplace_back(key, value);
    }
    if (pairs.empty()) Fail("the distinguished name is empty");
    return pairs;
}

// Returns -1, 0 or 1 as the first time is earlier than, equal to or later than the second; input
// that does not parse in any form fails with the text as given.
int32_t CompareTimes(const std::string& first, const std::string& second) {
    auto a = ParseTime(first);
    if (!a) Fail("\"" + first + "\" is not a time");
    auto b = ParseTime(second);
    if (!b) Fail("\"" + second + "\" is not a time");
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

// HMAC-SHA256 keyed with authCode over the bytes of refNo followed by the request's DER. The
// request is decoded only to prove it is one; the MAC covers the bytes as they arrived. The result
// is 32 bytes in Base64.
std::string SecureAuthCode(const std::string& refNo, const std::string& authCode,
                           const std::string& p10) {
    if (refNo.empty() || authCode.empty()) Fail("reference number and code are both needed");
    Bytes der = FromBase64(p10, "PKCS #10 request");
    const unsigned char* cursor = der.data();
    X509ReqPtr request(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(der.size())));
    if (!request) Fail("the PKCS #10 request cannot be decoded");
    Bytes message(refNo.begin(), refNo.end());
    message.insert(message.end(), der.begin(), der.end());
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (HMAC(EVP_sha256(), authCode.data(), static_cast<int>(authCode.size()), message.data(),
             message.size(), mac.data(), &length) == nullptr) {
        Fail("cannot compute the code");
    }
    mac.resize(length);
    return ToBase64(mac);
}

// Six fields in a fixed order: subject, issuer, start and end of validity ("" when the time cannot
// be rendered), serial number and purpose. BoundCertificateInfoAt puts provider and container in
// front of them.
std::vector<std::string> CertificateInfo(const std::string& text) {
    Certificate cert = ParseCertificate(text);
    X509* x = cert.x509();
    return {quilmark::platform::crypt::NameToUtf8(X509_get_subject_name(x)),
            quilmark::platform::crypt::NameToUtf8(X509_get_issuer_name(x)),
            quilmark::platform::crypt::TimeText(X509_get0_notBefore(x)).value_or(""),
            quilmark::platform::crypt::TimeText(X509_get0_notAfter(x)).value_or(""),
            quilmark::platform::crypt::SerialText(x),
            Purpose(x)};
}

std::string CertificateFromPkcs7(const std::string& text) {
    Pkcs7Ptr p7 = ParsePkcs7(text);
    STACK_OF(X509)* certs = Pkcs7Certificates(p7.get());
    // The first non-CA certificate is returned; when every certificate is a CA, the first one is
    // returned.
    X509* chosen = sk_X509_value(certs, 0);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (!IsCa(sk_X509_value(certs, i))) {
            chosen = sk_X509_value(certs, i);
            break;
        }
    }
    return ToBase64(Der<X509, i2d_X509>(chosen));
}

// ---- RSA key providers ----

void SelectProvider(const std::string& name) {
    kRsaContainers.SelectProvider(name);
}

int32_t CountCertificates() {
    return static_cast<int32_t>(RsaBoundCertificates().size());
}

std::vector<std::string> CertificateInfoAt(int32_t index) {
    return BoundCertificateInfoAt(KeyFamily::kRsa, index);
}

void CreateContainer(const std::string& container) {
    kRsaContainers.Create(container);
}

void DeleteContainer(const std::string& provider, const std::string& container) {
    kRsaContainers.Delete(provider, container);
}

// The new name comes from NewContainerName, and the container becomes current as soon as it
// exists.
std::string NewContainer() {
    return kRsaContainers.CreateNew();
}

std::vector<std::string> NewContainerRequest(bool sign, int32_t keySize, const std::string& dn,
                                             const std::string& digestOid,
                                             const std::string& publicKeyOid,
                                             const std::string& signatureOid) {
    // Everything that can be refused is checked before a container comes into being.
    CheckPublicKeyAlgorithm(publicKeyOid);
    // Algorithms, name and key are all settled before the container is created, so a refused
    // argument leaves no empty container behind.
    const EVP_MD* md = DigestOf(digestOid, signatureOid);
    auto subject = BuildName(dn);
    EvpPkeyPtr key = NewRsaKey(keySize);
    std::string request = Request(key.get(), subject.get(), md);
    // The container only gets its name once the request has been built.
    std::string name = quilmark::platform::crypt::NewContainerName();
    auto container = KeyContainer::Create(KeyFamily::kRsa, name);
    if (!container.ok()) Fail("cannot create a container");
    uint32_t spec =
        sign ? quilmark::platform::crypt::kAtSignature : quilmark::platform::crypt::kAtKeyExchange;
    if (!container.value().StoreKey(spec, key.get()).ok()) Fail("cannot store the key");
    // The new container becomes current, so the next call with an empty container name uses it.
    kRsaContainers.MakeCurrent(name);
    return {name, request};
}

// Works like NewContainerRequest but puts the key into an existing container, or the current one
// when the name is empty.
std::string NewRequest(const std::string& containerName, bool sign, int32_t keySize,
                       const std::string& dn, const std::string& digestOid,
                       const std::string& publicKeyOid, const std::string& signatureOid) {
    CheckPublicKeyAlgorithm(publicKeyOid);
    const EVP_MD* md = DigestOf(digestOid, signatureOid);
    auto subject = BuildName(dn);
    // The container is opened, and made current, before the key is generated, so an unknown
    // container costs no key generation.
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = NewRsaKey(keySize);
    std::string request = Request(key.get(), subject.get(), md);
    uint32_t spec =
        sign ? quilmark::platform::crypt::kAtSignature : quilmark::platform::crypt::kAtKeyExchange;
    if (!container.StoreKey(spec, key.get()).ok()) Fail("cannot store the key");
    return request;
}

// Always makes a 2048-bit key. Its private half is written as unencrypted PEM with mode 0600 to
// the file UnwrapPrivateKey reads first, and its public half is returned as Base64
// SubjectPublicKeyInfo.
std::string NewEncryptionKeyPair() {
    EvpPkeyPtr key = NewRsaKey(2048);
    quilmark::platform::crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
        1) {
        Fail("cannot keep the encryption key pair");
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    Bytes pem(data, data + length);
    // An atomic write means a reader sees either the old key file or the new one, never half of
    // one.
    if (!quilmark::platform::crypt::WriteFileAtomically(EncryptionKeyPath(), pem, 0600)) {
        Fail("cannot keep the encryption key pair");
    }
    return ToBase64(Der<EVP_PKEY, i2d_PUBKEY>(key.get()));
}

// Failing when there is no key file to remove is what reports "no pair" to the caller.
void DeleteEncryptionKeyPair() {
    if (unlink(EncryptionKeyPath().c_str()) != 0) Fail("there is no encryption key pair");
}

// The root flag picks ROOT and otherwise CA; MY is never touched here, so no container binding is
// made.
void ImportToStore(const std::string& text, bool root) {
    Certificate cert = ParseCertificate(text);
    auto store = CertStore::Open(root ? "ROOT" : "CA");
    if (!store.ok() || !store.value().Add(cert).ok()) Fail("cannot add the certificate");
}

// Looks in MY, CA, ROOT and AddressBook, skipping any store that cannot be opened, and removes
// every certificate that matches the issuer text and normalised serial. Returns how many were
// removed and fails when none were.
int32_t DeleteFromStores(const std::string& issuer, const std::string& serial) {
    int32_t removed = 0;
    for (const char* name : {"MY", "CA", "ROOT", "AddressBook"}) {
        auto store = CertStore::Open(name);
        if (!store.ok()) continue;
        for (const auto& cert : store.value().Certificates()) {
            if (quilmark::platform::crypt::NameToUtf8(X509_get_issuer_name(cert.x509())) ==
                    issuer &&
                NormalSerial(quilmark::platform::crypt::SerialText(cert.x509())) ==
                    NormalSerial(serial) &&
                store.value().Remove(cert).ok()) {
                ++removed;
            }
        }
    }
    if (removed == 0) Fail("no certificate of issuer " + issuer + " with serial number " + serial);
    return removed;
}

// Binds a certificate to a container key and adds it to MY. Given a wrapped private key, the
// unwrapped key goes in as the exchange key; otherwise the certificate must match a key the
// container already holds.
void ImportCertificate(const std::string& containerName, const std::string& text,
                       const std::string& encPrivateKey, const std::string& ukek) {
    Certificate cert = ParseCertificate(text);
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr certKey(X509_get_pubkey(cert.x509()));
    std::optional<uint32_t> spec;
    // The unwrapped key must carry the certificate's public key before it is stored, so a wrong
    // pairing never reaches the container.
    if (!encPrivateKey.empty()) {
        EvpPkeyPtr key = UnwrapPrivateKey(encPrivateKey, ukek, container);
        if (!SameKey(key.get(), certKey.get())) {
            Fail("the encrypted private key does not belong to the certificate");
        }
        if (!container.StoreKey(quilmark::platform::crypt::kAtKeyExchange, key.get()).ok()) {
            Fail("cannot store the private key");
        }
        // After a successful unwrap, the key file from NewEncryptionKeyPair is removed; whether
        // the removal worked does not affect the import.
        unlink(EncryptionKeyPath().c_str());
        spec = quilmark::platform::crypt::kAtKeyExchange;
    } else {
        // The signature key is tried before the exchange key, so when both match, the certificate
        // is bound as a signing certificate.
        for (uint32_t candidate :
             {quilmark::platform::crypt::kAtSignature, quilmark::platform::crypt::kAtKeyExchange}) {
            auto key = container.LoadKey(candidate);
            if (key.ok() && SameKey(key.value().get(), certKey.get())) {
                spec = candidate;
                break;
            }
        }
    }
    if (!spec) Fail("the certificate does not belong to a key of container " + container.name());
    const auto& provider = CurrentProvider(LibraryState::Load());
    // This info (container, provider name and type, key specification) is what BoundCertificates
    // and FindBound later match against.
    cert.set_keyProvInfo(quilmark::platform::crypt::KeyProvInfo{
        container.name(), std::string(provider.name), provider.type, *spec});
    auto store = CertStore::Open("MY");
    if (!store.ok() || !store.value().Add(cert).ok()) Fail("cannot add the certificate to MY");
}

// Imports a PKCS #7 bundle: one end-entity certificate goes to its container key through
// ImportCertificate, and the chain goes to CA.
void ImportPkcs7(const std::string& container, const std::string& text,
                 const std::string& encPrivateKey, const std::string& ukek) {
    Pkcs7Ptr p7 = ParsePkcs7(text);
    STACK_OF(X509)* certs = Pkcs7Certificates(p7.get());
    // The certificate for the container is the end-entity one that its key fits; the others
    // are its chain and go to CA (a self-signed root is not made trusted behind the user's back).
    std::optional<LibraryError> lastFailure;
    // The loop stops at the first end-entity certificate that imports; the failure of an earlier
    // candidate is kept only to report it if none succeeds.
    bool imported = false;
    for (int i = 0; i < sk_X509_num(certs) && !imported; ++i) {
        X509* candidate = sk_X509_value(certs, i);
        if (IsCa(candidate)) continue;
        try {
            ImportCertificate(container, ToBase64(Der<X509, i2d_X509>(candidate)), encPrivateKey,
                              ukek);
            imported = true;
        } catch (const LibraryError& failure) {
            lastFailure = failure;
        }
    }
    if (!imported) {
        // The error of the last candidate that failed is the one reported.
        if (lastFailure) throw *lastFailure;
        Fail("the PKCS #7 structure carries no end-entity certificate");
    }
    auto caStore = CertStore::Open("CA");
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* chain = sk_X509_value(certs, i);
        // Certificates that are not CAs, and self-issued CA certificates, are skipped here.
        if (!IsCa(chain) || X509_check_issued(chain, chain) == X509_V_OK) continue;
        auto cert = Certificate::FromX509(chain);
        // The chain is kept where it can be; a certificate the CA store refuses is left out.
        if (caStore.ok() && cert.ok()) (void)caStore.value().Add(cert.value());
    }
}

// Returns the DER of the bound certificate in Base64, without any key.
std::string ExportCertificate(const std::string& container, uint32_t keySpec) {
    return ToBase64(FindBound(container, keySpec).der());
}

// Looks up the certificate in MY by issuer and serial, then packs it with its private key.
std::string ExportPfx(const std::string& issuer, const std::string& serial,
                      const std::string& password) {
    return Pfx(FindByIssuerAndSerial(issuer, serial), password);
}

// signCert picks the signing certificate, and otherwise the encryption certificate, of the named
// or current container.
std::string ExportContainerPfx(const std::string& container, bool signCert,
                               const std::string& password) {
    uint32_t spec = signCert ? quilmark::platform::crypt::kAtSignature
                             : quilmark::platform::crypt::kAtKeyExchange;
    return Pfx(FindBound(container, spec), password);
}

// Signs the UTF-8 bytes of plainText with the container's signature key, or its exchange key if it
// has no signature key. An empty digestOid means SHA-256. Returns the raw signature in Base64.
std::string Sign(const std::string& containerName, const std::string& plainText,
                 const std::string& digestOid) {
    const EVP_MD* md = DigestOf(digestOid, "");
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, quilmark::platform::crypt::kAtSignature);
    quilmark::platform::crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(plainText.data());
    // The first call with a null buffer gives the signature size, which for RSA equals the key
    // size in bytes.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data, plainText.size()) != 1) {
        Fail("cannot sign");
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, plainText.size()) != 1) {
        Fail("cannot sign");
    }
    signature.resize(length);
    return ToBase64(signature);
}

// Returns true or throws. A signature that does not match is reported as a failure with its own
// text, so callers never see false.
bool Verify(const std::string& containerName, const std::string& plainText,
            const std::string& digestOid, const std::string& signatureText) {
    const EVP_MD* md = DigestOf(digestOid, "");
    Bytes signature = FromBase64(signatureText, "signature");
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, quilmark::platform::crypt::kAtSignature);
    quilmark::platform::crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(plainText.data());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.get()) != 1) {
        Fail("cannot verify");
    }
    // EVP_DigestVerify gives 1 only for a valid signature; both a mismatch and an error land in
    // the same failure.
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, plainText.size()) !=
        1) {
        Fail("the signature does not verify");
    }
    return true;
}

std::string Encrypt(const std::string& containerName, const std::string& plainText) {
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, quilmark::platform::crypt::kAtKeyExchange);
    quilmark::platform::crypt::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(plainText.data());
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data, plainText.size()) != 1) {
        Fail("cannot encrypt");
    }
    Bytes cipher(length);
    // The size query does not look at the length, so plain text that is too long for the key is
    // caught only here.
    if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &length, data, plainText.size()) != 1) {
        Fail("the plain text is too long for the key");
    }
    cipher.resize(length);
    return ToBase64(cipher);
}

// Mirrors Encrypt. The decrypted bytes are returned as they are, with no check that they are
// UTF-8.
std::string Decrypt(const std::string& containerName, const std::string& cipherText) {
    Bytes cipher = FromBase64(cipherText, "cipher text");
    KeyContainer container = UseContainer(containerName);
    EvpPkeyPtr key = ContainerKey(container, quilmark::platform::crypt::kAtKeyExchange);
    Bytes plain = RsaDecrypt(key.get(), cipher);
    return std::string(plain.begin(), plain.end());
}

}  // namespace merovant::work

namespace merovant::work {

quilmark::platform::crypt::Certificate CertificateFromBase64(const std::string& text) {
    return ParseCertificate(text);
}

// Names in the order AllProviders gives them, limited to the family.
std::vector<std::string> ProviderNames(KeyFamily family) {
    std::vector<std::string> names;
    for (const auto& provider : quilmark::platform::crypt::AllProviders()) {
        if (provider.family == family) names.emplace_back(provider.name);
    }
    return names;
}

// A provider that exists but belongs to another family counts as unknown.
const quilmark::platform::crypt::ProviderInfo* ProviderNamed(KeyFamily family,
                                                             const std::string& name) {
    const auto* provider = quilmark::platform::crypt::FindProviderByName(name);
    return provider != nullptr && provider->family == family ? provider : nullptr;
}

// Refuses names outside the family and saves the name as the provider table spells it, not as it
// was passed in.
void ContainerFamily::SelectProvider(const std::string& name) const {
    const auto* provider = ProviderNamed(family, name);
    if (provider == nullptr) Fail(std::string("unknown ") + familyName + " provider " + name);
    LibraryState state = State();
    state.provider = std::string(provider->name);
    state.Save();
}

void ContainerFamily::MakeCurrent(const std::string& container) const {
    LibraryState state = State();
    // An unchanged current container skips the write, so each Use of the current container does
    // not rewrite the state file.
    if (state.container == container) return;
    state.container = container;
    state.Save();
}

// An empty name means the current container. Opening a named container makes it current too, so
// later calls without a name reach it.
KeyContainer ContainerFamily::Use(const std::string& name) const {
    std::string chosen = name.empty() ? State().container : name;
    if (chosen.empty()) Fail(std::string("no ") + containerWord + " is selected");
    auto container = KeyContainer::Open(family, chosen);
    if (!container.ok()) Fail(containerWord + (" " + chosen) + " does not exist");
    // Made current only after the open succeeded, so a name that does not exist never replaces the
    // current container.
    MakeCurrent(chosen);
    return std::move(container).value();
}

void ContainerFamily::Create(const std::string& container) const {
    if (container.empty()) Fail("no container name");
    // Creation fails when the name is already taken; an existing container is never reused.
    if (!KeyContainer::Create(family, container).ok()) {
        Fail(containerWord + (" " + container) + " cannot be created (it may exist)");
    }
    MakeCurrent(container);
}

// Creates a container under a freshly generated name, which also becomes current, and returns that
// name.
std::string ContainerFamily::CreateNew() const {
    std::string name = quilmark::platform::crypt::NewContainerName();
    Create(name);
    return name;
}

// The provider name is only checked against the family; it is not used to find the container.
// Returns the deleted name.
std::string ContainerFamily::Delete(const std::string& provider,
                                    const std::string& container) const {
    if (!provider.empty() && ProviderNamed(family, provider) == nullptr) {
        Fail(std::string("unknown ") + familyName + " provider " + provider);
    }
    // An empty name selects nothing: a request without a name never deletes the container a
    // page used last.
    if (container.empty()) Fail(std::string("no ") + containerWord + " name");
    LibraryState state = State();
    const std::string& name = container;
    // The state is read before deleting, and the current container is cleared only when it is the
    // one that went, so a deleted name never stays current.
    if (!KeyContainer::Delete(family, name).ok()) {
        Fail(containerWord + (" " + name) + " does not exist");
    }
    if (state.container == name) {
        state.container.clear();
        state.Save();
    }
    return name;
}

// A MY certificate counts as bound when its key-provider info names a provider of this family;
// certificates without that info are left out.
std::vector<Certificate> BoundCertificates(KeyFamily family) {
    std::vector<Certificate> bound;
    for (auto& cert : StoreCertificates("MY")) {
        const auto& info = cert.keyProvInfo();
        if (info && ProviderNamed(family, info->provider) != nullptr) {
            bound.push_back(std::move(cert));
        }
    }
    return bound;
}

std::vector<std::string> BoundCertificateInfoAt(KeyFamily family, int32_t index) {
    auto certs = BoundCertificates(family);
    // Negative indexes and indexes past the end both fail; the index counts bound certificates of
    // the family in MY's order.
    if (index < 0 || static_cast<size_t>(index) >= certs.size()) {
        Fail(std::string(family == KeyFamily::kSm2 ? "no SM2 certificate" : "no certificate") +
             " at index " + std::to_string(index));
    }
    const Certificate& cert = certs[static_cast<size_t>(index)];
    // Eight entries: provider and container from the binding, then the six CertificateInfo fields,
    // read from the certificate's DER turned back into Base64.
    std::vector<std::string> info = {cert.keyProvInfo()->provider, cert.keyProvInfo()->container};
    for (auto& field : CertificateInfo(ToBase64(cert.der()))) info.push_back(std::move(field));
    return info;
}

}  // namespace merovant::work
