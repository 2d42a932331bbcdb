#include "service/platform/crypt/cert_store.h"

#include <dirent.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "service/common/ascii.h"
#include "service/common/hex.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/held_file.h"
#include "service/platform/crypt/name_encoding.h"
#include "service/platform/known_folders.h"
#include "service/platform/unique_dir.h"

namespace quilmark::platform::crypt {

namespace {

constexpr std::string_view kHeader = "quilmark-certificates 1";

std::optional<std::string> StoresRoot() {
    auto root = platform::ProfileRoot();
    if (!root) return std::nullopt;
    return *root + "/certstore/stores";
}

bool ValidStoreName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

std::string Base64(std::span<const uint8_t> data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<Bytes> FromBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    Bytes out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t padding = text.back() == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::optional<uint32_t> ParseNumber(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::optional<std::string> ParseName(std::string_view field) {
    if (field.empty() || field.front() != '=') return std::nullopt;
    return DecodeName(field.substr(1));
}

std::string HexSha256(std::span<const uint8_t> data) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    return HexEncode(digest, HexCase::kLower);
}

// One DER element at the front of `in`: its tag, its content and the whole element; the
// cursor moves past it. Definite lengths only.
struct Element {
    uint8_t tag = 0;
    std::span<const uint8_t> content;
    std::span<const uint8_t> whole;
};

std::optional<Element> TakeElement(std::span<const uint8_t>& in) {
    if (in.size() < 2) return std::nullopt;
    Element element;
    element.tag = in[0];
    size_t length = in[1];
    size_t header = 2;
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
        header += count;
    }
    if (in.size() - header < length) return std::nullopt;
    element.content = in.subspan(header, length);
    element.whole = in.first(header + length);
    in = in.subspan(header + length);
    return element;
}

// The issuer Name element and the serial number's content octets of a DER certificate, read
// without decoding it; nullopt when the encoding does not have that shape.
struct IssuerAndSerial {
    std::span<const uint8_t> issuer;
    std::span<const uint8_t> serial;
};

std::optional<IssuerAndSerial> PeekIssuerAndSerial(std::span<const uint8_t> der) {
    auto cert = TakeElement(der);
    if (!cert || cert->tag != 0x30) return std::nullopt;
    std::span<const uint8_t> body = cert->content;
    auto tbs = TakeElement(body);
    if (!tbs || tbs->tag != 0x30) return std::nullopt;
    std::span<const uint8_t> fields = tbs->content;
    auto field = TakeElement(fields);
    if (field && field->tag == 0xA0) field = TakeElement(fields);  // the version
    if (!field || field->tag != 0x02) return std::nullopt;
    std::span<const uint8_t> serial = field->content;
    auto algorithm = TakeElement(fields);
    if (!algorithm || algorithm->tag != 0x30) return std::nullopt;
    auto issuer = TakeElement(fields);
    if (!issuer || issuer->tag != 0x30) return std::nullopt;
    return IssuerAndSerial{issuer->whole, serial};
}

std::string AsKey(std::span<const uint8_t> octets) {
    return std::string(reinterpret_cast<const char*>(octets.data()), octets.size());
}

}  // namespace

// What one reading of a store file held. Entries are decoded into certificates when first asked
// for and the result kept, so a store that does not change is decoded once per process. An
// index by issuer name and serial number, read from the encodings without decoding them, finds
// a certificate without decoding the others.
class CertStore::Snapshot {
  public:
    explicit Snapshot(std::vector<Entry> entries) : entries_(std::move(entries)) {
        decoded_.resize(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            auto peeked = PeekIssuerAndSerial(*entries_[i].der);
            if (!peeked) {
                unindexed_.push_back(i);
                continue;
            }
            byIssuer_[AsKey(peeked->issuer)].push_back({i, AsKey(peeked->serial)});
        }
    }

    const std::vector<Entry>& entries() const { return entries_; }

    // The decoded certificate of entry `i`; null when it does not decode.
    std::shared_ptr<X509> Decoded(size_t i) {
        std::lock_guard<std::mutex> guard(mutex_);
        Decoding& slot = decoded_[i];
        if (!slot.tried) {
            slot.tried = true;
            auto cert = Certificate::FromDer(*entries_[i].der);
            if (cert.ok()) slot.cert = cert->cert_;
        }
        return slot.cert;
    }

