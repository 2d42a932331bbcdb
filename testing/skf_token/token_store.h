#pragma once
// The software token's state on disk, below the folder that QUILMARK_SKF_TOKEN_DIR names:
//
//   <root>/.lock                                   advisory lock taken around every change
//   <root>/<device>/device.txt                     label, serial number, present flag, auth key
//   <root>/<device>/<application>/application.txt  PIN records (salted hashes, retry counters)
//   <root>/<device>/<application>/containers/<container>/
//       sign.key.pem, enc.key.pem                   SM2 private keys, PKCS #8 PEM, mode 0600
//       sign.cer, enc.cer                           DER certificates
//   <root>/<device>/<application>/files/<file>     file contents; <file>.attr its rights
//
// Every change of more than one file is one visible step: the object is made complete under a
// temporary folder name and renamed in, and removed by renaming it out of sight first; what a
// killed process leaves there (and the temporary files of a single file's replacement) goes at
// the next RemoveStaleWork.
//
// Names are the token's narrow texts as the caller gives them: 1 to 64 octets, no '/', no
// zero octet, not starting with '.'. Lists come back sorted by name (octet order). Every
// function answers an SKF result code (SAR_OK on success).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/platform/crypt/openssl_ptr.h"
#include "service/usbkey/skf_api.h"

namespace quilmark::skftoken {

using Octets = std::vector<uint8_t>;
namespace fs = std::filesystem;

enum class KeyUse { kSign, kEnc };
const char* KeyUseName(KeyUse use);  // "sign" or "enc"

// Test hook: a process whose QUILMARK_SKF_TOKEN_CRASH_AT names `point` kills itself there
// (SIGKILL), between two steps of a change, as a crash or a kill -9 would stop it.
void CrashPoint(const char* point);

// The root folder from QUILMARK_SKF_TOKEN_DIR; nullopt when it is unset or empty.
std::optional<fs::path> StoreRootFromEnvironment();

bool IsValidName(std::string_view name);

std::string ToHex(std::span<const uint8_t> data);
std::optional<Octets> FromHex(std::string_view text);

// A "key=value" per line text file, written atomically.
using Record = std::map<std::string, std::string>;
std::optional<Record> ReadRecord(const fs::path& path);
bool WriteRecord(const fs::path& path, const Record& record);

// The PIN of one role of an application.
struct PinInfo {
    uint32_t maxRetries = 0;
    uint32_t remaining = 0;
    bool isDefault = false;
};

class Store {
  public:
    explicit Store(fs::path root) : root_(std::move(root)) {}
    const fs::path& root() const { return root_; }

    // Removes what changes interrupted by a crash left behind (temporary files and folders),
    // under the store's lock. Run when a process opens the store first.
    void RemoveStaleWork();

    fs::path DevicePath(std::string_view device) const;
    fs::path AppPath(std::string_view device, std::string_view app) const;
    fs::path ContainerPath(std::string_view device, std::string_view app,
                           std::string_view container) const;

    // Devices, present ones only when presentOnly.
    std::vector<std::string> Devices(bool presentOnly) const;
    bool DeviceExists(std::string_view device) const;
    bool DevicePresent(std::string_view device) const;
    ULONG CreateDevice(std::string_view device, std::string_view label);
    ULONG DeleteDevice(std::string_view device);
    ULONG SetDevicePresent(std::string_view device, bool present);
    ULONG SetDeviceLabel(std::string_view device, std::string_view label);
    // The SM4 key of SKF_DevAuth (16 octets), replaced under the store's lock.
    ULONG SetDeviceAuthKey(std::string_view device, std::span<const uint8_t> key);
    std::optional<Record> DeviceRecord(std::string_view device) const;

    std::vector<std::string> Applications(std::string_view device) const;
    ULONG CreateApplication(std::string_view device, std::string_view app,
                            std::string_view adminPin, uint32_t adminRetries,
                            std::string_view userPin, uint32_t userRetries, uint32_t fileRights);
    ULONG DeleteApplication(std::string_view device, std::string_view app);

    std::vector<std::string> Containers(const fs::path& appPath) const;
    ULONG CreateContainer(const fs::path& appPath, std::string_view container);
    ULONG DeleteContainer(const fs::path& appPath, std::string_view container);

    // PINs. pinType is ADMIN_TYPE or USER_TYPE. A wrong PIN counts down and persists the
    // counter; a right one restores it; at zero the PIN is locked (SAR_PIN_LOCKED).
    ULONG VerifyPin(const fs::path& appPath, ULONG pinType, std::string_view pin,
                    uint32_t* remaining);
    ULONG ChangePin(const fs::path& appPath, ULONG pinType, std::string_view oldPin,
                    std::string_view newPin, uint32_t* remaining);
    ULONG UnblockPin(const fs::path& appPath, std::string_view adminPin,
                     std::string_view newUserPin, uint32_t* remaining);
    // Sets a PIN without the old one (the token tool's reset); retries 0 keeps the maximum.
    ULONG SetPin(const fs::path& appPath, ULONG pinType, std::string_view newPin, uint32_t retries);
    ULONG GetPinInfo(const fs::path& appPath, ULONG pinType, PinInfo* info) const;

    // Keys and certificates of a container.
    static fs::path KeyPath(const fs::path& containerPath, KeyUse use);
    static fs::path CertPath(const fs::path& containerPath, KeyUse use);
    platform::crypt::EvpPkeyPtr LoadKey(const fs::path& containerPath, KeyUse use) const;
    ULONG StoreKey(const fs::path& containerPath, KeyUse use, EVP_PKEY* key);
    std::optional<Octets> LoadCert(const fs::path& containerPath, KeyUse use) const;
    ULONG StoreCert(const fs::path& containerPath, KeyUse use, const Octets& der);

    // Files of an application.
    std::vector<std::string> Files(const fs::path& appPath) const;
    ULONG CreateFile(const fs::path& appPath, std::string_view name, uint32_t size,
                     uint32_t readRights, uint32_t writeRights);
    // The object's folder exists, whether or not it is complete (one an older version of the
    // token left half-made has no attributes).
    bool FileObjectExists(const fs::path& appPath, std::string_view name) const;
    ULONG DeleteFile(const fs::path& appPath, std::string_view name);
    ULONG FileAttributes(const fs::path& appPath, std::string_view name, uint32_t* size,
                         uint32_t* readRights, uint32_t* writeRights) const;
    ULONG ReadFile(const fs::path& appPath, std::string_view name, uint32_t offset, uint32_t size,
                   Octets* out) const;
    ULONG WriteFile(const fs::path& appPath, std::string_view name, uint32_t offset,
                    const uint8_t* data, uint32_t size);

  private:
    fs::path LockPath() const { return root_ / ".lock"; }
    fs::path root_;
};

}  // namespace quilmark::skftoken
