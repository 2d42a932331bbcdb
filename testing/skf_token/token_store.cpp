/*
 * Keeps the software token's state as a folder tree under root_: one folder per device holding
 * device.txt, one per application holding application.txt with "containers" and "files" below,
 * container folders with PEM keys and DER certificates, and file folders with "data" and
 * "attributes.txt". Records are key=value text files read whole, changed in memory and rewritten
 * through WriteFileAtomically. Methods that change the store take the FileLock at LockPath before
 * they check and write, so a check and its change are not interleaved with another process.
 * Objects made of several files appear by one rename (PublishObject) and vanish by one rename
 * (RemoveObject), and RemoveStaleWork clears what an interrupted change left. PINs are kept as
 * salted PBKDF2 hashes with retry counters.
 */
#include "testing/skf_token/token_store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>

#include "service/platform/crypt/atomic_file.h"
#include "service/platform/known_folders.h"

namespace quilmark::skftoken {

namespace crypt = platform::crypt;

namespace {

// PBKDF2 iteration count for PIN hashes; it is not stored in the record, so changing it makes
// every stored PIN fail to match.
constexpr int kPinIterations = 10000;
// A fresh salt of this size is drawn each time a PIN is set, so the same PIN gives a different
// hash each time.
constexpr size_t kSaltSize = 16;
// Upper bound for IsValidName; application names are held to 32 and file names to 31 by their own
// checks.
constexpr size_t kMaxNameSize = 64;
// 1 MiB, that is 1048576 octets; CreateFile refuses larger sizes with SAR_NO_ROOM.
constexpr uint32_t kMaxFileSize = 1u << 20;

// A missing key, or a value with no leading digits, reads as 0; VerifyPin treats a 0 counter as
// locked and SetPin treats a 0 maximum as "use 10".
uint32_t ToNumber(const Record& record, const std::string& key) {
    auto it = record.find(key);
    if (it == record.end()) return 0;
    return static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
}

// PBKDF2-HMAC-SHA256 to 32 octets; nullopt only when OpenSSL reports failure.
std::optional<Octets> PinHash(std::string_view pin, const Octets& salt) {
    Octets hash(32);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), kPinIterations, EVP_sha256(),
                          static_cast<int>(hash.size()), hash.data()) != 1) {
        return std::nullopt;
    }
    return hash;
}

// Any type other than ADMIN_TYPE maps to "user.", which is why public callers reject other types
// before they get here.
const char* RolePrefix(ULONG pinType) {
    return pinType == ADMIN_TYPE ? "admin." : "user.";
}

// Writes the salted hash of `pin` into `record` for the role; the counter is set to `retries`.
bool SetPinFields(Record& record, ULONG pinType, std::string_view pin, uint32_t retries) {
    // Writing both counters to `retries` means setting a PIN also unlocks it; "default" is
    // cleared, so GetPinInfo then reports isDefault false.
    Octets salt(kSaltSize);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
    auto hash = PinHash(pin, salt);
    if (!hash) return false;
    std::string prefix = RolePrefix(pinType);
    record[prefix + "salt"] = ToHex(salt);
    record[prefix + "hash"] = ToHex(*hash);
    record[prefix + "max"] = std::to_string(retries);
    record[prefix + "remaining"] = std::to_string(retries);
    record[prefix + "default"] = "0";
    return true;
}

// A missing or non-hex salt or hash counts as a wrong PIN, so VerifyPin still consumes a retry;
// CRYPTO_memcmp compares in time independent of where the octets differ.
bool PinMatches(const Record& record, ULONG pinType, std::string_view pin) {
    std::string prefix = RolePrefix(pinType);
    auto salt = record.count(prefix + "salt") ? FromHex(record.at(prefix + "salt")) : std::nullopt;
    auto stored =
        record.count(prefix + "hash") ? FromHex(record.at(prefix + "hash")) : std::nullopt;
    if (!salt || !stored) return false;
    auto hash = PinHash(pin, *salt);
    return hash && hash->size() == stored->size() &&
           CRYPTO_memcmp(hash->data(), stored->data(), hash->size()) == 0;
}

fs::path AppRecordPath(const fs::path& appPath) {
    return appPath / "application.txt";
}

