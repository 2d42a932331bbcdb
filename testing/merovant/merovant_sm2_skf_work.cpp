/*
 * Implements the SKF USB-key functions of the enrolment library over a provider library that the
 * service's allow list admits, using the provider's GM/T 0016 function table through small owning
 * handle classes (Provider, Device, Application, Container, SessionKey). A single process-wide
 * session of provider, device, application and PIN flag is opened lazily with defaults or by an
 * explicit selection. It is reused across calls, and after a failed selection every session call
 * fails until the next selection. The current container is kept per key identity in a small text
 * file and is used wherever a container name is empty. The token does only private-key work (key
 * generation, signing, key import, session-key unwrap and decryption); request building, DER
 * encodings, Z digests, verification and encryption are done with OpenSSL and the service's
 * SM2/SM3 code. The certificate list walks every listed provider on its own, apart from the
 * session.
 */
#include "testing/merovant/merovant_sm2_skf_work.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "service/common/hex.h"
#include "service/der/ber_codec.h"
#include "service/der/der_reader.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/key_container.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/known_folders.h"
#include "service/platform/library_allow_list.h"
#include "service/sm/sm2.h"
#include "service/sm/sm3.h"
#include "service/usbkey/multi_string.h"
#include "service/usbkey/skf_api.h"
#include "service/usbkey/skf_provider.h"
#include "testing/merovant/merovant_support.h"
#include "testing/merovant/merovant_work.h"

namespace merovant::skf {

namespace {

using quilmark::platform::crypt::EvpPkeyPtr;
using Bytes = std::vector<uint8_t>;
using Point = quilmark::sm::Sm2PublicKey;

// Every failure in this file becomes a LibraryError carrying text. The probing loops
// (ChooseDevice, AllCertificates) catch that type alone to skip an item.
[[noreturn]] void Fail(const std::string& text) {
    throw LibraryError(text);
}

// ---- SKF results ----

std::string Hex32(ULONG value) {
    return "0x" + quilmark::HexWord(value);
}

// "SAR_PIN_INCORRECT (0x0A000024)", or the bare number for codes outside the standard's table.
std::string CodeText(ULONG code) {
    struct Name {
        ULONG code;
        const char* name;
    };
    // The lookup is linear over this table. The last entry is the service's own code for a
    // provider that lacks a function.
    static constexpr Name kNames[] = {
        {SAR_FAIL, "SAR_FAIL"},
        {SAR_UNKNOWNERR, "SAR_UNKNOWNERR"},
        {SAR_NOTSUPPORTYETERR, "SAR_NOTSUPPORTYETERR"},
        {SAR_FILEERR, "SAR_FILEERR"},
        {SAR_INVALIDHANDLEERR, "SAR_INVALIDHANDLEERR"},
        {SAR_INVALIDPARAMERR, "SAR_INVALIDPARAMERR"},
        {SAR_READFILEERR, "SAR_READFILEERR"},
        {SAR_WRITEFILEERR, "SAR_WRITEFILEERR"},
        {SAR_NAMELENERR, "SAR_NAMELENERR"},
        {SAR_KEYUSAGEERR, "SAR_KEYUSAGEERR"},
        {SAR_NOTINITIALIZEERR, "SAR_NOTINITIALIZEERR"},
        {SAR_OBJERR, "SAR_OBJERR"},
        {SAR_MEMORYERR, "SAR_MEMORYERR"},
        {SAR_INDATALENERR, "SAR_INDATALENERR"},
        {SAR_INDATAERR, "SAR_INDATAERR"},
        {SAR_GENRANDERR, "SAR_GENRANDERR"},
        {SAR_HASHERR, "SAR_HASHERR"},
        {SAR_KEYNOTFOUNTERR, "SAR_KEYNOTFOUNTERR"},
        {SAR_CERTNOTFOUNTERR, "SAR_CERTNOTFOUNTERR"},
        {SAR_BUFFER_TOO_SMALL, "SAR_BUFFER_TOO_SMALL"},
        {SAR_DEVICE_REMOVED, "SAR_DEVICE_REMOVED"},
        {SAR_PIN_INCORRECT, "SAR_PIN_INCORRECT"},
        {SAR_PIN_LOCKED, "SAR_PIN_LOCKED"},
        {SAR_PIN_INVALID, "SAR_PIN_INVALID"},
        {SAR_PIN_LEN_RANGE, "SAR_PIN_LEN_RANGE"},
        {SAR_USER_NOT_LOGGED_IN, "SAR_USER_NOT_LOGGED_IN"},
        {SAR_APPLICATION_NOT_EXISTS, "SAR_APPLICATION_NOT_EXISTS"},
        {SAR_FILE_ALREADY_EXIST, "SAR_FILE_ALREADY_EXIST"},
        {SAR_NO_ROOM, "SAR_NO_ROOM"},
        {SAR_FILE_NOT_EXIST, "SAR_FILE_NOT_EXIST"},
        {SAR_REACH_MAX_CONTAINER_COUNT, "SAR_REACH_MAX_CONTAINER_COUNT"},
        {quilmark::usbkey::ERR_PROVIDER_NOT_LOADED, "provider function missing"},
    };
    for (const auto& entry : kNames) {
        if (entry.code == code) return std::string(entry.name) + " (" + Hex32(code) + ")";
    }
    // Codes not in the table, such as vendor-specific ones, are shown as the hex number alone.
    return Hex32(code);
}

// With an empty `about` the text reads "SKF_X failed: …". Otherwise it reads, for example,
// "SKF_ConnectDev (device D) failed: SAR_FAIL (0x…)".
void Check(ULONG result, const char* function, const std::string& about = "") {
    if (result == SAR_OK) return;
    Fail(std::string(function) + (about.empty() ? "" : " (" + about + ")") +
         " failed: " + CodeText(result));
}

// ---- Providers ----

// The service's list, with the same cache-folder rule as the service's own list.
quilmark::platform::LibraryAllowList AllowList() {
    // Without a roaming folder, the cache folder passed to the list stays the empty text.
    std::string cacheFolder;
    if (auto roaming = quilmark::platform::RoamingAppDataFolder(false)) {
        cacheFolder = *roaming + "/cache";
    }
    return quilmark::platform::LibraryAllowList(quilmark::platform::LibraryListInForce(),
                                                {cacheFolder});
}

// One loaded provider library; unloaded when the object goes.
class Provider {
  public:
    // The provider `name` (empty: the first listed), loaded only when the list allows it.
    static std::unique_ptr<Provider> Load(const std::string& requested) {
        // A fresh allow list is built on every load, so a change to the list takes effect on the
        // next call.
        auto list = AllowList();
        std::string name = requested;
        // When no name is given, the first listed name is taken. It still goes through the same
        // Check below as a named provider.
        if (name.empty()) {
            auto listed = list.Listed(quilmark::platform::LibraryKind::kSkfProvider);
            if (listed.empty()) {
                Fail(std::string("no SKF provider is listed in [skf] of ") + list.listFile());
            }
            name = listed.front();
        }
        auto decision = list.Check(quilmark::platform::LibraryKind::kSkfProvider, name);
        if (!decision.allowed) Fail("SKF provider refused: " + decision.reason);
        // The constructor is private, so the object is made with new. If loading fails, the throw
        // releases it through the unique_ptr.
        auto provider = std::unique_ptr<Provider>(new Provider(name));
        if (!provider->skf_.loadProviderLibrary(decision.loadPath)) {
            Fail("SKF provider " + name +
                 " cannot be loaded (missing, or lacking a function of GM/T 0016)");
        }
        return provider;
    }
    // Device, Application, Container and SessionKey hold only a raw pointer to the Provider, so it
    // must outlive every one of them. Session's destructor keeps that order.
    ~Provider() { skf_.Unload(); }
    // Copying is refused so that the library is unloaded exactly once.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    const std::string& name() const { return name_; }

    template <class Function, class... Args>
    ULONG Call(Args... args) const {
        // The arguments are taken by value and forwarded to the table entry whose type is
        // `Function`.
        return skf_.Call<Function>(args...);
    }

