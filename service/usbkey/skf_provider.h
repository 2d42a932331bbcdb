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
#include <utility>

#include "service/common/error_code.h"
#include "service/platform/dynamic_library.h"
#include "service/usbkey/skf_api.h"

namespace quilmark::usbkey {

// What a key call yields when no provider is loaded or its function was not resolved; reaches
// the page as 234881031.
inline constexpr uint32_t ERR_PROVIDER_NOT_LOADED = 0x0E000007u;

// The provider's functions, one token each, in lookup order: the required ones, then the
// optional ones. From each token come its slot (SkfSlot::name), its export name ("SKF_name")
// and its pointer type (PFN_SKF_name of skf_api.h), so the three cannot disagree.
#define QUILMARK_SKF_REQUIRED_FUNCTIONS(X) \
    X(WaitForDevEvent)                     \
    X(CancelWaitForDevEvent)               \
    X(EnumDev)                             \
    X(ConnectDev)                          \
    X(DisConnectDev)                       \
    X(GetDevState)                         \
    X(SetLabel)                            \
    X(GetDevInfo)                          \
    X(LockDev)                             \
    X(UnlockDev)                           \
    X(Transmit)                            \
    X(ChangeDevAuthKey)                    \
    X(DevAuth)                             \
    X(ChangePIN)                           \
    X(GetPINInfo)                          \
    X(VerifyPIN)                           \
    X(UnblockPIN)                          \
    X(CreateApplication)                   \
    X(EnumApplication)                     \
    X(DeleteApplication)                   \
    X(OpenApplication)                     \
    X(CloseApplication)                    \
    X(CreateFile)                          \
    X(DeleteFile)                          \
    X(EnumFiles)                           \
    X(GetFileInfo)                         \
    X(ReadFile)                            \
    X(WriteFile)                           \
    X(CreateContainer)                     \
    X(DeleteContainer)                     \
    X(EnumContainer)                       \
    X(OpenContainer)                       \
    X(CloseContainer)                      \
    X(GetContainerType)                    \
    X(ImportCertificate)                   \
    X(ExportCertificate)                   \
    X(GenRandom)                           \
    X(GenRSAKeyPair)                       \
    X(ImportRSAKeyPair)                    \
    X(RSASignData)                         \
    X(RSAVerify)                           \
    X(RSAExportSessionKey)                 \
    X(GenECCKeyPair)                       \
    X(ImportECCKeyPair)                    \
    X(ECCSignData)                         \
    X(ECCVerify)                           \
    X(ECCExportSessionKey)                 \
    X(ExtECCEncrypt)                       \
    X(GenerateAgreementDataWithECC)        \
    X(GenerateKeyWithECC)                  \
    X(GenerateAgreementDataAndKeyWithECC)  \
    X(ExportPublicKey)                     \
    X(ImportSessionKey)                    \
    X(EncryptInit)                         \
    X(Encrypt)                             \
    X(EncryptUpdate)                       \
    X(EncryptFinal)                        \
    X(DecryptInit)                         \
    X(Decrypt)                             \
    X(DecryptUpdate)                       \
    X(DecryptFinal)                        \
    X(DigestInit)                          \
    X(Digest)                              \
    X(DigestUpdate)                        \
    X(DigestFinal)                         \
    X(MacInit)                             \
    X(Mac)                                 \
    X(MacUpdate)                           \
    X(MacFinal)                            \
    X(CloseHandle)
#define QUILMARK_SKF_OPTIONAL_FUNCTIONS(X) \
    X(GenExtRSAKey)                        \
    X(ExtRSAPubKeyOperation)               \
    X(ExtRSAPriKeyOperation)               \
    X(GenExtECCKey)                        \
    X(ExtECCDecrypt)                       \
    X(ExtECCSign)                          \
    X(ExtECCVerify)                        \
    X(SetSymmKey)                          \
    X(RSADecrypt)                          \
    X(ECCDecrypt)

// The slots of the table.
enum class SkfSlot : int {
#define QUILMARK_SKF_SLOT(name) name,
    QUILMARK_SKF_REQUIRED_FUNCTIONS(QUILMARK_SKF_SLOT)
        QUILMARK_SKF_OPTIONAL_FUNCTIONS(QUILMARK_SKF_SLOT)
#undef QUILMARK_SKF_SLOT
};

#define QUILMARK_SKF_COUNT(name) +1
inline constexpr size_t kRequiredSlotCount = 0 QUILMARK_SKF_REQUIRED_FUNCTIONS(QUILMARK_SKF_COUNT);
inline constexpr size_t kSlotCount =
    kRequiredSlotCount + 0 QUILMARK_SKF_OPTIONAL_FUNCTIONS(QUILMARK_SKF_COUNT);
#undef QUILMARK_SKF_COUNT

// One type per provider function, named as the function without its "SKF_" prefix, for
// SkfProvider::Call and Has: skf::EnumDev is SKF_EnumDev.
namespace skf {
#define QUILMARK_SKF_FUNCTION(name)                             \
    struct name {                                               \
        using Pointer = PFN_SKF_##name;                         \
        static constexpr SkfSlot slot = SkfSlot::name;          \
        static constexpr const char* exportName = "SKF_" #name; \
    };
QUILMARK_SKF_REQUIRED_FUNCTIONS(QUILMARK_SKF_FUNCTION)
QUILMARK_SKF_OPTIONAL_FUNCTIONS(QUILMARK_SKF_FUNCTION)
#undef QUILMARK_SKF_FUNCTION
}  // namespace skf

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