// Skips entries that fail IsValidName, which hides the dot-prefixed work folders; the walk stops
// at the first error and returns what it has, sorted so listings come in a stable order.
std::vector<std::string> SubfolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (IsValidName(name) && it->is_directory(error)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder and any missing parent, each 0700 whatever the umask of the process (the token
// library runs inside other programs).
bool MakeFolder(const fs::path& path) {
    if (!platform::MakeFolders(path.string(), 0700)) return false;
    std::error_code error;
    // Sets only the last folder to exactly 0700; a failure here is ignored and the function still
    // reports success.
    fs::permissions(path, fs::perms::owner_all, error);
    return true;
}

bool WriteOctets(const fs::path& path, const Octets& data, unsigned mode) {
    return crypt::WriteFileAtomically(path.string(), data, mode);
}

// Prefixes of the folders a change works in before it becomes visible (".tmp-") or after it
// stopped being visible (".del-"). No name of the token starts with '.', so no listing shows
// them, and the next opening of the store removes what a killed process left.
constexpr std::string_view kBuildingPrefix = ".tmp-";
constexpr std::string_view kRemovingPrefix = ".del-";

// The work name sits in the same parent, so the later rename stays within one file system; pid
// plus a random number keep attempts apart, e.g. "/r/dev1" with ".tmp-" gives
// "/r/.tmp-dev1-4242-<random>".
fs::path WorkFolderBeside(const fs::path& path, std::string_view prefix) {
    std::random_device random;
    return path.parent_path() / (std::string(prefix) + path.filename().string() + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(random()));
}

// Removes `path` and everything below it in one visible step: renamed out of sight first, so
// a kill in the middle never leaves half an object under its name.
ULONG RemoveObject(const fs::path& path) {
    fs::path away = WorkFolderBeside(path, kRemovingPrefix);
    std::error_code error;
    fs::rename(path, away, error);
    // A failed rename, for instance when `path` is gone, leaves everything unchanged and reports
    // SAR_FILEERR.
    if (error) return SAR_FILEERR;
    CrashPoint("object-detached");
    // Errors here are ignored: the object is already detached from its name.
    fs::remove_all(away, error);
    return SAR_OK;  // what is left over is out of sight and goes at the next opening
}

// Makes the folder `path` in one visible step: `fill` writes its contents complete under a
// temporary name, which is then renamed to `path`. A folder already at `path` that lacks the
// file `marker` is what an older, interrupted creation left: it goes first.
template <class Fill>
ULONG PublishObject(const fs::path& path, const char* marker, Fill fill) {
    std::error_code error;
    // Fill functions write the marker last, so a folder lacking it never counts as a finished
    // object.
    if (fs::is_directory(path) && !fs::exists(path / marker)) {
        if (ULONG result = RemoveObject(path)) return result;
    }
    fs::path building = WorkFolderBeside(path, kBuildingPrefix);
    if (!MakeFolder(building)) return SAR_FILEERR;
    // On failure the half-built folder is dropped and nothing appears under `path`.
    if (ULONG result = fill(building)) {
        fs::remove_all(building, error);
        return result;
    }
    CrashPoint("object-filled");
    // Renaming a folder replaces only an absent or empty folder; callers check for the marker
    // under the lock first, so a finished object is not overwritten.
    fs::rename(building, path, error);
    if (error) {
        fs::remove_all(building, error);
        return SAR_FILEERR;
    }
    return SAR_OK;
}

// The temporary file names of WriteFileAtomically: "<name>.tmp-<pid>-<number>".
bool IsTemporaryFile(std::string_view name) {
    auto isNumber = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Takes the last ".tmp-": "device.txt.tmp-4242-17" gives "4242-17", split at the first dash
    // into "4242" and "17", both digits, so true; "a.tmp-1-2-3" leaves "2-3", which is not all
    // digits, so false.
    const size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return false;
    const std::string_view numbers = name.substr(at + 5);
    const size_t dash = numbers.find('-');
    return dash != std::string_view::npos && isNumber(numbers.substr(0, dash)) &&
           isNumber(numbers.substr(dash + 1));
}

}  // namespace

// Does nothing unless the environment variable names this point, in which case the process kills
// itself with SIGKILL; callers use "object-detached", "object-filled" and "file-data-written" to
// stop a change at a chosen step.
void CrashPoint(const char* point) {
    const char* wanted = std::getenv("QUILMARK_SKF_TOKEN_CRASH_AT");
    if (wanted != nullptr && std::string_view(wanted) == point) std::raise(SIGKILL);
}

// Lowercase, two characters per octet: {0x0a, 0xff} gives "0aff"; empty input gives "".
std::string ToHex(std::span<const uint8_t> data) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t octet : data) {
        text += digits[octet >> 4];
        text += digits[octet & 15];
    }
    return text;
}