  private:
    explicit Provider(std::string name) : name_(std::move(name)) {}
    std::string name_;
    quilmark::usbkey::SkfProvider skf_;
};

// For example, SKF_CALL(p, ConnectDev, n, &h) becomes p.Call<quilmark::usbkey::skf::ConnectDev>(n,
// &h).
#define SKF_CALL(provider, function, ...) \
    (provider).Call<quilmark::usbkey::skf::function>(__VA_ARGS__)

// A name list with the size protocol: a null buffer asks for the size.
std::vector<std::string> NameList(const std::function<ULONG(LPSTR, ULONG*)>& call,
                                  const char* function, const std::string& about) {
    // The first call, with a null buffer, only asks for the size.
    ULONG size = 0;
    Check(call(nullptr, &size), function, about);
    // A size of zero means an empty list, and no second call is made.
    if (size == 0) return {};
    // Sizes over 1 MiB are refused before the buffer is allocated.
    if (size > (1u << 20)) Fail(std::string(function) + " reports an impossibly long list");
    std::vector<uint8_t> buffer(size);
    ULONG filled = size;
    Check(call(reinterpret_cast<LPSTR>(buffer.data()), &filled), function, about);
    // The provider may report fewer octets than the buffer holds, so only min(filled, buffer size)
    // octets are parsed.
    return quilmark::usbkey::ReadMultiString(buffer, std::min<size_t>(filled, buffer.size()));
}

// A narrow text for a provider: the provider keeps the pointer only during the call.
LPSTR Narrow(const std::string& text) {
    // The SKF prototypes take a non-const LPSTR. The string must stay alive for the whole call,
    // which holds when the result is passed straight into SKF_CALL.
    return const_cast<LPSTR>(text.c_str());
}

// ---- Handles ----

class Device {
  public:
    // A failed connect throws out of the constructor, so no destructor runs and no disconnect
    // follows.
    Device(const Provider& provider, const std::string& name) : provider_(&provider), name_(name) {
        Check(SKF_CALL(provider, ConnectDev, Narrow(name), &handle_), "SKF_ConnectDev",
              "device " + name);
    }
    // Only a handle the connect actually set is disconnected.
    ~Device() {
        if (handle_ != nullptr) SKF_CALL(*provider_, DisConnectDev, handle_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    DEVHANDLE handle() const { return handle_; }
    const std::string& name() const { return name_; }

    // {serial number, label}.
    std::pair<std::string, std::string> Info() const {
        DEVINFO info{};
        Check(SKF_CALL(*provider_, GetDevInfo, handle_, &info), "SKF_GetDevInfo",
              "device " + name_);
        // The provider's fixed-size char fields need not end with a NUL, so strnlen stops at the
        // first NUL or at the array's end, whichever comes first.
        return {
            std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)),
            std::string(info.Label, strnlen(info.Label, sizeof info.Label))};
    }
    std::vector<std::string> Applications() const {
        return NameList(
            [&](LPSTR list, ULONG* size) {
                return SKF_CALL(*provider_, EnumApplication, handle_, list, size);
            },
            "SKF_EnumApplication", "device " + name_);
    }

  private:
    const Provider* provider_;
    std::string name_;
    DEVHANDLE handle_ = nullptr;
};

class Application {
  public:
    // Only the device's handle is used, not the Device object itself, so the Device must stay
    // connected while this application is in use. Session and AllCertificates keep it alive for
    // that long.
    Application(const Provider& provider, const Device& device, const std::string& name)
        : provider_(&provider), name_(name) {
        Check(SKF_CALL(provider, OpenApplication, device.handle(), Narrow(name), &handle_),
              "SKF_OpenApplication", "application " + name);
    }
    // Closing the handle ends the login the token holds for it (the table of functions the
    // providers are loaded with has no SKF_ClearSecureState).
    ~Application() {
        if (handle_ != nullptr) SKF_CALL(*provider_, CloseApplication, handle_);
    }
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    HAPPLICATION handle() const { return handle_; }
    const std::string& name() const { return name_; }

    // A NameList over SKF_EnumContainer of this application.
    std::vector<std::string> Containers() const {
        return NameList(
            [&](LPSTR list, ULONG* size) {
                return SKF_CALL(*provider_, EnumContainer, handle_, list, size);
            },
            "SKF_EnumContainer", "application " + name_);
    }
    // A NameList over SKF_EnumFiles; WriteData and ReadData use it to see whether their data file
    // object exists.
    std::vector<std::string> Files() const {
        return NameList(
            [&](LPSTR list, ULONG* size) {
                return SKF_CALL(*provider_, EnumFiles, handle_, list, size);
            },
            "SKF_EnumFiles", "application " + name_);
    }

  private:
    const Provider* provider_;
    std::string name_;
    HAPPLICATION handle_ = nullptr;
};

class Container {
  public:
    // Opens `name`, or creates it when `create`.
    Container(const Provider& provider, const Application& app, const std::string& name,
              bool create)
        : provider_(&provider), name_(name) {
        // A name that already exists fails on create, and a missing one fails on open; both report
        // the container name.
        if (create) {
            Check(SKF_CALL(provider, CreateContainer, app.handle(), Narrow(name), &handle_),
                  "SKF_CreateContainer", "container " + name);
        } else {
            Check(SKF_CALL(provider, OpenContainer, app.handle(), Narrow(name), &handle_),
                  "SKF_OpenContainer", "container " + name);
        }
    }
    ~Container() {
        // Only an opened handle is closed.
        if (handle_ != nullptr) SKF_CALL(*provider_, CloseContainer, handle_);
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    HCONTAINER handle() const { return handle_; }
    const std::string& name() const { return name_; }

    // The certificate of the signing (sign) or encryption slot; nothing when the slot is empty.
    std::optional<Bytes> Certificate(bool sign) const {
        // The first export, with a null buffer, only asks for the length.
        ULONG size = 0;
        ULONG result =
            SKF_CALL(*provider_, ExportCertificate, handle_, sign ? TRUE : FALSE, nullptr, &size);
        // A provider may mark an empty slot either with SAR_CERTNOTFOUNTERR or with success and a
        // length of zero, and both count as no certificate.
        if (result == SAR_CERTNOTFOUNTERR || (result == SAR_OK && size == 0)) return std::nullopt;
        Check(result, "SKF_ExportCertificate", "container " + name_);
        // Lengths over 1 MiB are refused before the buffer is allocated.
        if (size > (1u << 20)) Fail("SKF_ExportCertificate reports an impossibly long certificate");
        Bytes cert(size);
        Check(SKF_CALL(*provider_, ExportCertificate, handle_, sign ? TRUE : FALSE, cert.data(),
                       &size),
              "SKF_ExportCertificate", "container " + name_);
        // The buffer is trimmed to the length the second call reported, never grown.
        cert.resize(std::min<size_t>(size, cert.size()));
        return cert;
    }

    Point PublicKey(bool sign) const;

  private:
    const Provider* provider_;
    std::string name_;
    HCONTAINER handle_ = nullptr;
};

class SessionKey {
  public:
    // The object takes ownership of a handle from SKF_ImportSessionKey. A null handle is never
    // closed.
    SessionKey(const Provider& provider, HANDLE handle) : provider_(&provider), handle_(handle) {}
    ~SessionKey() {
        if (handle_ != nullptr) SKF_CALL(*provider_, CloseHandle, handle_);
    }
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    HANDLE handle() const { return handle_; }