    // Calls the provider's `Function` (a type of namespace skf) with `args`;
    // ERR_PROVIDER_NOT_LOADED without calling when no provider is loaded or the function was
    // not resolved.
    template <typename Function, typename... Args>
    uint32_t Call(Args... args) const {
        void* fn = module_.loaded() ? slots_[static_cast<size_t>(Function::slot)] : nullptr;
        if (fn == nullptr) return ERR_PROVIDER_NOT_LOADED;
        return reinterpret_cast<typename Function::Pointer>(fn)(args...);
    }

    // Whether `slot` was resolved in the loaded provider.
    bool Has(SkfSlot slot) const {
        return module_.loaded() && slots_[static_cast<size_t>(slot)] != nullptr;
    }
    template <typename Function>
    bool Has() const {
        return Has(Function::slot);
    }

  private:
    platform::DynamicLibrary module_;
    std::array<void*, kSlotCount> slots_{};
    std::string providerPath_;
};

// A handle the process-wide provider opened (a device, application, container, or a digest or
// key handle), closed with `Closer` (skf::DisConnectDev, skf::CloseApplication,
// skf::CloseContainer or skf::CloseHandle) when the owner goes, also when an exception passes.
template <typename Closer>
class SkfHandle {
  public:
    SkfHandle() = default;
    ~SkfHandle() { Close(); }
    SkfHandle(SkfHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    SkfHandle& operator=(SkfHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    SkfHandle(const SkfHandle&) = delete;
    SkfHandle& operator=(const SkfHandle&) = delete;

    HANDLE get() const { return handle_; }
    // Where an opening call writes the handle. After a failing call, Disown(): whatever a
    // failing provider left there is no handle.
    HANDLE* Out() { return &handle_; }
    void Disown() { handle_ = nullptr; }

    // Closes the handle now: the provider's result, 0 when nothing was open.
    uint32_t Close() {
        if (handle_ == nullptr) return 0;
        return SkfProvider::Instance().Call<Closer>(std::exchange(handle_, nullptr));
    }

  private:
    HANDLE handle_ = nullptr;
};

using DeviceHandle = SkfHandle<skf::DisConnectDev>;
using ApplicationHandle = SkfHandle<skf::CloseApplication>;
using ContainerHandle = SkfHandle<skf::CloseContainer>;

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
