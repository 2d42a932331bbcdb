#pragma once
// The current user's system certificate stores: <root>/certstore/stores/<NAME>/. Store names
// compare without regard to case; a store that does not exist opens empty and comes into being
// with its first write. A store keeps its certificates in insertion order, each with its
// properties, in one file that every change replaces whole (temporary file and rename), so a
// change that fails or is interrupted leaves the store as it was. CRLs are files in crls/.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/platform/crypt/crypt_result.h"
#include "service/platform/crypt/openssl_ptr.h"

namespace quilmark::platform::crypt {

// The key-provider information property (container, provider, provider type, key spec).
struct KeyProvInfo {
    std::string container;  // UTF-8
    std::string provider;   // UTF-8
    uint32_t providerType = 0;
    uint32_t keySpec = 0;  // 1 exchange, 2 signature
    friend bool operator==(const KeyProvInfo&, const KeyProvInfo&) = default;
};

// A certificate and, when it came from a store, the store's name and the certificate's
// properties at the time it was read. Copies share the decoded certificate.
class Certificate {
  public:
    // kUndecodable unless `der` is exactly one DER certificate.
    static Result<Certificate> FromDer(std::span<const uint8_t> der);
    // Takes a reference of its own to `cert`.
    static Result<Certificate> FromX509(X509* cert);

    X509* x509() const { return cert_.get(); }
    const Bytes& der() const { return *der_; }
    // The DER encoding of the issuer name, as it stands in the certificate.
    Bytes IssuerDer() const;

    const std::optional<KeyProvInfo>& keyProvInfo() const { return keyProvInfo_; }
    void set_keyProvInfo(std::optional<KeyProvInfo> info) { keyProvInfo_ = std::move(info); }
    // The store it was read from ("" when none).
    const std::string& storeName() const { return storeName_; }
    void set_storeName(std::string name) { storeName_ = std::move(name); }

    bool SameAs(const Certificate& other) const { return *der_ == *other.der_; }

  private:
    friend class CertStore;

    std::shared_ptr<X509> cert_;
    std::shared_ptr<const Bytes> der_;
    std::optional<KeyProvInfo> keyProvInfo_;
    std::string storeName_;
};

class CertStore {
  public:
    // The system store of that name; an unknown name is an empty store. kBadName for a name
    // that cannot be a folder name, kStoreCorrupt when the store file cannot be read back.
    static Result<CertStore> Open(std::string_view name);

    // The name as the caller gave it.
    const std::string& name() const { return name_; }

    // The certificates in store order, each with its properties. Entries that do not decode
    // as certificates are left out here but kept in the file.
    std::vector<Certificate> Certificates() const;
    // The same for the certificates that have key-provider information only; the others are
    // not decoded.
    std::vector<Certificate> CertificatesWithKeyProvInfo() const;
    // The certificates whose issuer name has exactly this encoding, in store order.
    std::vector<Certificate> FindByIssuer(std::span<const uint8_t> issuerDer) const;
    // The first certificate, in store order, whose issuer name has exactly this encoding and
    // whose serial number text (SerialText) is exactly `serialText`; kNotFound when none.
    Result<Certificate> FindByIssuerAndSerial(std::span<const uint8_t> issuerDer,
                                              std::string_view serialText) const;
    // The store's copy of `cert` (with its properties); kNotFound when absent.
    Result<Certificate> Find(const Certificate& cert) const;

    // Appends `cert` with its key-provider information. A certificate that is already in the
    // store keeps its place; its key-provider information is replaced when `cert` has one.
    Status Add(const Certificate& cert);
    // Adds every certificate as Add does, in order, with one write of the store: all or none.
    Status AddAll(std::span<const Certificate> certs);
    // Sets or (with nullopt) removes the key-provider information of a certificate of the store.
    Status SetKeyProvInfo(const Certificate& cert, std::optional<KeyProvInfo> info);
    // Removes the certificate; kNotFound when absent.
    Status Remove(const Certificate& cert);

    // The CRLs of the store (DER), in no particular order; files that are no CRL are skipped.
    std::vector<Bytes> Crls() const;
    // Adds a DER CRL; kUndecodable when it is none.
    Status AddCrl(std::span<const uint8_t> der);

    // The folder that holds the store ("" without a profile root).
    const std::string& folder() const { return folder_; }

    // Names of the stores that exist, as their folders spell them.
    static std::vector<std::string> ExistingStores();

    struct Entry {
        std::shared_ptr<const Bytes> der;
        std::optional<KeyProvInfo> keyProvInfo;
        std::vector<std::string> otherLines;  // properties of later versions, kept as they are
    };
    // The entries of one reading of a store file, with what was decoded from them so far;
    // shared by every store opened on the same unchanged file (cert_store.cpp).
    class Snapshot;

  private:
    CertStore(std::string name, std::string folder)
        : name_(std::move(name)), folder_(std::move(folder)) {}
    std::string FilePath() const { return folder_ + "/certificates"; }
    Status Load();
    void RemoveLeftovers() const;
    template <class Change>
    Status Modify(Change change);
    // The certificate of entry `i`, when it decodes.
    std::optional<Certificate> CertificateAt(size_t i) const;

    std::string name_;
    std::string folder_;
    std::shared_ptr<Snapshot> snapshot_;
};

}  // namespace quilmark::platform::crypt