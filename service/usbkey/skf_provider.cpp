#include "service/usbkey/skf_provider.h"

#include "service/common/log_sink.h"
#include "service/platform/library_allow_list.h"
#include "service/usbkey/key_sessions.h"

namespace quilmark::usbkey {

namespace {

constexpr const char* kExportNames[kSlotCount] = {
    "SKF_WaitForDevEvent",
    "SKF_CancelWaitForDevEvent",
    "SKF_EnumDev",
    "SKF_ConnectDev",
    "SKF_DisConnectDev",
    "SKF_GetDevState",
    "SKF_SetLabel",
    "SKF_GetDevInfo",
    "SKF_LockDev",
    "SKF_UnlockDev",
    "SKF_Transmit",
    "SKF_ChangeDevAuthKey",
    "SKF_DevAuth",
    "SKF_ChangePIN",
    "SKF_GetPINInfo",
    "SKF_VerifyPIN",
    "SKF_UnblockPIN",
    "SKF_CreateApplication",
    "SKF_EnumApplication",
    "SKF_DeleteApplication",
    "SKF_OpenApplication",
    "SKF_CloseApplication",
    "SKF_CreateFile",
    "SKF_DeleteFile",
    "SKF_EnumFiles",
    "SKF_GetFileInfo",
    "SKF_ReadFile",
    "SKF_WriteFile",
    "SKF_CreateContainer",
    "SKF_DeleteContainer",
    "SKF_EnumContainer",
    "SKF_OpenContainer",
    "SKF_CloseContainer",
    "SKF_GetContainerType",
    "SKF_ImportCertificate",
    "SKF_ExportCertificate",
    "SKF_GenRandom",
    "SKF_GenRSAKeyPair",
    "SKF_ImportRSAKeyPair",
    "SKF_RSASignData",
    "SKF_RSAVerify",
    "SKF_RSAExportSessionKey",
    "SKF_GenECCKeyPair",
    "SKF_ImportECCKeyPair",
    "SKF_ECCSignData",
    "SKF_ECCVerify",
    "SKF_ECCExportSessionKey",
    "SKF_ExtECCEncrypt",
    "SKF_GenerateAgreementDataWithECC",
    "SKF_GenerateKeyWithECC",
    "SKF_GenerateAgreementDataAndKeyWithECC",
    "SKF_ExportPublicKey",
    "SKF_ImportSessionKey",
    "SKF_EncryptInit",
    "SKF_Encrypt",
    "SKF_EncryptUpdate",
    "SKF_EncryptFinal",
    "SKF_DecryptInit",
    "SKF_Decrypt",
    "SKF_DecryptUpdate",
    "SKF_DecryptFinal",
    "SKF_DigestInit",
    "SKF_Digest",
    "SKF_DigestUpdate",
    "SKF_DigestFinal",
    "SKF_MacInit",
    "SKF_Mac",
    "SKF_MacUpdate",
    "SKF_MacFinal",
    "SKF_CloseHandle",
    "SKF_GenExtRSAKey",
    "SKF_ExtRSAPubKeyOperation",
    "SKF_ExtRSAPriKeyOperation",
    "SKF_GenExtECCKey",
    "SKF_ExtECCDecrypt",
    "SKF_ExtECCSign",
    "SKF_ExtECCVerify",
    "SKF_SetSymmKey",
    "SKF_RSADecrypt",
    "SKF_ECCDecrypt",
};
static_assert(static_cast<size_t>(SkfSlot::CloseHandle) + 1 == kRequiredSlotCount);
static_assert(static_cast<size_t>(SkfSlot::ECCDecrypt) + 1 == kSlotCount);

}  // namespace

const char* SkfExportName(SkfSlot slot) {
    return kExportNames[static_cast<size_t>(slot)];
}

SkfProvider& SkfProvider::Instance() {
    static SkfProvider provider;
    return provider;
}

void SkfProvider::Unload() {
    slots_.fill(nullptr);
    module_.Free();
}

bool SkfProvider::loadProviderLibrary(const std::string& loadPath) {
    if (module_.loaded()) return true;
    Unload();
    platform::DynamicLibrary library;
    if (!library.Load(loadPath)) {
        LogToSink(kServiceLogSource, "SKF provider not loaded: " + library.LastError(), 0);
        return false;
    }
    std::array<void*, kSlotCount> slots{};
    for (size_t i = 0; i < kRequiredSlotCount; ++i) {
        slots[i] = library.Symbol(kExportNames[i]);
        if (slots[i] == nullptr && static_cast<SkfSlot>(i) == SkfSlot::DisConnectDev)
            slots[i] = library.Symbol("SKF_DisconnectDev");
        if (slots[i] == nullptr) {
            LogToSink(kServiceLogSource,
                      std::string("SKF provider refused, it lacks ") + kExportNames[i], 0);
            return false;  // `library` is released here; nothing of it is kept
        }
    }
    for (size_t i = kRequiredSlotCount; i < kSlotCount; ++i)
        slots[i] = library.Symbol(kExportNames[i]);
    slots_ = slots;
    module_ = std::move(library);
    return true;
}

ErrorCode selectProvider(const std::string& path) {
    if (path.empty()) return err::kGeneral;
    SkfProvider& provider = SkfProvider::Instance();
    if (!provider.providerPath().empty() && provider.providerPath() != path && provider.loaded())
        provider.Unload();
    if (!provider.loaded()) {
        // Only libraries an administrator listed are loaded into the user's process.
        std::shared_ptr<const platform::LibraryAllowList> list =
            platform::CurrentLibraryAllowList();
        if (list == nullptr) {
            LogToSink(kServiceLogSource,
                      std::string("SKF provider refused: no list of allowed libraries (") +
                          platform::kLibraryListFileName + ")",
                      0);
            return err::kBadIndex;
        }
        platform::LibraryAllowList::Decision decision =
            list->Check(platform::LibraryKind::kSkfProvider, path);
        if (!decision.allowed) {
            LogToSink(kServiceLogSource, "SKF provider refused: " + decision.reason, 0);
            return err::kBadIndex;
        }
        if (!provider.loadProviderLibrary(decision.loadPath)) return err::kBadIndex;
    }
    provider.set_providerPath(path);
    return rebuildKeyLists();
}

}  // namespace quilmark::usbkey