// Accepts either case, so "0aFF" gives {0x0a, 0xff}; odd length or any other character gives
// nullopt, and "" gives an empty result.
std::optional<Octets> FromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Octets data;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        data.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return data;
}

// Every value other than kSign maps to "enc"; the result becomes part of key and certificate file
// names.
const char* KeyUseName(KeyUse use) {
    return use == KeyUse::kSign ? "sign" : "enc";
}

std::optional<fs::path> StoreRootFromEnvironment() {
    const char* value = std::getenv("QUILMARK_SKF_TOKEN_DIR");
    // An empty variable counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// Names become single path components: no '/' keeps them one level below their parent, and
// refusing a leading '.' excludes ".", ".." and the work folders.
bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameSize || name.front() == '.') return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// nullopt only when the file cannot be read; lines without '=' are skipped, the split is at the
// first '=' so values may contain '=', and a later line with the same key replaces an earlier one.
std::optional<Record> ReadRecord(const fs::path& path) {
    auto data = crypt::ReadWholeFile(path.string());
    if (!data) return std::nullopt;
    Record record;
    std::istringstream lines(std::string(data->begin(), data->end()));
    std::string line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        record[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return record;
}

bool WriteRecord(const fs::path& path, const Record& record) {
    std::string text;
    for (const auto& [key, value] : record) {
        // Values are single lines; a newline would start a forged entry.
        if (value.find('\n') != std::string::npos) return false;
        text += key + "=" + value + "\n";
    }
    // Written with mode 0600 through an atomic replace, so a reader sees the old or the new
    // record, never a mix.
    return WriteOctets(path, Octets(text.begin(), text.end()), 0600);
}

void Store::RemoveStaleWork() {
    std::error_code error;
    // With no root there is nothing to clean, and no lock is taken.
    if (!fs::is_directory(root_, error)) return;
    crypt::FileLock lock(LockPath().string());
    // Every change works under the lock, so whatever is found here is left over by a process
    // that died in the middle of one.
    std::vector<fs::path> stale;
    // Paths are collected first and removed after the walk, because removing during iteration
    // would disturb the iterator.
    for (fs::recursive_directory_iterator it(root_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Symlinks are not treated as folders here, so the walk neither descends through them nor
        // removes a linked tree as a work folder.
        bool isFolder = it->is_directory(error) && !it->is_symlink(error);
        if (isFolder && (name.starts_with(kBuildingPrefix) || name.starts_with(kRemovingPrefix))) {
            stale.push_back(it->path());
            // The contents of a stale folder go with it, so they are not visited one by one.
            it.disable_recursion_pending();
        } else if (!isFolder && IsTemporaryFile(name)) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& path : stale) fs::remove_all(path, error);
}

// No name checks in these path builders; callers validate names first.
fs::path Store::DevicePath(std::string_view device) const {
    return root_ / std::string(device);
}

fs::path Store::AppPath(std::string_view device, std::string_view app) const {
    return DevicePath(device) / std::string(app);
}

fs::path Store::ContainerPath(std::string_view device, std::string_view app,
                              std::string_view container) const {
    return AppPath(device, app) / "containers" / std::string(container);
}

std::vector<std::string> Store::Devices(bool presentOnly) const {
    std::vector<std::string> devices;
    for (auto& name : SubfolderNames(root_)) {
        // Only folders with device.txt count, so a folder without its record is not listed as a
        // device.
        if (!fs::exists(DevicePath(name) / "device.txt")) continue;
        if (!presentOnly || DevicePresent(name)) devices.push_back(name);
    }
    return devices;
}

bool Store::DeviceExists(std::string_view device) const {
    return IsValidName(device) && fs::exists(DevicePath(device) / "device.txt");
}

bool Store::DevicePresent(std::string_view device) const {
    auto record = DeviceRecord(device);
    // A missing record or any "present" value other than "1" reads as absent.
    return record && (*record)["present"] == "1";
}

std::optional<Record> Store::DeviceRecord(std::string_view device) const {
    if (!IsValidName(device)) return std::nullopt;
    return ReadRecord(DevicePath(device) / "device.txt");
}

ULONG Store::CreateDevice(std::string_view device, std::string_view label) {
    // The label must be under 32 characters; a label containing a newline is later refused by
    // WriteRecord and yields SAR_WRITEFILEERR.
    if (!IsValidName(device) || label.size() >= 32) return SAR_NAMELENERR;
    // The root is made before the lock is taken.
    if (!MakeFolder(root_)) return SAR_FILEERR;
    crypt::FileLock lock(LockPath().string());
    if (DeviceExists(device)) return SAR_FILE_ALREADY_EXIST;
    uint8_t serial[8];
    // Eight random octets become a 16-character hex serial.
    if (RAND_bytes(serial, sizeof serial) != 1) return SAR_GENRANDERR;
    Record record{{"label", std::string(label)},
                  {"serial", ToHex(serial)},
                  {"present", "1"},
                  // The device authentication key, SM4; a development token starts from the
                  // widely used default so that test programs can authenticate.
                  {"auth_key", ToHex({reinterpret_cast<const uint8_t*>("1234567812345678"), 16})}};
    return PublishObject(DevicePath(device), "device.txt", [&](const fs::path& folder) {
        return WriteRecord(folder / "device.txt", record) ? SAR_OK : SAR_WRITEFILEERR;
    });
}

ULONG Store::DeleteDevice(std::string_view device) {
    crypt::FileLock lock(LockPath().string());
    if (!DeviceExists(device)) return SAR_INVALIDPARAMERR;
    // Removes the whole device tree, applications included.
    return RemoveObject(DevicePath(device));
}

ULONG Store::SetDevicePresent(std::string_view device, bool present) {
    crypt::FileLock lock(LockPath().string());
    auto record = DeviceRecord(device);
    if (!record) return SAR_INVALIDPARAMERR;
    (*record)["present"] = present ? "1" : "0";
    return WriteRecord(DevicePath(device) / "device.txt", *record) ? SAR_OK : SAR_WRITEFILEERR;
}

ULONG Store::SetDeviceAuthKey(std::string_view device, std::span<const uint8_t> key) {
    crypt::FileLock lock(LockPath().string());
    auto record = DeviceRecord(device);
    // A missing device gives SAR_FILEERR here, whereas the other setters give SAR_INVALIDPARAMERR;
    // the key length is not checked.
    if (!record) return SAR_FILEERR;
    (*record)["auth_key"] = ToHex(key);
    return WriteRecord(DevicePath(device) / "device.txt", *record) ? SAR_OK : SAR_WRITEFILEERR;
}

ULONG Store::SetDeviceLabel(std::string_view device, std::string_view label) {
    if (label.size() >= 32 || label.find('\n') != std::string_view::npos)
        return SAR_INVALIDPARAMERR;
    crypt::FileLock lock(LockPath().string());
    auto record = DeviceRecord(device);
    if (!record) return SAR_INVALIDPARAMERR;
    (*record)["label"] = std::string(label);
    return WriteRecord(DevicePath(device) / "device.txt", *record) ? SAR_OK : SAR_WRITEFILEERR;
}

std::vector<std::string> Store::Applications(std::string_view device) const {
    std::vector<std::string> apps;
    if (!DeviceExists(device)) return apps;
    for (auto& name : SubfolderNames(DevicePath(device))) {
        // A subfolder counts as an application only when application.txt is present.
        if (fs::exists(AppRecordPath(AppPath(device, name)))) apps.push_back(name);
    }
    return apps;
}

ULONG Store::CreateApplication(std::string_view device, std::string_view app,
                               std::string_view adminPin, uint32_t adminRetries,
                               std::string_view userPin, uint32_t userRetries,
                               uint32_t fileRights) {
    // Application names are held to 32 characters; both PINs must be non-empty and both counters
    // at least 1.
    if (!IsValidName(app) || app.size() > 32) return SAR_APPLICATION_NAME_INVALID;
    if (adminPin.empty() || userPin.empty() || adminRetries == 0 || userRetries == 0) {
        return SAR_INVALIDPARAMERR;
    }
    crypt::FileLock lock(LockPath().string());
    if (!DeviceExists(device)) return SAR_INVALIDPARAMERR;
    fs::path appPath = AppPath(device, app);
    if (fs::exists(AppRecordPath(appPath))) return SAR_APPLICATION_EXISTS;
    Record record{{"file_rights", std::to_string(fileRights)}};
    // Both PIN hashes are made before anything is written, so a hashing failure leaves no trace on
    // disk.
    if (!SetPinFields(record, ADMIN_TYPE, adminPin, adminRetries) ||
        !SetPinFields(record, USER_TYPE, userPin, userRetries)) {
        return SAR_FAIL;
    }
    return PublishObject(appPath, "application.txt", [&](const fs::path& folder) {
        // The record is the marker, so it is written after both subfolders.
        if (!MakeFolder(folder / "containers") || !MakeFolder(folder / "files")) return SAR_FILEERR;
        return WriteRecord(AppRecordPath(folder), record) ? SAR_OK : SAR_WRITEFILEERR;
    });
}

ULONG Store::DeleteApplication(std::string_view device, std::string_view app) {
    crypt::FileLock lock(LockPath().string());
    if (!IsValidName(app) || !DeviceExists(device)) return SAR_INVALIDPARAMERR;
    fs::path appPath = AppPath(device, app);
    if (!fs::exists(AppRecordPath(appPath))) return SAR_APPLICATION_NOT_EXISTS;
    return RemoveObject(appPath);
}

std::vector<std::string> Store::Containers(const fs::path& appPath) const {
    // Any validly named subfolder counts; containers have no marker file.
    return SubfolderNames(appPath / "containers");
}

ULONG Store::CreateContainer(const fs::path& appPath, std::string_view container) {
    if (!IsValidName(container)) return SAR_NAMELENERR;
    crypt::FileLock lock(LockPath().string());
    fs::path path = appPath / "containers" / std::string(container);
    // fs::exists also refuses when a plain file already has the container's name.
    if (fs::exists(path)) return SAR_FILE_ALREADY_EXIST;
    // A container starts empty, so a single folder creation is enough and PublishObject is not
    // needed.
    return MakeFolder(path) ? SAR_OK : SAR_FILEERR;
}

ULONG Store::DeleteContainer(const fs::path& appPath, std::string_view container) {
    if (!IsValidName(container)) return SAR_NAMELENERR;
    crypt::FileLock lock(LockPath().string());
    fs::path path = appPath / "containers" / std::string(container);
    if (!fs::is_directory(path)) return SAR_INVALIDPARAMERR;
    return RemoveObject(path);
}

ULONG Store::VerifyPin(const fs::path& appPath, ULONG pinType, std::string_view pin,
                       uint32_t* remaining) {
    // Trace with max 10 and remaining 3: a wrong PIN writes 2 and returns SAR_PIN_INCORRECT, a
    // wrong PIN at 1 writes 0 and returns SAR_PIN_LOCKED, and a right PIN writes 10 back.
    if (pinType != ADMIN_TYPE && pinType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    crypt::FileLock lock(LockPath().string());
    auto record = ReadRecord(AppRecordPath(appPath));
    if (!record) return SAR_APPLICATION_NOT_EXISTS;
    std::string prefix = RolePrefix(pinType);
    uint32_t left = ToNumber(*record, prefix + "remaining");
    // The lock check comes before the comparison, so a locked PIN is refused even when it is
    // right.
    if (left == 0) {
        if (remaining) *remaining = 0;
        return SAR_PIN_LOCKED;
    }
    bool right = PinMatches(*record, pinType, pin);
    left = right ? ToNumber(*record, prefix + "max") : left - 1;
    (*record)[prefix + "remaining"] = std::to_string(left);
    // The counter is written before the result is reported; if the write fails, `remaining` is
    // left untouched.
    if (!WriteRecord(AppRecordPath(appPath), *record)) return SAR_WRITEFILEERR;
    if (remaining) *remaining = left;
    if (right) return SAR_OK;
    return left == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

ULONG Store::ChangePin(const fs::path& appPath, ULONG pinType, std::string_view oldPin,
                       std::string_view newPin, uint32_t* remaining) {
    if (newPin.empty()) return SAR_PIN_LEN_RANGE;
    // VerifyPin and SetPin each take the lock themselves, so the lock is not held between them.
    ULONG result = VerifyPin(appPath, pinType, oldPin, remaining);
    if (result != SAR_OK) return result;
    // Retries 0 keeps the stored maximum and resets the counter to it.
    return SetPin(appPath, pinType, newPin, 0);
}

ULONG Store::UnblockPin(const fs::path& appPath, std::string_view adminPin,
                        std::string_view newUserPin, uint32_t* remaining) {
    if (newUserPin.empty()) return SAR_PIN_LEN_RANGE;
    ULONG result = VerifyPin(appPath, ADMIN_TYPE, adminPin, remaining);
    if (result != SAR_OK) return result;
    // The user PIN gets a new hash and its counter refilled to its maximum, which unlocks it.
    return SetPin(appPath, USER_TYPE, newUserPin, 0);
}

ULONG Store::SetPin(const fs::path& appPath, ULONG pinType, std::string_view newPin,
                    uint32_t retries) {
    if (pinType != ADMIN_TYPE && pinType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (newPin.empty()) return SAR_PIN_LEN_RANGE;
    crypt::FileLock lock(LockPath().string());
    auto record = ReadRecord(AppRecordPath(appPath));
    if (!record) return SAR_APPLICATION_NOT_EXISTS;
    // Example: a stored max of 5 and retries 0 give 5; a missing or zero max gives 10.
    if (retries == 0) retries = ToNumber(*record, std::string(RolePrefix(pinType)) + "max");
    if (retries == 0) retries = 10;
    if (!SetPinFields(*record, pinType, newPin, retries)) return SAR_FAIL;
    return WriteRecord(AppRecordPath(appPath), *record) ? SAR_OK : SAR_WRITEFILEERR;
}

ULONG Store::GetPinInfo(const fs::path& appPath, ULONG pinType, PinInfo* info) const {
    if (pinType != ADMIN_TYPE && pinType != USER_TYPE) return SAR_USER_TYPE_INVALID;
    // Reads without the lock; the atomic record writes mean it sees one whole version.
    auto record = ReadRecord(AppRecordPath(appPath));
    if (!record) return SAR_APPLICATION_NOT_EXISTS;
    std::string prefix = RolePrefix(pinType);
    info->maxRetries = ToNumber(*record, prefix + "max");
    info->remaining = ToNumber(*record, prefix + "remaining");
    info->isDefault = ToNumber(*record, prefix + "default") != 0;
    return SAR_OK;
}

fs::path Store::KeyPath(const fs::path& containerPath, KeyUse use) {
    // For example "sign.key.pem" or "enc.key.pem"; CertPath gives "sign.cer" or "enc.cer".
    return containerPath / (std::string(KeyUseName(use)) + ".key.pem");
}

fs::path Store::CertPath(const fs::path& containerPath, KeyUse use) {
    return containerPath / (std::string(KeyUseName(use)) + ".cer");
}

crypt::EvpPkeyPtr Store::LoadKey(const fs::path& containerPath, KeyUse use) const {
    auto pem = crypt::ReadWholeFile(KeyPath(containerPath, use).string());
    if (!pem) return nullptr;
    crypt::BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    if (!bio) return nullptr;
    // No password callback is given, so only unencrypted PEM loads; a missing or unparsable file
    // gives null.
    return crypt::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

ULONG Store::StoreKey(const fs::path& containerPath, KeyUse use, EVP_PKEY* key) {
    crypt::BioPtr bio(BIO_new(BIO_s_mem()));
    // PEM encoding happens before the lock, as unencrypted PKCS #8.
    if (!bio ||
        PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return SAR_FAIL;
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    Octets pem(data, data + size);
    crypt::FileLock lock(LockPath().string());
    // The container must already be a folder, so a key write does not recreate a deleted
    // container.
    if (!fs::is_directory(containerPath)) return SAR_INVALIDHANDLEERR;
    bool written = WriteOctets(KeyPath(containerPath, use), pem, 0600);
    // The local copy of the key is wiped once it has been written.
    OPENSSL_cleanse(pem.data(), pem.size());
    return written ? SAR_OK : SAR_WRITEFILEERR;
}

std::optional<Octets> Store::LoadCert(const fs::path& containerPath, KeyUse use) const {
    // Returns the stored octets exactly as StoreCert wrote them.
    return crypt::ReadWholeFile(CertPath(containerPath, use).string());
}

ULONG Store::StoreCert(const fs::path& containerPath, KeyUse use, const Octets& der) {
    crypt::FileLock lock(LockPath().string());
    if (!fs::is_directory(containerPath)) return SAR_INVALIDHANDLEERR;
    return WriteOctets(CertPath(containerPath, use), der, 0600) ? SAR_OK : SAR_WRITEFILEERR;
}

std::vector<std::string> Store::Files(const fs::path& appPath) const {
    // Any validly named subfolder is listed, with or without attributes.txt.
    return SubfolderNames(appPath / "files");
}

ULONG Store::CreateFile(const fs::path& appPath, std::string_view name, uint32_t size,
                        uint32_t readRights, uint32_t writeRights) {
    // File names are 1 to 31 characters, and the size is at most kMaxFileSize.
    if (!IsValidName(name) || name.size() >= 32) return SAR_NAMELENERR;
    if (size > kMaxFileSize) return SAR_NO_ROOM;
    crypt::FileLock lock(LockPath().string());
    fs::path folder = appPath / "files" / std::string(name);
    if (fs::exists(folder / "attributes.txt")) return SAR_FILE_ALREADY_EXIST;
    Record attributes{{"size", std::to_string(size)},
                      {"read", std::to_string(readRights)},
                      {"write", std::to_string(writeRights)}};
    return PublishObject(folder, "attributes.txt", [&](const fs::path& building) {
        // The data file is zero-filled to the full size up front; WriteFile can never grow it.
        if (!WriteOctets(building / "data", Octets(size), 0600)) return SAR_WRITEFILEERR;
        CrashPoint("file-data-written");
        // attributes.txt is written last and serves as the marker for PublishObject.
        return WriteRecord(building / "attributes.txt", attributes) ? SAR_OK : SAR_WRITEFILEERR;
    });
}

bool Store::FileObjectExists(const fs::path& appPath, std::string_view name) const {
    // Checks only for the folder, not for attributes.txt.
    return IsValidName(name) && fs::is_directory(appPath / "files" / std::string(name));
}

ULONG Store::DeleteFile(const fs::path& appPath, std::string_view name) {
    if (!IsValidName(name)) return SAR_FILE_NOT_EXIST;
    crypt::FileLock lock(LockPath().string());
    fs::path folder = appPath / "files" / std::string(name);
    if (!fs::is_directory(folder)) return SAR_FILE_NOT_EXIST;
    return RemoveObject(folder);
}

ULONG Store::FileAttributes(const fs::path& appPath, std::string_view name, uint32_t* size,
                            uint32_t* readRights, uint32_t* writeRights) const {
    if (!IsValidName(name)) return SAR_FILE_NOT_EXIST;
    auto record = ReadRecord(appPath / "files" / std::string(name) / "attributes.txt");
    if (!record) return SAR_FILE_NOT_EXIST;
    *size = ToNumber(*record, "size");
    *readRights = ToNumber(*record, "read");
    *writeRights = ToNumber(*record, "write");
    return SAR_OK;
}

ULONG Store::ReadFile(const fs::path& appPath, std::string_view name, uint32_t offset,
                      uint32_t size, Octets* out) const {
    if (!IsValidName(name)) return SAR_FILE_NOT_EXIST;
    auto data = crypt::ReadWholeFile((appPath / "files" / std::string(name) / "data").string());
    if (!data) return SAR_FILE_NOT_EXIST;
    // An offset equal to the length is allowed and yields an empty result.
    if (offset > data->size()) return SAR_INDATALENERR;
    // The read is clipped to the end: with 100 octets, offset 90 and size 50, 10 octets are
    // returned.
    size_t count = std::min<size_t>(size, data->size() - offset);
    out->assign(data->begin() + offset, data->begin() + offset + count);
    return SAR_OK;
}

ULONG Store::WriteFile(const fs::path& appPath, std::string_view name, uint32_t offset,
                       const uint8_t* data, uint32_t size) {
    if (!IsValidName(name)) return SAR_FILE_NOT_EXIST;
    crypt::FileLock lock(LockPath().string());
    fs::path path = appPath / "files" / std::string(name) / "data";
    auto contents = crypt::ReadWholeFile(path.string());
    if (!contents) return SAR_FILE_NOT_EXIST;
    // Comparing `size` with the room left instead of summing offset and size avoids a wrapping
    // sum; with 100 octets, offset 90 and size 20 is refused.
    if (offset > contents->size() || size > contents->size() - offset) return SAR_INDATALENERR;
    std::copy(data, data + size, contents->begin() + offset);
    // The whole file is rewritten atomically, so a reader never sees a partial write.
    return WriteOctets(path, *contents, 0600) ? SAR_OK : SAR_WRITEFILEERR;
}

}  // namespace quilmark::skftoken