  private:
    const Provider* provider_;
    HANDLE handle_;
};

// ---- SM2 material ----

constexpr size_t kCoordinate = 32;

// The blob's 64-octet coordinate fields carry the 32-octet value in their second half. The first
// half stays zero from the value-initialisation.
ECCPUBLICKEYBLOB ToPublicBlob(const Point& point) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + 32, point.x.data(), kCoordinate);
    std::memcpy(blob.YCoordinate + 32, point.y.data(), kCoordinate);
    return blob;
}

// Only a 256-bit blob whose leading 32 octets are all zero in both coordinates is accepted. Any
// other blob fails instead of being cut down to 32 octets.
Point FromPublicBlob(const ECCPUBLICKEYBLOB& blob) {
    auto zero = [](const BYTE* field) {
        return std::all_of(field, field + 32, [](BYTE octet) { return octet == 0; });
    };
    if (blob.BitLen != 256 || !zero(blob.XCoordinate) || !zero(blob.YCoordinate)) {
        Fail("the provider's public key is not a 256-bit SM2 key");
    }
    Point point;
    std::memcpy(point.x.data(), blob.XCoordinate + 32, kCoordinate);
    std::memcpy(point.y.data(), blob.YCoordinate + 32, kCoordinate);
    return point;
}

Point Container::PublicKey(bool sign) const {
    ECCPUBLICKEYBLOB blob{};
    // `size` goes in as the buffer's length and comes back as the length written. It must come
    // back as exactly one blob.
    ULONG size = sizeof blob;
    Check(SKF_CALL(*provider_, ExportPublicKey, handle_, sign ? TRUE : FALSE,
                   reinterpret_cast<BYTE*>(&blob), &size),
          "SKF_ExportPublicKey",
          "container " + name_ + (sign ? ", signing key" : ", encryption key"));
    if (size != sizeof blob) Fail("SKF_ExportPublicKey gave no SM2 public key");
    return FromPublicBlob(blob);
}

// An OpenSSL SM2 public key for `point`, through its SubjectPublicKeyInfo.
EvpPkeyPtr KeyOf(const Point& point) {
    // A fixed DER head. Appending the 32 octets of X and then the 32 of Y completes the
    // SubjectPublicKeyInfo.
    static constexpr uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                              0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};
    Bytes spki(std::begin(kSpkiPrefix), std::end(kSpkiPrefix));
    spki.insert(spki.end(), point.x.begin(), point.x.end());
    spki.insert(spki.end(), point.y.begin(), point.y.end());
    const unsigned char* cursor = spki.data();
    // Any decoding failure here, such as a point off the curve, is reported as the point not lying
    // on the SM2 curve.
    EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
    if (!key) Fail("the public key is not a point of the SM2 curve");
    return key;
}

// The SM2 public key of a certificate; fails for any other key.
Point PointOf(X509* cert) {
    // X509_get0_pubkey returns a borrowed pointer, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    char group[64] = {};
    size_t groupLength = 0;
    // The group name must be exactly "SM2", so RSA keys and EC keys on other curves fail here.
    if (key == nullptr || EVP_PKEY_get_group_name(key, group, sizeof group, &groupLength) != 1 ||
        std::string(group) != "SM2") {
        Fail("the certificate's key is not an SM2 key");
    }
    // 65 octets fit 04 || X || Y of a 256-bit point. Sm2PublicKeyFromPoint refuses anything else.
    uint8_t encoded[65];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                        sizeof encoded, &length) != 1) {
        Fail("the certificate's SM2 key cannot be read");
    }
    auto point = quilmark::sm::Sm2PublicKeyFromPoint({encoded, length});
    if (!point) Fail("the certificate's SM2 key is not an uncompressed point");
    return *point;
}

bool SamePoint(const Point& a, const Point& b) {
    return a.x == b.x && a.y == b.y;
}

quilmark::platform::crypt::X509Ptr ParseCertificate(const std::string& text) {
    Bytes der = work::FromBase64(text, "certificate");
    const unsigned char* cursor = der.data();
    quilmark::platform::crypt::X509Ptr cert(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Octets left over after the certificate also fail, so exactly one DER certificate is
    // accepted.
    if (!cert || cursor != der.data() + der.size()) Fail("the certificate cannot be decoded");
    return cert;
}

Bytes DerOf(X509* cert) {
    // Two passes: first the length, then the encoding into a buffer of that size.
    int length = i2d_X509(cert, nullptr);
    if (length <= 0) Fail("cannot encode the certificate");
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_X509(cert, &cursor);
    return der;
}

// e = SM3(Z || message); Z with the page's ID when asked for and given, else the default.
quilmark::sm::Sm3Digest SignerDigest(const Point& key, std::span<const uint8_t> message,
                                     const std::string& signerId, bool useId) {
    // When useId is false or the ID is empty, the default identity is used regardless of the other
    // argument.
    if (!useId || signerId.empty()) return quilmark::sm::Sm2SignerDigest(key, message);
    // ENTL is the ID's length in bits in 16 bits. 8191 octets give 65528 bits, which fits; 8192
    // octets would give 65536, which does not.
    if (signerId.size() > 8191) Fail("the signer ID is longer than 8191 octets");
    const size_t bits = signerId.size() * 8;
    // Big-endian: for example, a 16-octet ID is 128 bits, giving ENTL = {0x00, 0x80}.
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    // The curve's a, b, xG and yG follow ENTL and the default ID in the standard prefix.
    auto curve = quilmark::sm::Sm2ZPrefix().subspan(18);
    // Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA). The 18 prefix octets skipped above
    // are the 2 of the default ENTL and the 16 of the default ID.
    quilmark::sm::Sm3 z;
    z.Update(entl);
    z.Update({reinterpret_cast<const uint8_t*>(signerId.data()), signerId.size()});
    z.Update(curve);
    z.Update(key.x);
    z.Update(key.y);
    auto zValue = z.Final();
    // e = SM3(Z || M) is the 32-octet value the token signs and the software verifies.
    quilmark::sm::Sm3 e;
    e.Update(zValue);
    e.Update(message);
    return e.Final();
}

// The view points into the string and is valid only while that string lives.
std::span<const uint8_t> OctetsOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// DER SEQUENCE { r, s } (minimal INTEGERs) of a token's signature.
Bytes SignatureDer(const ECCSIGNATUREBLOB& blob) {
    using SigPtr = quilmark::platform::crypt::OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;
    SigPtr sig(ECDSA_SIG_new());
    // r and s are the low 32 octets of the blob's 64-octet fields. BN_bin2bn drops leading zeros,
    // so the INTEGERs come out minimal.
    BIGNUM* r = BN_bin2bn(blob.r + 32, 32, nullptr);
    BIGNUM* s = BN_bin2bn(blob.s + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes r and s only when it succeeds, so on failure they are freed here.
    // BN_free ignores a null pointer.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        Fail("cannot encode the signature");
    }
    int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) Fail("cannot encode the signature");
    Bytes der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_ECDSA_SIG(sig.get(), &cursor);
    return der;
}

// GM/T 0009 SM2Cipher DER: SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipher OCTET
// STRING }.
struct Sm2Cipher {
    // The coordinates are fixed 32-octet big-endian values; `cipher` has whatever length the DER
    // gave.
    quilmark::sm::Sm2Coordinate x{}, y{};
    std::array<uint8_t, 32> hash{};
    Bytes cipher;
};

Sm2Cipher ParseSm2Cipher(std::span<const uint8_t> der, const char* what) {
    using namespace quilmark::der;
    auto bad = [&]() { Fail(std::string("the ") + what + " is not an SM2Cipher"); };
    DerReader outer(der), body;
    // The input must be exactly one SEQUENCE, with nothing after it.
    if (!outer.GetAsn1(kSequence, body) || !outer.empty()) bad();
    Sm2Cipher parsed;
    for (auto* coordinate : {&parsed.x, &parsed.y}) {
        std::span<const uint8_t> magnitude;
        // Each coordinate is an unsigned INTEGER of up to 32 octets, right-aligned. For example, a
        // 31-octet x fills octets 1 to 31 and octet 0 stays zero.
        if (!body.GetUnsignedInteger(magnitude) || magnitude.size() > 32) bad();
        std::copy(magnitude.begin(), magnitude.end(), coordinate->end() - magnitude.size());
    }
    std::span<const uint8_t> hash, cipher;
    std::vector<uint8_t> joined;
    // The hash must be exactly 32 octets, the size of an SM3 digest.
    if (!body.GetOctetString(hash, joined) || hash.size() != 32) bad();
    std::copy(hash.begin(), hash.end(), parsed.hash.begin());
    // The cipher octets must not be empty, and nothing may follow them inside the SEQUENCE.
    if (!body.GetOctetString(cipher, joined) || cipher.empty() || !body.empty()) bad();
    parsed.cipher.assign(cipher.begin(), cipher.end());
    return parsed;
}

