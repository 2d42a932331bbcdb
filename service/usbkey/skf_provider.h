#pragma once
// The SKF provider library that pages name (a USB-key maker's GM/T 0016 library), loaded at run
// time into one process-wide table of its functions. The service never links a provider; every
// key call goes through this table and yields ERR_PROVIDER_NOT_LOADED when the library or the
// function is not there. A provider stays loaded across requests until a request names another
// path. The service serves one request at a time, which is what keeps the table consistent
// without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/common/error_code.h"
#include "service/platform/dynamic_library.h"
#include "service/usbkey/skf_api.h"

namespace quilmark::usbkey {

// What a key call yields when no provider is loaded or its function was not resolved; reaches
// the page as 234881031.
inline constexpr uint32_t ERR_PROVIDER_NOT_LOADED = 0x0E000007u;

// The slots of the table, in lookup order: 70 required functions, then 10 optional ones.
enum class SkfSlot : int {
    WaitForDevEvent,
    CancelWaitForDevEvent,
    EnumDev,
    ConnectDev,
    DisConnectDev,
    GetDevState,
    SetLabel,
    GetDevInfo,
    LockDev,
    UnlockDev,
    Transmit,
    ChangeDevAuthKey,
    DevAuth,
    ChangePIN,
    GetPINInfo,
    VerifyPIN,
    UnblockPIN,
    CreateApplication,
    EnumApplication,
    DeleteApplication,
    OpenApplication,
    CloseApplication,
    CreateFile,
    DeleteFile,
    EnumFiles,
    GetFileInfo,
    ReadFile,
    WriteFile,
    CreateContainer,
    DeleteContainer,
    EnumContainer,
    OpenContainer,
    CloseContainer,
    GetContainerType,
    ImportCertificate,
    ExportCertificate,
    GenRandom,
    GenRSAKeyPair,
    ImportRSAKeyPair,
    RSASignData,
    RSAVerify,
    RSAExportSessionKey,
    GenECCKeyPair,
    ImportECCKeyPair,
    ECCSignData,
    ECCVerify,
    ECCExportSessionKey,
    ExtECCEncrypt,
    GenerateAgreementDataWithECC,
    GenerateKeyWithECC,
    GenerateAgreementDataAndKeyWithECC,
    ExportPublicKey,
    ImportSessionKey,
    EncryptInit,
    Encrypt,
    EncryptUpdate,
    EncryptFinal,
    DecryptInit,
    Decrypt,
    DecryptUpdate,
    DecryptFinal,
    DigestInit,
    Digest,
    DigestUpdate,
    DigestFinal,
    MacInit,
    Mac,
    MacUpdate,
    MacFinal,
    CloseHandle,
    // Optional group.
    GenExtRSAKey,
    ExtRSAPubKeyOperation,
    ExtRSAPriKeyOperation,
    GenExtECCKey,
    ExtECCDecrypt,
    ExtECCSign,
    ExtECCVerify,
    SetSymmKey,
    RSADecrypt,
    ECCDecrypt,
};
inline constexpr size_t kRequiredSlotCount = 70;
inline constexpr size_t kSlotCount = 80;

// The export name looked up for `slot` ("SKF_DisConnectDev" for the disconnect slot, whose
// fallback spelling "SKF_DisconnectDev" the loader tries second).
const char* SkfExportName(SkfSlot slot);

class SkfProvider {
  public:
    // The process-wide provider.
    static SkfProvider& Instance();

    // Loads `loadPath` unless a provider is loaded already (a different path does not replace
    // it here). True when a provider is loaded afterwards. A library lacking a required function
    // is released again and leaves the provider unloaded.
    bool loadProviderLibrary(const std::string& loadPath);
    // Releases the library; every slot becomes null.
    void Unload();

    bool loaded() const { return module_.loaded(); }
    // The path a page named for the provider loaded successfully last; empty at start.
    const std::string& providerPath() const { return providerPath_; }
    void set_providerPath(std::string path) { providerPath_ = std::move(path); }

    // Calls the function of `slot` (of pointer type Fn) with `args`; ERR_PROVIDER_NOT_LOADED
    // without calling when no provider is loaded or the slot is null.
    template <typename Fn, typename... Args>
    uint32_t Call(SkfSlot slot, Args... args) const {
        void* fn = module_.loaded() ? slots_[static_cast<size_t>(slot)] : nullptr;
        if (fn == nullptr) return ERR_PROVIDER_NOT_LOADED;
        return reinterpret_cast<Fn>(fn)(args...);
    }

    // Whether `slot` was resolved in the loaded provider.
    bool Has(SkfSlot slot) const {
        return module_.loaded() && slots_[static_cast<size_t>(slot)] != nullptr;
    }

  private:
    platform::DynamicLibrary module_;
    std::array<void*, kSlotCount> slots_{};
    std::string providerPath_;
};

// Makes the provider named `path` (UTF-8, as the page sent it) the loaded one and rebuilds the
// key lists from its keys. -20001 for an empty path; -20084 when the path is not on the list of
// allowed providers, cannot be loaded or lacks a required function; else the enumeration's
// code.
ErrorCode selectProvider(const std::string& path);

// A provider's result as the page sees it: the same number, unchanged.
inline ErrorCode ProviderCode(uint32_t result) {
    return ErrorCode(static_cast<int32_t>(result));
}

}  // namespace quilmark::usbkey
