/*
 * Maps a key family and container name to a folder under the profile root, creates, lists and
 * removes those folders, and reads and writes each container's two PKCS #8 key files. Loading goes
 * through a process-wide cache by file path that holds the key file open, so a decoded key is
 * reused until the file at that path changes; storing and deleting drop the affected entries. Key
 * octets read or encoded are wiped after use, and both loading and storing refuse a key whose
 * family does not match the container.
 */
#include "service/platform/crypt/key_container.h"

#include <dirent.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/held_file.h"
#include "service/platform/crypt/name_encoding.h"
#include "service/platform/known_folders.h"
#include "service/platform/unique_dir.h"

namespace quilmark::platform::crypt {

namespace {

const char* FamilyFolder(KeyFamily family) {
    return family == KeyFamily::kSm2 ? "sm2" : "rsa";
}

std::optional<std::string> FamilyRoot(KeyFamily family) {
    auto root = platform::ProfileRoot();
    if (!root) return std::nullopt;
    return *root + "/certstore/keys/" + FamilyFolder(family);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private keys decoded by this process, by key file. Decoding a PKCS #8 key (and, for RSA,
// setting up its blinding at the first signature) costs far more than the signature itself, so
// a key is decoded once and used again while its key file is unchanged.
using KeyCache = HeldFileCache<std::shared_ptr<EVP_PKEY>, 32>;

KeyCache& Keys() {
    static KeyCache* cache = new KeyCache();  // never destroyed: keys may be used at exit
    return *cache;
}

// A reference of the caller's own to `key`.
EvpPkeyPtr OwnReference(EVP_PKEY* key) {
    // The cache keeps its own reference, so each key handed out gets an extra one; the caller
    // freeing its EvpPkeyPtr leaves the cached key alive.
    EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

}  // namespace

bool IsSm2Key(const EVP_PKEY* key) {
    if (key == nullptr) return false;
    // A key typed SM2 counts, and so does a generic EC key whose group parameter reads exactly
    // "SM2"; a failed query counts as not SM2.
    if (EVP_PKEY_is_a(key, "SM2")) return true;
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1 &&
           std::string_view(group, length) == "SM2";
}

Result<KeyContainer> KeyContainer::Open(KeyFamily family, std::string_view name) {
    auto root = FamilyRoot(family);
    if (!root) return NoProfileFailure();
    // Without this, EncodeName("") gives an empty leaf, the folder becomes the family root plus
    // "/", and the root itself would pass the folder check.
    if (name.empty()) return CryptError::kBadKeyset;
    std::string folder = *root + "/" + EncodeName(name);
    if (!IsFolder(folder)) return CryptError::kBadKeyset;
    return KeyContainer(family, std::string(name), folder);
}

Result<KeyContainer> KeyContainer::Create(KeyFamily family, std::string_view name) {
    auto root = FamilyRoot(family);
    if (!root) return NoProfileFailure();
    if (name.empty()) return CryptError::kBadName;
    if (!platform::MakeFolders(*root, 0700)) return IoFailure("cannot create the folder", *root);
    std::string folder = *root + "/" + EncodeName(name);
    // mkdir is the existence test as well: EEXIST means the name is taken (kBadKeyset), any other
    // error is reported as kIo.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST) return CryptError::kBadKeyset;
        return IoFailure("cannot create the key container folder", folder);
    }
    return KeyContainer(family, std::string(name), folder);
}

Status KeyContainer::Delete(KeyFamily family, std::string_view name) {
    auto container = Open(family, name);
    if (!container.ok()) return container.failure();
    for (uint32_t keySpec : {kAtSignature, kAtKeyExchange}) {
        // Drops the cache entries for both key paths first, so the cache releases its held
        // descriptors and keys for them.
        Keys().Forget(container->KeyPath(keySpec));
    }
    // The key files, and temporary files that killed writes of them may have left.
    if (UniqueDir dir(container->folder_); dir) {
        // Each entry is unlinked without checking the result; an entry left behind shows up as the
        // rmdir failure below.
        while (dirent* entry = dir.Next()) {
            std::string leaf = entry->d_name;
            if (leaf != "." && leaf != "..") ::unlink((container->folder_ + "/" + leaf).c_str());
        }
    }
    if (::rmdir(container->folder_.c_str()) != 0) {
        return IoFailure("cannot remove the key container folder", container->folder_);
    }
    return Ok();
}

std::vector<std::string> KeyContainer::List(KeyFamily family) {
    std::vector<std::string> names;
    auto root = FamilyRoot(family);
    if (!root) return names;
    UniqueDir dir(*root);
    if (!dir) return names;
    while (dirent* entry = dir.Next()) {
        std::string leaf = entry->d_name;
        if (leaf == "." || leaf == ".." || !IsFolder(*root + "/" + leaf)) continue;
        if (auto name = DecodeName(leaf)) names.push_back(*name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string KeyContainer::KeyPath(uint32_t keySpec) const {
    // Any specification other than kAtSignature maps to exchange.p8, so callers check the
    // specification first.
    return folder_ + (keySpec == kAtSignature ? "/signature.p8" : "/exchange.p8");
}

bool KeyContainer::HasKey(uint32_t keySpec) const {
    return (keySpec == kAtSignature || keySpec == kAtKeyExchange) &&
           platform::FileExists(KeyPath(keySpec));
}

Result<EvpPkeyPtr> KeyContainer::LoadKey(uint32_t keySpec) const {
    if (keySpec != kAtSignature && keySpec != kAtKeyExchange) return CryptError::kNoKey;
    const std::string path = KeyPath(keySpec);
    // A cache hit needs the key file unchanged since it was read; otherwise the file is decoded
    // again.
    if (auto cached = Keys().Find(path)) return OwnReference(cached->get());
    auto file = HeldFile::Open(path);
    if (!file) return CryptError::kNoKey;
    auto der = file->ReadAll();
    if (!der) return CryptError::kNoKey;
    const unsigned char* p = der->data();
    EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der->size())));
    // The DER copy holds the private key in clear, so it is wiped whether or not decoding
    // succeeded.
    OPENSSL_cleanse(der->data(), der->size());
    if (!key) return CryptError::kUndecodable;
    // A key of the wrong family is refused before Keep, so the cache holds only keys that match
    // their container.
    if ((family_ == KeyFamily::kSm2) != IsSm2Key(key.get())) return CryptError::kBadAlgorithm;
    Keys().Keep(path, std::move(*file), std::shared_ptr<EVP_PKEY>(OwnReference(key.get())));
    return key;
}

Status KeyContainer::StoreKey(uint32_t keySpec, const EVP_PKEY* key) {
    if (keySpec != kAtSignature && keySpec != kAtKeyExchange) return CryptError::kNoKey;
    bool sm2 = IsSm2Key(key);
    // An SM2 container takes only SM2 keys; an RSA container takes only keys of type RSA that are
    // not SM2.
    if (family_ == KeyFamily::kSm2 ? !sm2 : (sm2 || !EVP_PKEY_is_a(key, "RSA"))) {
        return CryptError::kBadAlgorithm;
    }
    OpenSslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    if (!info) return CryptError::kOther;
    auto der = ToDer(i2d_PKCS8_PRIV_KEY_INFO, info.get());
    if (!der) return CryptError::kOther;
    bool written = WriteFileAtomically(KeyPath(keySpec), *der, 0600);
    // errno is saved before the later calls run, so a failure reports the write's own error.
    const int error = errno;
    OPENSSL_cleanse(der->data(), der->size());
    // The entry goes even when the write fails, so the next LoadKey decodes whatever file the path
    // now names.
    Keys().Forget(KeyPath(keySpec));
    if (!written) return IoFailure("cannot write the key file", KeyPath(keySpec), error);
    return Ok();
}

std::string NewContainerName() {
    uint8_t octets[16];
    if (RAND_bytes(octets, sizeof octets) != 1) {
        for (auto& o : octets) o = static_cast<uint8_t>(std::rand());
    }
    // Sets the version and variant bits of a random (version 4) GUID: octet 6 of 0xAB becomes 0x4B
    // and octet 8 of 0xFF becomes 0xBF.
    octets[6] = static_cast<uint8_t>((octets[6] & 0x0F) | 0x40);
    octets[8] = static_cast<uint8_t>((octets[8] & 0x3F) | 0x80);
    char text[64];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  octets[0], octets[1], octets[2], octets[3], octets[4], octets[5], octets[6],
                  octets[7], octets[8], octets[9], octets[10], octets[11], octets[12], octets[13],
                  octets[14], octets[15]);
    return text;
}

}  // namespace quilmark::platform::crypt