// An ECCCIPHERBLOB of `cipher` in memory the caller keeps (the blob's array runs on).
Bytes CipherBlob(const Sm2Cipher& cipher) {
    // The blob's Cipher array runs on past the struct. The allocation reserves at least 4 octets
    // there before being trimmed to header plus cipher length; for example, a 16-octet SM4 key
    // ends up as header + 16. The caller must keep the vector alive while the provider reads the
    // blob.
    Bytes memory(offsetof(ECCCIPHERBLOB, Cipher) + std::max<size_t>(cipher.cipher.size(), 4));
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(memory.data());
    std::memcpy(blob->XCoordinate + 32, cipher.x.data(), 32);
    std::memcpy(blob->YCoordinate + 32, cipher.y.data(), 32);
    std::memcpy(blob->HASH, cipher.hash.data(), 32);
    blob->CipherLen = static_cast<ULONG>(cipher.cipher.size());
    std::memcpy(blob->Cipher, cipher.cipher.data(), cipher.cipher.size());
    memory.resize(offsetof(ECCCIPHERBLOB, Cipher) + cipher.cipher.size());
    return memory;
}

// ---- The session ----

struct Session {
    std::unique_ptr<Provider> provider;  // first in, last out: the handles need it
    std::unique_ptr<Device> device;
    std::string serial;
    std::unique_ptr<Application> app;
    // Only VerifyPin sets this flag. A new Session always starts with false, so a reselection
    // forgets the login.
    bool pinVerified = false;

    // The order is spelled out so that no rearranging of the fields can unload the library before
    // the application is closed and the device disconnected.
    ~Session() {
        app.reset();
        device.reset();
        provider.reset();
    }
};

// The one state that all session calls share: either an open session, or none plus possibly the
// reason the last selection failed.
struct LibrarySession {
    std::unique_ptr<Session> open;
    std::string selectionFailure;  // why the last selection failed; no key until the next one
};

// Never destroyed: at the process's end a provider's own statics may be gone already, so an
// open session is not closed then (releaseLibraryHandle closes it at the end of each request).
LibrarySession& Library() {
    static LibrarySession* library = new LibrarySession;
    return *library;
}

std::string ChooseDevice(const Provider& provider, const std::string& wanted, bool bySerial,
                         std::string* serial) {
    // EnumDev with TRUE asks for the keys that are plugged in now.
    auto devices = NameList(
        [&](LPSTR list, ULONG* size) { return SKF_CALL(provider, EnumDev, TRUE, list, size); },
        "SKF_EnumDev", "provider " + provider.name());
    if (devices.empty()) Fail("no key of provider " + provider.name() + " is plugged in");
    // An empty wish takes the first key the provider lists.
    if (wanted.empty()) return devices.front();
    // A device name must appear among the plugged-in keys; the name is not connected here.
    if (!bySerial) {
        if (std::find(devices.begin(), devices.end(), wanted) == devices.end()) {
            Fail("provider " + provider.name() + " has no device named " + wanted);
        }
        return wanted;
    }
    // By serial, each key is connected in turn and asked for its serial. Every probe Device
    // disconnects at the end of its iteration, and a key that fails to answer is skipped.
    for (const auto& name : devices) {
        try {
            Device device(provider, name);
            if (device.Info().first == wanted) {
                *serial = wanted;
                return name;
            }
        } catch (const LibraryError&) {
            // A key that cannot be asked is not the one wanted.
        }
    }
    // Fail never returns, so the function needs no return after it.
    Fail("provider " + provider.name() + " has no key with serial number " + wanted);
}

std::unique_ptr<Session> OpenSession(const std::string& provider, const std::string& device,
                                     bool bySerial, const std::string& application) {
    // The parts are built in dependency order. A throw midway destroys the partial Session, which
    // closes whatever was already opened.
    auto session = std::make_unique<Session>();
    session->provider = Provider::Load(provider);
    std::string name = ChooseDevice(*session->provider, device, bySerial, &session->serial);
    session->device = std::make_unique<Device>(*session->provider, name);
    // The serial always comes from the connected device, so the current-container file is keyed by
    // the real serial however the key was chosen.
    session->serial = session->device->Info().first;
    std::string appName = application;
    // An empty application name takes the key's first application.
    if (appName.empty()) {
        auto apps = session->device->Applications();
        if (apps.empty()) Fail("device " + name + " has no application");
        appName = apps.front();
    }
    session->app = std::make_unique<Application>(*session->provider, *session->device, appName);
    return session;
}

Session& Current() {
    LibrarySession& library = Library();
    // After a failed selection there is no fallback to a default key: every session call fails
    // with the stored reason.
    if (!library.selectionFailure.empty()) Fail(library.selectionFailure);
    // The first use opens the defaults: the first listed provider, the first plugged-in key, and
    // that key's first application.
    if (!library.open) library.open = OpenSession("", "", false, "");
    return *library.open;
}

void Select(const std::string& provider, const std::string& device, bool bySerial,
            const std::string& application) {
    LibrarySession& library = Library();
    // The former session and its PIN login end before the new one opens, so a failed selection
    // leaves no session at all.
    library.open.reset();
    library.selectionFailure.clear();
    try {
        library.open = OpenSession(provider, device, bySerial, application);
    } catch (const LibraryError& failure) {
        // The reason is stored for Current and the error is rethrown to the caller.
        library.selectionFailure = std::string("no key is selected: ") + failure.what();
        throw;
    }
}

// ---- The current container ----

std::string CurrentFile() {
    // One file serves every key. ReadCurrent honours it only for the key whose identity it
    // records.
    return LibraryState::Folder() + "/skf_container";
}

// The device appears by serial number, not by name. The lines are in this fixed order.
std::vector<std::string> KeyIdentity(const Session& session) {
    return {"provider=" + session.provider->name(), "device=" + session.serial,
            "application=" + session.app->name()};
}

// An example file reads "provider=P", "device=SN", "application=A", "container=C", one line each.
// Opening a different key therefore reads as having no current container.
std::string ReadCurrent(const Session& session) {
    std::ifstream file(CurrentFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    auto identity = KeyIdentity(session);
    if (lines.size() != 4 || !std::equal(identity.begin(), identity.end(), lines.begin()) ||
        lines[3].rfind("container=", 0) != 0) {
        // A missing file, a file of another key, or one in any other shape all mean no current
        // container.
        return {};
    }
    // 10 is the length of "container=", so what is left is the name, which may be empty.
    return lines[3].substr(10);
}

void WriteCurrent(const Session& session, const std::string& container) {
    // A name containing a newline would break the line format, so it is not recorded and the file
    // stays as it was.
    if (container.find('\n') != std::string::npos) return;
    std::string text;
    for (const auto& line : KeyIdentity(session)) text += line + "\n";
    text += "container=" + container + "\n";
    // The file is replaced in one step, with mode 0600.
    if (!quilmark::platform::crypt::WriteFileAtomically(CurrentFile(),
                                                        Bytes(text.begin(), text.end()), 0600)) {
        Fail("cannot keep the current container");
    }
}

// The container named (or the current one), opened and made the current one.
std::unique_ptr<Container> UseContainer(Session& session, const std::string& name) {
    // An empty name means the current container; if there is none either, the call fails.
    std::string current = ReadCurrent(session);
    std::string chosen = name.empty() ? current : name;
    if (chosen.empty()) Fail("no container is selected (name one, or create one first)");
    // The container is opened, never created, so a name the key lacks fails in SKF_OpenContainer.
    auto container = std::make_unique<Container>(*session.provider, *session.app, chosen, false);
    // The file is rewritten only when the choice differs from the current container.
    if (chosen != current) WriteCurrent(session, chosen);
    return container;
}

std::string NewContainerName() {
    // The braces of the GUID form are left out: some keys refuse them in names.
    std::string name = quilmark::platform::crypt::NewContainerName();
    // For example, a name like "{A-B}" becomes "A-B".
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == '{' || c == '}'; }),
        name.end());
    return name;
}

// A new signing key pair in `container`; its public key.
Point NewSigningKey(const Session& session, const Container& container) {
    // SGD_SM2_1 asks the token for an SM2 signing key pair. Only the public half comes back, as a
    // blob.
    ECCPUBLICKEYBLOB blob{};
    Check(SKF_CALL(*session.provider, GenECCKeyPair, container.handle(), SGD_SM2_1, &blob),
          "SKF_GenECCKeyPair", "container " + container.name());
    return FromPublicBlob(blob);
}