    // Entries that may have this issuer name and (when given) these serial content octets, in
    // store order: the indexed ones that match and those the index could not read.
    std::vector<size_t> Candidates(std::span<const uint8_t> issuerDer,
                                   const std::optional<Bytes>& serial) const {
        std::vector<size_t> out;
        if (auto found = byIssuer_.find(AsKey(issuerDer)); found != byIssuer_.end()) {
            for (const auto& [index, serialOctets] : found->second) {
                if (!serial || serialOctets == AsKey(*serial)) out.push_back(index);
            }
        }
        if (!unindexed_.empty()) {
            out.insert(out.end(), unindexed_.begin(), unindexed_.end());
            std::sort(out.begin(), out.end());
        }
        return out;
    }

  private:
    struct Decoding {
        bool tried = false;
        std::shared_ptr<X509> cert;
    };
    struct Indexed {
        size_t index;
        std::string serial;
    };

    std::vector<Entry> entries_;
    std::mutex mutex_;
    std::vector<Decoding> decoded_;
    std::unordered_map<std::string, std::vector<Indexed>> byIssuer_;
    std::vector<size_t> unindexed_;
};

namespace {

// The snapshots of the store files read by this process, by file path (each holds its file
// open while it is kept).
using SnapshotCache = HeldFileCache<std::shared_ptr<CertStore::Snapshot>, 32>;

SnapshotCache& Snapshots() {
    static SnapshotCache* cache = new SnapshotCache();  // never destroyed, like the stores
    return *cache;
}

// The entries of a store file's text; nullopt when the text is no store file.
std::optional<std::vector<CertStore::Entry>> ParseStoreText(std::string_view text) {
    std::vector<CertStore::Entry> entries;
    bool first = true;
    const bool empty = text.empty();
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        auto fields = SplitBlanks(line);
        if (fields[0] == "cert") {
            if (fields.size() != 2) return std::nullopt;
            auto der = FromBase64(fields[1]);
            if (!der) return std::nullopt;
            entries.push_back(
                CertStore::Entry{std::make_shared<const Bytes>(std::move(*der)), std::nullopt, {}});
        } else if (entries.empty()) {
            return std::nullopt;
        } else if (fields[0] == "keyprov") {
            if (fields.size() != 5) return std::nullopt;
            auto type = ParseNumber(fields[1]);
            auto spec = ParseNumber(fields[2]);
            auto container = ParseName(fields[3]);
            auto provider = ParseName(fields[4]);
            if (!type || !spec || !container || !provider) return std::nullopt;
            entries.back().keyProvInfo = KeyProvInfo{*container, *provider, *type, *spec};
        } else {
            entries.back().otherLines.emplace_back(line);
        }
    }
    if (first && !empty) return std::nullopt;
    return entries;
}

}  // namespace

Result<Certificate> Certificate::FromDer(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509 || p != der.data() + der.size()) return CryptError::kUndecodable;
    Certificate cert;
    cert.cert_ = std::move(x509);
    cert.der_ = std::make_shared<const Bytes>(der.begin(), der.end());
    return cert;
}

Result<Certificate> Certificate::FromX509(X509* x509) {
    if (x509 == nullptr) return CryptError::kUndecodable;
    auto der = ToDer(i2d_X509, x509);
    if (!der) return CryptError::kUndecodable;
    Certificate cert;
    cert.der_ = std::make_shared<const Bytes>(std::move(*der));
    X509_up_ref(x509);
    cert.cert_ = std::shared_ptr<X509>(x509, X509_free);
    return cert;
}

Bytes Certificate::IssuerDer() const {
    const unsigned char* der = nullptr;
    size_t size = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(cert_.get()), &der, &size) != 1) return {};
    return Bytes(der, der + size);
}

Result<CertStore> CertStore::Open(std::string_view name) {
    if (!ValidStoreName(name)) return CryptError::kBadName;
    auto root = StoresRoot();
    if (!root) return NoProfileFailure();
    std::string folder = *root + "/" + std::string(name);
    for (const auto& existing : ExistingStores()) {
        if (EqualsIgnoreAsciiCase(existing, name)) folder = *root + "/" + existing;
    }
    CertStore store(std::string(name), folder);
    if (Status loaded = store.Load(); !loaded.ok()) return loaded.failure();
    return store;
}

