#include "service/platform/crypt/cert_store.h"

#include <dirent.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "service/common/ascii.h"
#include "service/common/hex.h"
#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/name_encoding.h"
#include "service/platform/known_folders.h"
#include "service/platform/unique_dir.h"

namespace quilmark::crypt {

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

}  // namespace

Result<Certificate> Certificate::FromDer(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509 || p != der.data() + der.size()) return CryptError::kUndecodable;
    Certificate cert;
    cert.cert_ = std::move(x509);
    cert.der_.assign(der.begin(), der.end());
    return cert;
}

Result<Certificate> Certificate::FromX509(X509* x509) {
    if (x509 == nullptr) return CryptError::kUndecodable;
    auto der = ToDer(i2d_X509, x509);
    if (!der) return CryptError::kUndecodable;
    Certificate cert;
    cert.der_ = std::move(*der);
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
    if (!root) return CryptError::kIo;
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
    entries_.clear();
    auto data = ReadWholeFile(FilePath());
    if (!data) {
        if (errno == ENOENT) return Ok();
        return CryptError::kIo;
    }
    std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    std::vector<Entry> entries;
    bool first = true;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return CryptError::kStoreCorrupt;  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return CryptError::kStoreCorrupt;
            first = false;
            continue;
        }
        auto fields = SplitBlanks(line);
        if (fields[0] == "cert") {
            if (fields.size() != 2) return CryptError::kStoreCorrupt;
            auto der = FromBase64(fields[1]);
            if (!der) return CryptError::kStoreCorrupt;
            entries.push_back(Entry{std::move(*der), std::nullopt, {}});
        } else if (entries.empty()) {
            return CryptError::kStoreCorrupt;
        } else if (fields[0] == "keyprov") {
            if (fields.size() != 5) return CryptError::kStoreCorrupt;
            auto type = ParseNumber(fields[1]);
            auto spec = ParseNumber(fields[2]);
            auto container = ParseName(fields[3]);
            auto provider = ParseName(fields[4]);
            if (!type || !spec || !container || !provider) return CryptError::kStoreCorrupt;
            entries.back().keyProvInfo = KeyProvInfo{*container, *provider, *type, *spec};
        } else {
            entries.back().otherLines.emplace_back(line);
        }
    }
    if (first && !data->empty()) return CryptError::kStoreCorrupt;
    entries_ = std::move(entries);
    return Ok();
}

template <class Change>
Status CertStore::Modify(Change change) {
    auto root = StoresRoot();
    if (!root || !platform::MakeFolders(folder_, 0700)) return CryptError::kIo;
    // Another process may have changed the store since it was opened: change what is on
    // disk now, under the lock.
    FileLock lock(*root + "/.lock");
    if (!lock.locked()) return CryptError::kIo;
    if (Status loaded = Load(); !loaded.ok()) return loaded;
    RemoveLeftovers();
    std::vector<Entry> entries = entries_;
    if (Status changed = change(entries); !changed.ok()) return changed;
    std::string text(kHeader);
    text.push_back('\n');
    for (const auto& entry : entries) {
        text += "cert " + Base64(entry.der) + "\n";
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
        return CryptError::kIo;
    }
    entries_ = std::move(entries);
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

Certificate CertStore::ToCertificate(const Entry& entry, const Certificate& decoded) const {
    Certificate cert = decoded;
    cert.set_keyProvInfo(entry.keyProvInfo);
    cert.set_storeName(name_);
    return cert;
}

std::vector<Certificate> CertStore::Certificates() const {
    std::vector<Certificate> out;
    for (const auto& entry : entries_) {
        auto decoded = Certificate::FromDer(entry.der);
        if (decoded.ok()) out.push_back(ToCertificate(entry, *decoded));
    }
    return out;
}

std::vector<Certificate> CertStore::FindByIssuer(std::span<const uint8_t> issuerDer) const {
    std::vector<Certificate> out;
    for (auto& cert : Certificates()) {
        Bytes issuer = cert.IssuerDer();
        if (std::equal(issuer.begin(), issuer.end(), issuerDer.begin(), issuerDer.end())) {
            out.push_back(std::move(cert));
        }
    }
    return out;
}

Result<Certificate> CertStore::Find(const Certificate& wanted) const {
    for (const auto& entry : entries_) {
        if (entry.der == wanted.der()) return ToCertificate(entry, wanted);
    }
    return CryptError::kNotFound;
}

Status CertStore::Add(const Certificate& cert) {
    return Modify([&](std::vector<Entry>& entries) -> Status {
        for (auto& entry : entries) {
            if (entry.der == cert.der()) {
                if (cert.keyProvInfo()) entry.keyProvInfo = cert.keyProvInfo();
                return Ok();
            }
        }
        entries.push_back(Entry{cert.der(), cert.keyProvInfo(), {}});
        return Ok();
    });
}

Status CertStore::SetKeyProvInfo(const Certificate& cert, std::optional<KeyProvInfo> info) {
    return Modify([&](std::vector<Entry>& entries) -> Status {
        for (auto& entry : entries) {
            if (entry.der == cert.der()) {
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
                               [&](const Entry& entry) { return entry.der == cert.der(); });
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
    if (!platform::MakeFolders(folder, 0700)) return CryptError::kIo;
    if (!WriteFileAtomically(folder + "/" + HexSha256(der) + ".crl", der, 0600)) {
        return CryptError::kIo;
    }
    return Ok();
}

}  // namespace quilmark::crypt