// The PKCS #10 request of `key`, signed on the token by the container's signing key.
std::string Request(const Session& session, const Container& container, const Point& key,
                    const std::string& dn, const std::string& signerId, bool useId) {
    using X509ReqPtr = quilmark::platform::crypt::OpenSslPtr<X509_REQ, X509_REQ_free>;
    using AlgorPtr = quilmark::platform::crypt::OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
    // The DN is parsed first, so bad syntax fails before any OpenSSL or token work.
    auto subject = work::BuildName(dn);
    EvpPkeyPtr publicKey = KeyOf(key);
    X509ReqPtr request(X509_REQ_new());
    AlgorPtr algorithm(X509_ALGOR_new());
    if (!request || !algorithm || X509_REQ_set_version(request.get(), 0) != 1 ||
        X509_REQ_set_subject_name(request.get(), subject.get()) != 1 ||
        X509_REQ_set_pubkey(request.get(), publicKey.get()) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_UNDEF, nullptr) !=
            1 ||
        X509_REQ_set1_signature_algo(request.get(), algorithm.get()) != 1) {
        Fail("cannot build the PKCS #10 request");
    }
    // The to-be-signed part is re-encoded from the current fields, so the octets that are hashed
    // match the ones the final DER carries.
    int tbsLength = i2d_re_X509_REQ_tbs(request.get(), nullptr);
    if (tbsLength <= 0) Fail("cannot encode the PKCS #10 request");
    Bytes tbs(static_cast<size_t>(tbsLength));
    unsigned char* cursor = tbs.data();
    if (i2d_re_X509_REQ_tbs(request.get(), &cursor) != tbsLength) {
        Fail("cannot encode the PKCS #10 request");
    }
    // Z is built from `key`, the same point placed in the request, so a verifier working from the
    // request's own key gets the same e.
    auto digest = SignerDigest(key, tbs, signerId, useId);
    ECCSIGNATUREBLOB signature{};
    // The token signs the 32-octet e directly; it is not given the message.
    Check(SKF_CALL(*session.provider, ECCSignData, container.handle(), digest.data(),
                   static_cast<ULONG>(digest.size()), &signature),
          "SKF_ECCSignData", "container " + container.name());
    Bytes der = SignatureDer(signature);
    // If setting the octets fails, the BIT STRING is freed here. Once X509_REQ_set0_signature has
    // it, the request owns it.
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    if (bits == nullptr ||
        ASN1_BIT_STRING_set(bits, der.data(), static_cast<int>(der.size())) != 1) {
        ASN1_BIT_STRING_free(bits);
        Fail("cannot build the PKCS #10 request");
    }
    // Whole octets: no unused bits.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    // With ASN1_STRING_FLAG_BITS_LEFT set and the low three bits zero, OpenSSL writes 0 as the
    // unused-bits count instead of deriving one from trailing zero bits.
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(request.get(), bits);
    int length = i2d_X509_REQ(request.get(), nullptr);
    if (length <= 0) Fail("cannot encode the PKCS #10 request");
    Bytes out(static_cast<size_t>(length));
    cursor = out.data();
    i2d_X509_REQ(request.get(), &cursor);
    // The whole DER CertificationRequest, in Base64.
    return work::ToBase64(out);
}

// ---- Envelope blobs ----

constexpr size_t kEnvelopeHead = 372;  // up to the ECCCipherBlob's cipher octets
// The name of the single file object in the application that WriteData replaces and ReadData
// reads.
constexpr char kDataFile[] = "MerovantData";
// Both transfer directions move at most 1024 octets per call. For example, 2500 octets go as 1024
// at offset 0, 1024 at offset 1024 and 452 at offset 2048.
constexpr ULONG kChunk = 1024;

void PutLe32(Bytes& out, ULONG value) {
    // Little-endian: for example, 0x00000401 becomes 01 04 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

ULONG GetLe32(const uint8_t* in) {
    return static_cast<ULONG>(in[0]) | static_cast<ULONG>(in[1]) << 8 |
           static_cast<ULONG>(in[2]) << 16 | static_cast<ULONG>(in[3]) << 24;
}

// The user PIN's maximum and remaining retries.
std::pair<ULONG, ULONG> PinCounts(const Session& session) {
    // The default-PIN flag is read but not returned.
    ULONG maximum = 0, remaining = 0;
    BOOL isDefault = FALSE;
    Check(SKF_CALL(*session.provider, GetPINInfo, session.app->handle(), USER_TYPE, &maximum,
                   &remaining, &isDefault),
          "SKF_GetPINInfo", "application " + session.app->name());
    return {maximum, remaining};
}

// The arcs of the algorithm identifier that Encrypt writes and Decrypt demands.
const std::vector<int> kSm4Cbc = {1, 2, 156, 10197, 1, 104, 2};

}  // namespace

// ---- Session and selection ----

void EndSession() {
    // Clearing the failure as well means the next request starts with the default key again,
    // through Current.
    LibrarySession& library = Library();
    library.open.reset();
    library.selectionFailure.clear();
}

std::vector<std::string> Providers() {
    return AllowList().Listed(quilmark::platform::LibraryKind::kSkfProvider);
}

std::vector<std::string> Devices(const std::string& name) {
    // The provider is loaded only for this listing and unloaded on return.
    auto provider = Provider::Load(name);
    return NameList(
        [&](LPSTR list, ULONG* size) { return SKF_CALL(*provider, EnumDev, TRUE, list, size); },
        "SKF_EnumDev", "provider " + provider->name());
}

std::vector<std::string> DeviceInfo(const std::string& name, const std::string& device) {
    auto provider = Provider::Load(name);
    // The serial found by ChooseDevice is not needed here, since the key is chosen by name.
    std::string unused;
    Device connected(*provider, ChooseDevice(*provider, device, false, &unused));
    auto [serial, label] = connected.Info();
    return {serial, label};
}

std::vector<std::string> Applications(const std::string& name, const std::string& device) {
    auto provider = Provider::Load(name);
    std::string unused;
    Device connected(*provider, ChooseDevice(*provider, device, false, &unused));
    return connected.Applications();
}

void UseDevice(const std::string& provider, const std::string& serialOrName, bool bySerial) {
    // This refusal comes before Select, so the open session is kept. An empty name without
    // bySerial means the first key.
    if (bySerial && serialOrName.empty()) Fail("no serial number given");
    Select(provider, serialOrName, bySerial, "");
}

void SetDevice(const std::string& provider, const std::string& device,
               const std::string& application) {
    // The device is always matched by name, and an empty application means the first one.
    Select(provider, device, false, application);
}

// ---- PIN ----

bool VerifyPin(const std::string& pin) {
    Session& session = Current();
    // An empty PIN is never sent to the token, and it clears any earlier login flag.
    if (pin.empty()) {
        session.pinVerified = false;
        SetLastError("no PIN given");
        return false;
    }
    ULONG retries = 0;
    ULONG result = SKF_CALL(*session.provider, VerifyPIN, session.app->handle(), USER_TYPE,
                            Narrow(pin), &retries);
    // The flag follows every attempt, so a wrong PIN after a right one clears it.
    session.pinVerified = result == SAR_OK;
    if (result == SAR_OK) return true;
    // For example: "the user PIN is wrong, 2 tries left (SKF_VerifyPIN: SAR_PIN_INCORRECT (0x…))",
    // returned as false rather than thrown.
    if (result == SAR_PIN_INCORRECT || result == SAR_PIN_LOCKED) {
        std::string text = result == SAR_PIN_LOCKED
                               ? "the user PIN is locked"
                               : "the user PIN is wrong, " + std::to_string(retries) +
                                     (retries == 1 ? " try" : " tries") + " left";
        SetLastError(text + " (SKF_VerifyPIN: " + CodeText(result) + ")");
        return false;
    }
    // Every other code throws here, because the result is not SAR_OK.
    Check(result, "SKF_VerifyPIN", "application " + session.app->name());
    return false;
}

// Neither a session is opened nor the token asked, so this reflects only VerifyPin calls since the
// last selection.
bool PinVerified() {
    LibrarySession& library = Library();
    if (library.open && library.open->pinVerified) return true;
    SetLastError("the user PIN has not been verified in this session");
    return false;
}