std::vector<std::string> CertStore::ExistingStores() {
    std::vector<std::string> names;
    auto root = StoresRoot();
    if (!root) return names;
    UniqueDir dir(*root);
    if (!dir) return names;
    while (dirent* entry = dir.Next()) {
        std::string leaf = entry->d_name;
        struct stat st {};
        if (!ValidStoreName(leaf) || ::stat((*root + "/" + leaf).c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode)) {
            continue;
        }
        names.push_back(leaf);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Status CertStore::Load() {
    const std::string path = FilePath();
    if (auto cached = Snapshots().Find(path)) {
        snapshot_ = std::move(*cached);
        return Ok();
    }
    auto file = HeldFile::Open(path);
    if (!file) {
        if (errno != ENOENT) return IoFailure("cannot open the store file", path);
        snapshot_ = std::make_shared<Snapshot>(std::vector<Entry>{});
        return Ok();
    }
    auto data = file->ReadAll();
    if (!data) return IoFailure("cannot read the store file", path);
    auto entries =
        ParseStoreText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!entries) return CryptError::kStoreCorrupt;
    snapshot_ = std::make_shared<Snapshot>(std::move(*entries));
    Snapshots().Keep(path, std::move(*file), snapshot_);
    return Ok();
}

template <class Change>
Status CertStore::Modify(Change change) {
    auto root = StoresRoot();
    if (!root) return NoProfileFailure();
    if (!platform::MakeFolders(folder_, 0700))
        return IoFailure("cannot create the folder", folder_);
    // Another process may have changed the store since it was opened: change what is on
    // disk now, under the lock.
    FileLock lock(*root + "/.lock");
    if (!lock.locked()) return IoFailure("cannot lock", *root + "/.lock");
    if (Status loaded = Load(); !loaded.ok()) return loaded;
    RemoveLeftovers();
    std::vector<Entry> entries = snapshot_->entries();
    if (Status changed = change(entries); !changed.ok()) return changed;
    std::string text(kHeader);
    text.push_back('\n');
    for (const auto& entry : entries) {
        text += "cert " + Base64(*entry.der) + "\n";
        if (entry.keyProvInfo) {
            const auto& info = *entry.keyProvInfo;
            text += "keyprov " + std::to_string(info.providerType) + " " +
                    std::to_string(info.keySpec) + " =" + EncodeName(info.container) + " =" +
                    EncodeName(info.provider) + "\n";
        }
        for (const auto& line : entry.otherLines) text += line + "\n";
    }
    if (!WriteFileAtomically(FilePath(),
                             std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                             0600)) {
        const int error = errno;
        Snapshots().Forget(FilePath());
        return IoFailure("cannot write the store file", FilePath(), error);
    }
    // The next opening reads the file as written; this store goes on with the same entries.
    snapshot_ = std::make_shared<Snapshot>(std::move(entries));
    return Ok();
}

void CertStore::RemoveLeftovers() const {
    // Temporary files of writes that were killed; only a writer holding the lock makes them.
    UniqueDir dir(folder_);
    if (!dir) return;
    const std::string prefix = "certificates.tmp-";
    while (dirent* entry = dir.Next()) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            ::unlink((folder_ + "/" + entry->d_name).c_str());
        }
    }
}

std::optional<Certificate> CertStore::CertificateAt(size_t i) const {
    std::shared_ptr<X509> decoded = snapshot_->Decoded(i);
    if (!decoded) return std::nullopt;
    const Entry& entry = snapshot_->entries()[i];
    Certificate cert;
    cert.cert_ = std::move(decoded);
    cert.der_ = entry.der;
    cert.keyProvInfo_ = entry.keyProvInfo;
    cert.storeName_ = name_;
    return cert;
}

std::vector<Certificate> CertStore::Certificates() const {
    std::vector<Certificate> out;
    for (size_t i = 0; i < snapshot_->entries().size(); ++i) {
        if (auto cert = CertificateAt(i)) out.push_back(std::move(*cert));
    }
    return out;
}

std::vector<Certificate> CertStore::CertificatesWithKeyProvInfo() const {
    std::vector<Certificate> out;
    for (size_t i = 0; i < snapshot_->entries().size(); ++i) {
        if (!snapshot_->entries()[i].keyProvInfo) continue;
        if (auto cert = CertificateAt(i)) out.push_back(std::move(*cert));
    }
    return out;
}