std::vector<std::string> PinInfo() {
    // The counts come back as {maximum, remaining}, in decimal.
    auto [maximum, remaining] = PinCounts(Current());
    return {std::to_string(maximum), std::to_string(remaining)};
}

// ---- Containers and data ----

std::vector<std::string> Containers() {
    return Current().app->Containers();
}

void CreateContainer(const std::string& name) {
    // The name is checked before any session is opened.
    if (name.empty()) Fail("no container name");
    Session& session = Current();
    // The handle is closed again when the function returns; the container stays on the key.
    Container container(*session.provider, *session.app, name, true);
    WriteCurrent(session, name);
}

void DeleteContainer(const std::string& name) {
    // An empty name selects nothing: a request without a name never deletes the current one.
    if (name.empty()) Fail("no container name");
    Session& session = Current();
    // The current container is read before the deletion, so that it can be cleared afterwards if
    // it was this one.
    std::string current = ReadCurrent(session);
    const std::string& chosen = name;
    Check(SKF_CALL(*session.provider, DeleteContainer, session.app->handle(), Narrow(chosen)),
          "SKF_DeleteContainer", "container " + chosen);
    // Clearing writes an empty container line, and ReadCurrent then yields the empty name.
    if (chosen == current) WriteCurrent(session, "");
}

void DeleteContainerAt(const std::string& provider, const std::string& device,
                       const std::string& application, const std::string& container,
                       bool verifyPin) {
    if (container.empty()) Fail("no container name");
    LibrarySession& library = Library();
    Session* target = nullptr;
    std::unique_ptr<Session> other;
    // The session's own key when every name given matches it (its login counts there).
    if (library.open && library.selectionFailure.empty() &&
        (provider.empty() || provider == library.open->provider->name()) &&
        (device.empty() || device == library.open->device->name()) &&
        (application.empty() || application == library.open->app->name())) {
        // The session's device is compared by its name, not its serial.
        target = library.open.get();
    } else {
        // A separate session starts with pinVerified false and is closed when this function
        // returns; empty names in it mean the defaults.
        other = OpenSession(provider, device, false, application);
        target = other.get();
    }
    // In a separate session the flag is always false, so verifyPin only passes for the session's
    // own key after a successful VerifyPin.
    if (verifyPin && !target->pinVerified) {
        Fail("the user PIN of application " + target->app->name() +
             " has not been verified in this session");
    }
    Check(SKF_CALL(*target->provider, DeleteContainer, target->app->handle(), Narrow(container)),
          "SKF_DeleteContainer", "container " + container);
    // The current container is cleared only in the target key's own record.
    if (ReadCurrent(*target) == container) WriteCurrent(*target, "");
}

void WriteData(const std::string& data) {
    Session& session = Current();
    // The 1 MiB limit is checked before the key is changed.
    if (data.size() > (1u << 20)) Fail("the data is longer than 1 MiB");
    const Provider& provider = *session.provider;
    HAPPLICATION app = session.app->handle();
    auto files = session.app->Files();
    // The old object is deleted first. If creating or writing fails afterwards, the application is
    // left with no data object.
    if (std::find(files.begin(), files.end(), kDataFile) != files.end()) {
        Check(SKF_CALL(provider, DeleteFile, app, Narrow(kDataFile)), "SKF_DeleteFile", kDataFile);
    }
    // Empty data therefore only removes the object.
    if (data.empty()) return;
    // The file is created at its final size; reading and writing both need the user account.
    Check(SKF_CALL(provider, CreateFile, app, Narrow(kDataFile), static_cast<ULONG>(data.size()),
                   SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT),
          "SKF_CreateFile", kDataFile);
    for (size_t offset = 0; offset < data.size(); offset += kChunk) {
        ULONG count = static_cast<ULONG>(std::min<size_t>(kChunk, data.size() - offset));
        auto* octets = reinterpret_cast<BYTE*>(const_cast<char*>(data.data() + offset));
        Check(SKF_CALL(provider, WriteFile, app, Narrow(kDataFile), static_cast<ULONG>(offset),
                       octets, count),
              "SKF_WriteFile", kDataFile);
    }
}

std::string ReadData() {
    Session& session = Current();
    const Provider& provider = *session.provider;
    HAPPLICATION app = session.app->handle();
    auto files = session.app->Files();
    if (std::find(files.begin(), files.end(), kDataFile) == files.end()) return {};
    FILEATTRIBUTE info{};
    Check(SKF_CALL(provider, GetFileInfo, app, Narrow(kDataFile), &info), "SKF_GetFileInfo",
          kDataFile);
    // The size reported on the token is capped at 1 MiB before any reading.
    if (info.FileSize > (1u << 20)) Fail("the data object is longer than 1 MiB");
    std::string data;
    std::vector<uint8_t> chunk(kChunk);
    while (data.size() < info.FileSize) {
        ULONG want = std::min<ULONG>(kChunk, info.FileSize - static_cast<ULONG>(data.size()));
        // `got` goes in as the buffer's capacity and comes back as the octets read.
        ULONG got = kChunk;
        Check(SKF_CALL(provider, ReadFile, app, Narrow(kDataFile), static_cast<ULONG>(data.size()),
                       want, chunk.data(), &got),
              "SKF_ReadFile", kDataFile);
        // A zero count would loop forever and a larger one would overrun `want`, so both fail.
        if (got == 0 || got > want) Fail("SKF_ReadFile gave a wrong length");
        data.append(reinterpret_cast<const char*>(chunk.data()), got);
    }
    return data;
}

// ---- Keys and requests ----

std::string NewContainer() {
    Session& session = Current();
    std::string name = NewContainerName();
    Container container(*session.provider, *session.app, name, true);
    // The public key is not returned; the container just holds a signing key pair.
    NewSigningKey(session, container);
    WriteCurrent(session, name);
    return name;
}

std::vector<std::string> NewContainerRequest(const std::string& dn, const std::string& signerId,
                                             bool useId) {
    // What can be refused is checked before a container comes into being.
    work::BuildName(dn);
    // The same 8191-octet limit as SignerDigest, checked before any container exists. With useId
    // false the ID is ignored, so it is not checked.
    if (useId && signerId.size() > 8191) Fail("the signer ID is longer than 8191 octets");
    Session& session = Current();
    std::string name = NewContainerName();
    std::string request;
    {
        // The block closes the container handle before the name is written as current.
        Container container(*session.provider, *session.app, name, true);
        try {
            Point key = NewSigningKey(session, container);
            request = Request(session, container, key, dn, signerId, useId);
        } catch (const LibraryError&) {
            // No half-made container is left behind.
            (void)SKF_CALL(*session.provider, DeleteContainer, session.app->handle(), Narrow(name));
            // The original error is rethrown after the delete. The delete's own result is ignored.
            throw;
        }
    }
    // The container becomes current only after the request has been built.
    WriteCurrent(session, name);
    return {name, request};
}

std::string NewRequest(const std::string& name, const std::string& dn, const std::string& signerId,
                       bool useId) {
    // The DN is checked before the container is opened or a key generated.
    work::BuildName(dn);
    Session& session = Current();
    // Using the container also makes it the current one.
    auto container = UseContainer(session, name);
    // The request carries this new key. The token signs the request with the container's signing
    // key.
    Point key = NewSigningKey(session, *container);
    return Request(session, *container, key, dn, signerId, useId);
}

// ---- Certificates ----

std::string Envelope(const std::string& certText, int32_t algorithm,
                     const std::string& encPrivateKey, const std::string& ukek) {
    if (static_cast<ULONG>(algorithm) == SGD_SM1_ECB) {
        Fail("SM1 (SGD_SM1_ECB 0x00000101) is not available in software; use SM4 (0x00000401)");
    }
    // Any code other than SGD_SMS4_ECB is refused, shown in hex.
    if (static_cast<ULONG>(algorithm) != SGD_SMS4_ECB) {
        Fail("unknown symmetric algorithm " + Hex32(static_cast<ULONG>(algorithm)));
    }
    auto cert = ParseCertificate(certText);
    ECCPUBLICKEYBLOB publicKey = ToPublicBlob(PointOf(cert.get()));
    Bytes wrapped = work::FromBase64(encPrivateKey, "encrypted private key");
    // The encrypted private key must be exactly 32 octets, the SM4-ECB cipher of a 32-octet
    // scalar.
    if (wrapped.size() != 32) {
        Fail("the encrypted private key is not the 32-octet SM4-ECB cipher of an SM2 key");
    }
    Sm2Cipher key = ParseSm2Cipher(work::FromBase64(ukek, "UKEK"), "UKEK");
    // The UKEK's SM2Cipher must carry a 16-octet SM4 key.
    if (key.cipher.size() != 16) Fail("the UKEK does not hold a 16-octet SM4 key");

    Bytes blob;
    // The layout by offset: version 0, algorithm 4, bits 8, encrypted private key 12 (64 octets),
    // public BitLen 76, X 80, Y 144, cipher X 208, cipher Y 272, hash 336, CipherLen 368, cipher
    // 372. ImportEncCertificate reads it back at the same offsets.
    PutLe32(blob, 1);
    PutLe32(blob, static_cast<ULONG>(algorithm));
    PutLe32(blob, 256);
    // The 32 cipher octets sit right-aligned in the 64-octet field, behind 32 zeros.
    blob.insert(blob.end(), 32, 0);
    blob.insert(blob.end(), wrapped.begin(), wrapped.end());
    PutLe32(blob, publicKey.BitLen);
    blob.insert(blob.end(), publicKey.XCoordinate, publicKey.XCoordinate + 64);
    blob.insert(blob.end(), publicKey.YCoordinate, publicKey.YCoordinate + 64);
    // CipherBlob is used here only to place the cipher's x and y in 64-octet fields.
    Bytes cipherBlob = CipherBlob(key);
    const auto* c = reinterpret_cast<const ECCCIPHERBLOB*>(cipherBlob.data());
    blob.insert(blob.end(), c->XCoordinate, c->XCoordinate + 64);
    blob.insert(blob.end(), c->YCoordinate, c->YCoordinate + 64);
    blob.insert(blob.end(), c->HASH, c->HASH + 32);
    PutLe32(blob, c->CipherLen);
    blob.insert(blob.end(), key.cipher.begin(), key.cipher.end());
    // For a 16-octet UKEK cipher, the result decodes to 388 octets.
    return work::ToBase64(blob);
}

void ImportSignCertificate(const std::string& name, const std::string& certText) {
    auto cert = ParseCertificate(certText);
    // The certificate is parsed and its SM2 key read before any session is opened.
    Point certKey = PointOf(cert.get());
    Session& session = Current();
    auto container = UseContainer(session, name);
    // The comparison is with the signing public key that the token itself exports for the
    // container.
    if (!SamePoint(container->PublicKey(true), certKey)) {
        Fail("the certificate's public key is not the signing key of container " +
             container->name());
    }
    Bytes der = DerOf(cert.get());
    // TRUE puts the certificate into the signing slot.
    Check(SKF_CALL(*session.provider, ImportCertificate, container->handle(), TRUE, der.data(),
                   static_cast<ULONG>(der.size())),
          "SKF_ImportCertificate", "container " + container->name());
}

void ImportEncCertificate(const std::string& name, const std::string& certText,
                          const std::string& envelope) {
    auto cert = ParseCertificate(certText);
    Point certKey = PointOf(cert.get());
    Bytes octets = work::FromBase64(envelope, "enveloped key");
    // The input must be longer than the 372-octet head, so at least one cipher octet must follow
    // it.
    if (octets.size() <= kEnvelopeHead) Fail("the enveloped key is too short");
    // CipherLen is read from offset 368, just before the cipher octets.
    const ULONG cipherLength = GetLe32(octets.data() + kEnvelopeHead - 4);
    // For example, a 16-octet cipher requires exactly 388 octets in all.
    if (cipherLength != octets.size() - kEnvelopeHead) {
        Fail("the enveloped key's cipher length does not match its size");
    }
    if (GetLe32(octets.data()) != 1) Fail("the enveloped key is not of version 1");
    // Into the provider's structure, in memory aligned for it, the cipher running on.
    Bytes memory(sizeof(ENVELOPEDKEYBLOB) + cipherLength);
    // Every field is copied into place one by one, since the wire layout is a packed little-endian
    // form and the struct follows the provider's own layout.
    auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(memory.data());
    blob->Version = 1;
    blob->ulSymmAlgID = GetLe32(octets.data() + 4);
    blob->ulBits = GetLe32(octets.data() + 8);
    std::memcpy(blob->cbEncryptedPriKey, octets.data() + 12, 64);
    blob->PubKey.BitLen = GetLe32(octets.data() + 76);
    std::memcpy(blob->PubKey.XCoordinate, octets.data() + 80, 64);
    std::memcpy(blob->PubKey.YCoordinate, octets.data() + 144, 64);
    std::memcpy(blob->ECCCipherBlob.XCoordinate, octets.data() + 208, 64);
    std::memcpy(blob->ECCCipherBlob.YCoordinate, octets.data() + 272, 64);
    std::memcpy(blob->ECCCipherBlob.HASH, octets.data() + 336, 32);
    blob->ECCCipherBlob.CipherLen = cipherLength;
    std::memcpy(blob->ECCCipherBlob.Cipher, octets.data() + kEnvelopeHead, cipherLength);
    // The public key in the blob must be the certificate's, and this is checked before the session
    // or the token is touched.
    if (!SamePoint(FromPublicBlob(blob->PubKey), certKey)) {
        Fail("the enveloped key does not belong to the certificate");
    }
    Session& session = Current();
    auto container = UseContainer(session, name);
    Check(SKF_CALL(*session.provider, ImportECCKeyPair, container->handle(), blob),
          "SKF_ImportECCKeyPair", "container " + container->name());
    // Once the import has succeeded, the copy of the wrapped key material is wiped.
    OPENSSL_cleanse(memory.data(), memory.size());
    Bytes der = DerOf(cert.get());
    // FALSE puts the certificate into the encryption slot.
    Check(SKF_CALL(*session.provider, ImportCertificate, container->handle(), FALSE, der.data(),
                   static_cast<ULONG>(der.size())),
          "SKF_ImportCertificate", "container " + container->name());
}

std::string ExportCertificate(const std::string& name, bool sign) {
    Session& session = Current();
    auto container = UseContainer(session, name);
    // true reads the signing slot and false the encryption slot.
    auto cert = container->Certificate(sign);
    if (!cert) {
        Fail("container " + container->name() + " has no " + (sign ? "signing" : "encryption") +
             " certificate");
    }
    return work::ToBase64(*cert);
}

// ---- Signatures and encryption ----

std::string Sign(const std::string& name, const std::string& plainText, const std::string& signerId,
                 bool useId) {
    Session& session = Current();
    auto container = UseContainer(session, name);
    // Z is built from the signing public key that the token reports for this container.
    auto digest = SignerDigest(container->PublicKey(true), OctetsOf(plainText), signerId, useId);
    ECCSIGNATUREBLOB signature{};
    Check(SKF_CALL(*session.provider, ECCSignData, container->handle(), digest.data(),
                   static_cast<ULONG>(digest.size()), &signature),
          "SKF_ECCSignData", "container " + container->name());
    // Base64 of the minimal DER SEQUENCE { r, s }.
    return work::ToBase64(SignatureDer(signature));
}

bool Verify(const std::string& name, const std::string& plainText, const std::string& signature,
            const std::string& signerId, bool useId) {
    Bytes der = work::FromBase64(signature, "signature");
    // The signature is decoded before any session is opened, so malformed input fails without
    // touching a key.
    auto parsed = quilmark::sm::Sm2SignatureFromDer(der);
    if (!parsed) Fail("the signature is not a DER SM2 signature");
    Session& session = Current();
    auto container = UseContainer(session, name);
    Point key = container->PublicKey(true);
    // The check runs in software, with e built from the same signer ID rules as signing.
    if (quilmark::sm::Sm2Verify(SignerDigest(key, OctetsOf(plainText), signerId, useId), *parsed,
                                key)) {
        return true;
    }
    // A mismatch is false plus the last error, not a failure.
    SetLastError("the signature does not verify with the signing key of container " +
                 container->name());
    return false;
}