std::vector<Certificate> CertStore::FindByIssuer(std::span<const uint8_t> issuerDer) const {
    std::vector<Certificate> out;
    for (size_t i : snapshot_->Candidates(issuerDer, std::nullopt)) {
        auto cert = CertificateAt(i);
        if (!cert) continue;
        Bytes issuer = cert->IssuerDer();
        if (std::equal(issuer.begin(), issuer.end(), issuerDer.begin(), issuerDer.end())) {
            out.push_back(std::move(*cert));
        }
    }
    return out;
}

Result<Certificate> CertStore::FindByIssuerAndSerial(std::span<const uint8_t> issuerDer,
                                                     std::string_view serialText) const {
    // The text is the serial's content octets in hexadecimal, grouped by blanks; one that does
    // not read as such narrows nothing and is compared with each certificate's own text.
    std::string digits;
    for (char c : serialText) {
        if (c != ' ') digits.push_back(c);
    }
    std::optional<Bytes> serial = HexDecode(digits);
    if (serial && serial->empty()) serial.reset();
    for (size_t i : snapshot_->Candidates(issuerDer, serial)) {
        auto cert = CertificateAt(i);
        if (!cert) continue;
        Bytes issuer = cert->IssuerDer();
        if (std::equal(issuer.begin(), issuer.end(), issuerDer.begin(), issuerDer.end()) &&
            SerialText(cert->x509()) == serialText) {
            return std::move(*cert);
        }
    }
    return CryptError::kNotFound;
}

Result<Certificate> CertStore::Find(const Certificate& wanted) const {
    for (const auto& entry : snapshot_->entries()) {
        if (*entry.der == wanted.der()) {
            Certificate cert = wanted;
            cert.set_keyProvInfo(entry.keyProvInfo);
            cert.set_storeName(name_);
            return cert;
        }
    }
    return CryptError::kNotFound;
}

Status CertStore::Add(const Certificate& cert) {
    return AddAll(std::span(&cert, 1));
}

Status CertStore::AddAll(std::span<const Certificate> certs) {
    return Modify([&](std::vector<Entry>& entries) -> Status {
        for (const Certificate& cert : certs) {
            auto present = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
                return *entry.der == cert.der();
            });
            if (present == entries.end()) {
                entries.push_back(Entry{cert.der_, cert.keyProvInfo(), {}});
            } else if (cert.keyProvInfo()) {
                present->keyProvInfo = cert.keyProvInfo();
            }
        }
        return Ok();
    });
}

Status CertStore::SetKeyProvInfo(const Certificate& cert, std::optional<KeyProvInfo> info) {
    return Modify([&](std::vector<Entry>& entries) -> Status {
        for (auto& entry : entries) {
            if (*entry.der == cert.der()) {
                entry.keyProvInfo = info;
                return Ok();
            }
        }
        return CryptError::kNotFound;
    });
}

Status CertStore::Remove(const Certificate& cert) {
    return Modify([&](std::vector<Entry>& entries) -> Status {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& entry) { return *entry.der == cert.der(); });
        if (it == entries.end()) return CryptError::kNotFound;
        entries.erase(it);
        return Ok();
    });
}

std::vector<Bytes> CertStore::Crls() const {
    std::vector<Bytes> out;
    std::string folder = folder_ + "/crls";
    UniqueDir dir(folder);
    if (!dir) return out;
    std::vector<std::string> files;
    while (dirent* entry = dir.Next()) {
        std::string leaf = entry->d_name;
        if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".crl") == 0) files.push_back(leaf);
    }
    std::sort(files.begin(), files.end());
    for (const auto& leaf : files) {
        auto der = ReadWholeFile(folder + "/" + leaf);
        if (!der) continue;
        const unsigned char* p = der->data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der->size())));
        if (crl) out.push_back(std::move(*der));
    }
    return out;
}

Status CertStore::AddCrl(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    if (!crl || p != der.data() + der.size()) return CryptError::kUndecodable;
    std::string folder = folder_ + "/crls";
    if (!platform::MakeFolders(folder, 0700)) return IoFailure("cannot create the folder", folder);
    const std::string path = folder + "/" + HexSha256(der) + ".crl";
    if (!WriteFileAtomically(path, der, 0600)) return IoFailure("cannot write the CRL file", path);
    return Ok();
}

}  // namespace quilmark::platform::crypt