std::string Encrypt(const std::string& name, const std::string& plainText) {
    Session& session = Current();
    auto container = UseContainer(session, name);
    // The container's encryption public key, taken from the token, becomes the OpenSSL key for
    // wrapping.
    EvpPkeyPtr key = KeyOf(container->PublicKey(false));

    uint8_t symmetric[16], iv[16];
    // A fresh SM4 key and IV are drawn for every call.
    if (RAND_bytes(symmetric, sizeof symmetric) != 1 || RAND_bytes(iv, sizeof iv) != 1) {
        Fail("no random octets");
    }
    quilmark::platform::crypt::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t wrappedLength = 0;
    // The first EVP_PKEY_encrypt only reports the length of the wrapped key; the second writes it.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &wrappedLength, symmetric, sizeof symmetric) != 1) {
        OPENSSL_cleanse(symmetric, sizeof symmetric);
        Fail("cannot encrypt to the container's encryption key");
    }
    Bytes wrapped(wrappedLength);
    if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &wrappedLength, symmetric, sizeof symmetric) !=
        1) {
        OPENSSL_cleanse(symmetric, sizeof symmetric);
        Fail("cannot encrypt to the container's encryption key");
    }
    wrapped.resize(wrappedLength);

    using quilmark::platform::crypt::EvpCipherCtxPtr;
    EvpCipherCtxPtr cipherCtx(EVP_CIPHER_CTX_new());
    // Sixteen extra octets leave room for the padding block that OpenSSL's default padding adds.
    Bytes content(plainText.size() + 16);
    int length = 0, last = 0;
    bool encrypted =
        cipherCtx &&
        EVP_EncryptInit_ex(cipherCtx.get(), EVP_sm4_cbc(), nullptr, symmetric, iv) == 1 &&
        EVP_EncryptUpdate(cipherCtx.get(), content.data(), &length,
                          reinterpret_cast<const unsigned char*>(plainText.data()),
                          static_cast<int>(plainText.size())) == 1 &&
        EVP_EncryptFinal_ex(cipherCtx.get(), content.data() + length, &last) == 1;
    // The SM4 key is wiped whether or not the encryption succeeded.
    OPENSSL_cleanse(symmetric, sizeof symmetric);
    if (!encrypted) Fail("cannot encrypt the plain text");
    content.resize(static_cast<size_t>(length + last));

    quilmark::der::BerEncoder der;
    // The output is SEQUENCE { SEQUENCE { OID SM4-CBC, OCTET STRING iv }, SM2Cipher of the SM4
    // key, OCTET STRING content }, the shape Decrypt demands.
    if (der.put("{{Oo}Ao}", {kSm4Cbc, std::span<const uint8_t>(iv, 16), wrapped, content}) < 0) {
        Fail("cannot encode the cipher text");
    }
    return work::ToBase64(der.ToVector());
}

std::string Decrypt(const std::string& name, const std::string& cipherText) {
    using namespace quilmark::der;
    Bytes octets = work::FromBase64(cipherText, "cipher text");
    auto bad = []() { Fail("the cipher text is not of this library's form"); };
    DerReader outer(octets), body, algorithm;
    std::span<const uint8_t> oid, iv, wrapped, content;
    std::vector<uint8_t> joined, joinedContent;
    std::vector<int> arcs;
    if (!outer.GetAsn1(kSequence, body) || !outer.empty() || !body.GetAsn1(kSequence, algorithm) ||
        !algorithm.GetOid(arcs) || arcs != kSm4Cbc || !algorithm.GetOctetString(iv, joined) ||
        iv.size() != 16 || !algorithm.empty() || !body.GetElement(kSequence, wrapped) ||
        !body.GetOctetString(content, joinedContent) || !body.empty() || content.empty() ||
        content.size() % 16 != 0 || content.size() > (1u << 24)) {
        // Every structural rule is checked before the session is used: the IV is 16 octets, and
        // the content is non-empty, a whole number of 16-octet blocks and at most 16 MiB.
        bad();
    }
    // The wrapped key must be an SM2Cipher of exactly 16 octets.
    Sm2Cipher key = ParseSm2Cipher(wrapped, "cipher text's key");
    if (key.cipher.size() != 16) bad();
    Bytes blob = CipherBlob(key);

    Session& session = Current();
    auto container = UseContainer(session, name);
    HANDLE handle = nullptr;
    // The token unwraps the SM4 key inside the container and hands back only a handle to it.
    Check(SKF_CALL(*session.provider, ImportSessionKey, container->handle(), SGD_SMS4_CBC,
                   blob.data(), static_cast<ULONG>(blob.size()), &handle),
          "SKF_ImportSessionKey", "container " + container->name());
    // From here on, the handle is closed on every exit, including failures.
    SessionKey sessionKey(*session.provider, handle);
    BLOCKCIPHERPARAM param{};
    std::memcpy(param.IV, iv.data(), 16);
    param.IVLen = 16;
    // Padding type 1 has the token strip the padding that Encrypt's OpenSSL default padding added.
    param.PaddingType = 1;
    Check(SKF_CALL(*session.provider, DecryptInit, handle, param), "SKF_DecryptInit");
    // Removing padding only shrinks the data, so the content's size is enough room for the output.
    Bytes plain(content.size());
    ULONG plainLength = static_cast<ULONG>(plain.size());
    Check(SKF_CALL(*session.provider, Decrypt, handle, const_cast<BYTE*>(content.data()),
                   static_cast<ULONG>(content.size()), plain.data(), &plainLength),
          "SKF_Decrypt");
    if (plainLength > plain.size()) Fail("SKF_Decrypt gave a wrong length");
    return std::string(plain.begin(), plain.begin() + plainLength);
}

// ---- The certificate list ----

namespace {

// One certificate, with where it was found: the device by name and its serial, and the raw DER.
struct Found {
    std::string provider, device, serial, application, container;
    Bytes der;
};

// Every certificate the listed providers reach. A provider that does not load, a key that
// cannot be asked, and the like are left out: the list shows what can be read.
std::vector<Found> AllCertificates() {
    // Each nested try covers one provider, device, application or container, so a failure skips
    // only that item and what lies under it.
    std::vector<Found> found;
    for (const auto& name : Providers()) {
        try {
            auto provider = Provider::Load(name);
            auto devices = NameList(
                [&](LPSTR list, ULONG* size) {
                    return SKF_CALL(*provider, EnumDev, TRUE, list, size);
                },
                "SKF_EnumDev", name);
            for (const auto& deviceName : devices) {
                try {
                    Device device(*provider, deviceName);
                    std::string serial = device.Info().first;
                    for (const auto& appName : device.Applications()) {
                        try {
                            Application app(*provider, device, appName);
                            for (const auto& containerName : app.Containers()) {
                                try {
                                    Container container(*provider, app, containerName, false);
                                    // The signing slot comes first, so a container with both
                                    // certificates gives two entries in a row. Every handle closes
                                    // at the end of its iteration.
                                    for (bool sign : {true, false}) {
                                        if (auto der = container.Certificate(sign)) {
                                            found.push_back({name, deviceName, serial, appName,
                                                             containerName, std::move(*der)});
                                        }
                                    }
                                } catch (const LibraryError&) {
                                }
                            }
                        } catch (const LibraryError&) {
                        }
                    }
                } catch (const LibraryError&) {
                }
            }
        } catch (const LibraryError&) {
        }
    }
    return found;
}

}  // namespace

int32_t CountCertificates() {
    // The count is capped at INT32_MAX to fit the return type.
    return static_cast<int32_t>(std::min<size_t>(AllCertificates().size(), INT32_MAX));
}

std::vector<std::string> CertificateInfoAt(int32_t index) {
    // The list is rebuilt on every call, so an index refers to the order at that moment.
    auto all = AllCertificates();
    if (index < 0 || static_cast<size_t>(index) >= all.size()) {
        Fail("no certificate at index " + std::to_string(index));
    }
    Found& entry = all[static_cast<size_t>(index)];
    // The five location fields come first, then the fields work::CertificateInfo reads from the
    // certificate.
    std::vector<std::string> info = {entry.provider, entry.device, entry.serial, entry.application,
                                     entry.container};
    for (auto& field : work::CertificateInfo(work::ToBase64(entry.der))) {
        info.push_back(std::move(field));
    }
    return info;
}

}  // namespace merovant::skf
